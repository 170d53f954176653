#pragma once
// Where the tools live (cargo's bin folder, dx, bash, the Android SDK), PATH
// set-up at start-up, and small text helpers shared by jobs and pages.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bq::toolchain {

// Puts the cargo bin folder first on our PATH (when it is a folder) and drops
// empty and repeated entries; logs "PATH for tools: {}" when PATH changes.
void put_cargo_bin_on_path();

// CARGO_HOME/bin, else ~/.cargo/bin; none when neither CARGO_HOME nor home is known.
std::optional<std::filesystem::path> cargo_bin_dir();

// The cargo bin folder's dx, else the bare name "dx" for the PATH search.
std::filesystem::path find_dx();

// The bash that runs project scripts: bash on PATH, else /bin/bash; none when neither is there.
std::optional<std::filesystem::path> find_git_bash();

// ANDROID_HOME, else ANDROID_SDK_ROOT (empty values skipped), else ~/Android/Sdk.
std::filesystem::path android_sdk_dir();

// The sub-folder whose name is the highest version (34.0.0-rc1 > 34.0.0 > 34).
std::optional<std::filesystem::path> newest_version_dir(const std::filesystem::path& folder);

// The last component of a bundle's path, as text.
std::string artifact_file_name(const std::filesystem::path& bundle);
// "{file} · {size:.1} MB · {age}", the age counted from the last-write time.
std::string describe_artifact(const std::filesystem::path& bundle, std::uint64_t size,
                              std::filesystem::file_time_type modified);

// Two PATH entries name the same folder: "/" alone separates, repeated and
// trailing "/" and "." components do not count, letter case does.
bool same_path_entry(std::string_view a, std::string_view b);

}  // namespace bq::toolchain
