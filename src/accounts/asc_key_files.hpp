#pragma once
// App Store Connect API keys: the checks of their ids, the .p8 file, its copy
// in the keys folder, and the keys that already exist on this machine.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace bq::accounts {

struct AscKeyRecord {
  std::string key_id;
  std::string issuer_id;
  std::filesystem::path key_path;
  std::string project;  // folder name of the project that names it; empty when chosen by hand
  bool operator==(const AscKeyRecord&) const = default;
};

struct AscKeyFile {
  std::filesystem::path path;
  std::string key_id;  // from the file name
  bool operator==(const AscKeyFile&) const = default;
};

// Ten of A-Z and 0-9.
bool is_valid_key_id(std::string_view text);
// Five hexadecimal groups of 8-4-4-4-12.
bool is_uuid(std::string_view text);
// The Key ID of a file named exactly "AuthKey_{ten capitals and digits}.p8".
std::optional<std::string> key_id_from_file_name(const std::filesystem::path& path);

// The kept key's path: the source itself when it lies in the keys folder, else
// a private copy named "AuthKey_{}.p8" (a free variant of that name when the
// folder holds another key under it).
[[nodiscard]] Result<std::filesystem::path> import_p8_key(const std::filesystem::path& source,
                                                          const std::string& key_id,
                                                          const std::filesystem::path& keys_folder);

// Complete keys named by the other recent projects' env files, newest first,
// one per Key ID.
std::vector<AscKeyRecord> find_asc_keys_in_projects(const std::vector<std::string>& recent_projects,
                                                    const std::filesystem::path& project_dir);
// Key files in the keys folder, the download folder, ~/.appstoreconnect/private_keys
// and ~/private_keys, one per Key ID.
std::vector<AscKeyFile> find_asc_key_files(const std::filesystem::path& keys_folder);

std::pair<std::vector<AscKeyRecord>, std::vector<AscKeyFile>> discover_asc_keys(
    const std::vector<std::string>& recent_projects, const std::filesystem::path& project_dir,
    const std::filesystem::path& keys_folder);

}  // namespace bq::accounts
