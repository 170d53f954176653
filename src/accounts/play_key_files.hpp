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

// What a service-account key file holds, as the card's check and the Google Play
// signer both read it, so the key offered is the key used.
struct ServiceAccountKey {
  std::string type;
  std::string client_email;
  std::string private_key;
  std::string project_id;
};
inline constexpr std::size_t max_service_account_key_bytes = 64 * 1024;

// A key file's text: one JSON object (a leading byte-order mark is dropped); a
// key given twice is refused, so no reader can take a different one.
// client_email and private_key must be non-empty texts.
[[nodiscard]] Result<ServiceAccountKey> parse_service_account_key(std::string_view text,
                                                                  const std::string& path);
// The same for a file: a regular file of at most 64 KiB, UTF-8.
[[nodiscard]] Result<ServiceAccountKey> read_service_account_key(const std::filesystem::path& path);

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
