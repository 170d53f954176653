#pragma once
// "Save and test" of the two store keys, without the page: keep the key in the
// keys folder, then name it in the project's env files.
#include <filesystem>
#include <string>

#include "accounts/asc_key_files.hpp"
#include "accounts/play_key_files.hpp"
#include "core/error.hpp"

namespace bq::accounts {

// Both give the kept key's path. Nothing is written to the env files when the
// key cannot be kept; a key already copied stays when the env files fail.
[[nodiscard]] Result<std::filesystem::path> save_asc_key_files(
    const std::filesystem::path& project_dir, const std::filesystem::path& keys_folder,
    const AscKeyRecord& key);
[[nodiscard]] Result<std::filesystem::path> save_play_key_files(
    const std::filesystem::path& project_dir, const std::filesystem::path& keys_folder,
    const PlayKeyRecord& key);

// "Saved in the project's .env · key kept at {}".
std::string saved_key_message(const std::filesystem::path& kept);

}  // namespace bq::accounts
