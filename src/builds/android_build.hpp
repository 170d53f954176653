#pragma once
// The native Android build: dx generates and builds the Gradle project, which
// is then fixed up (icons, package, versions, signing, label), built with the
// Gradle wrapper and copied into the project folder, signed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "doctor/report_command.hpp"
#include "jobs/job_board.hpp"
#include "platform/process.hpp"
#include "ui/task.hpp"

namespace bq::builds {

// Ordered (name, value) pairs for child processes; a later pair wins.
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

enum class AndroidBuildKind { ReleaseAab, DebugApk };

struct AndroidBuildRequest {
  std::filesystem::path project_folder;
  std::string app_name;
  std::string project_slug;
  std::string package;
  std::string version_name;
  std::string key_alias;
  EnvOverrides env_overrides;
  std::optional<std::filesystem::path> keystore_path;
  std::uint32_t version_code = 0;
  AndroidBuildKind kind = AndroidBuildKind::DebugApk;
  // How long a tool asked only for a report (dx --version) may take.
  std::chrono::milliseconds report_limit = doctor::report_time_limit;
};

// The final file in the project folder, or the one message the build failed with.
ui::Task<Result<std::filesystem::path>> build_android(AndroidBuildRequest request,
                                                      jobs::JobLog log);

// dx or the Gradle wrapper in `cwd`: CI=1, the overrides in order, then the SDK
// and NDK variables, which win.
platform::Command android_command(std::string program, const std::filesystem::path& cwd,
                                  const EnvOverrides& overrides,
                                  const std::filesystem::path& sdk_folder,
                                  const std::filesystem::path& ndk_folder);

// Depth first in listing order; unreadable folders and entries are skipped.
std::vector<std::filesystem::path> collect_files(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path&)>& filter);
bool is_kotlin_or_manifest(const std::filesystem::path& file);
bool is_launcher_webp(const std::filesystem::path& file);

// Creates the target with its parents, copies every entry over, recursing; the
// first error stops it.
Result<void> copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target);

// Nothing when either folder is missing; else the message to log.
Result<std::optional<std::string>> replace_launcher_icons(
    const std::filesystem::path& project_folder, const std::filesystem::path& res_folder);

// Every `key = value` of the key (not preceded by a letter, digit or "_") gets
// the value, written with one blank around "="; quoted values need a closing quote.
std::string set_assignment(std::string_view text, std::string_view key, std::string_view value,
                           bool quoted);
std::string set_gradle_versions(std::string_view text, std::string_view old_package,
                                std::string_view new_package, std::uint32_t version_code,
                                std::string_view version_name);
std::string set_toml_versions(std::string_view text, std::uint32_t version_code,
                              std::string_view version_name);
std::string kotlin_string(std::string_view text);
// A signingConfigs block before "buildTypes {" whose passwords Gradle reads from
// its environment; unchanged when one exists or there is no buildTypes block.
std::string inject_signing_config(std::string_view text, const std::filesystem::path& keystore,
                                  std::string_view key_alias);
// The package in every .kt and AndroidManifest.xml, and the app name as the
// manifests' label; files are replaced atomically and keep their mode.
Result<void> rewrite_android_sources(const std::filesystem::path& sources_folder,
                                     std::string_view old_package, std::string_view new_package,
                                     std::string_view app_name);

// The Android folder of dx's release build; fails unless the slug is one plain
// path component.
Result<std::filesystem::path> android_output_folder(const std::filesystem::path& project_folder,
                                                    std::string_view slug);

// Removes the folder unless a symbolic link lies on the way to it from the
// project folder; links inside it are removed, never followed.
Result<void> remove_android_folder(const std::filesystem::path& project_folder,
                                   const std::filesystem::path& android_folder);

}  // namespace bq::builds
