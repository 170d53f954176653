#pragma once
// Google service-account keys: the check of a JSON key file, its copy in the
// keys folder, and the keys that already exist on this machine.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace bq::accounts {

struct PlayKeyRecord {
  std::filesystem::path path;
  std::string client_email;
  std::string project_id;  // empty when the key has none
  std::string project;     // folder name of the project that names it; empty otherwise
  bool operator==(const PlayKeyRecord&) const = default;
};

// The key when the file is a service-account key ("type" "service_account",
// string "private_key" and "client_email"); it never says why not.
std::optional<PlayKeyRecord> check_service_account_json(const std::filesystem::path& path);

// The kept key's path: the source itself when it lies in the keys folder, else
// a private copy under the source's file name (a free variant of it when the
// folder holds another key under that name).
[[nodiscard]] Result<std::filesystem::path> import_service_account_key(
    const std::filesystem::path& source, const std::filesystem::path& keys_folder);

// Keys named by the other recent projects' env files, newest first, one per path.
std::vector<PlayKeyRecord> find_play_keys_in_projects(
    const std::vector<std::string>& recent_projects, const std::filesystem::path& project_dir);
// Key files under 64 KiB in the keys folder and the download folder, one per file name.
std::vector<PlayKeyRecord> find_play_key_files(const std::filesystem::path& keys_folder);

std::pair<std::vector<PlayKeyRecord>, std::vector<PlayKeyRecord>> discover_play_keys(
    const std::vector<std::string>& recent_projects, const std::filesystem::path& project_dir,
    const std::filesystem::path& keys_folder);

}  // namespace bq::accounts
