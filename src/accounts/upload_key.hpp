#pragma once
// Which keystore, alias and password sign a project's App Bundles.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/check_row.hpp"
#include "settings/settings.hpp"

namespace bq::accounts {

enum class PasswordSource { EnvFile = 0, CredentialStore = 1, None = 2 };

struct UploadKeyConfig {
  std::string alias;
  std::optional<std::filesystem::path> keystore;  // "~/" already expanded
  bool path_from_env = false;
  PasswordSource password_source = PasswordSource::None;
  std::optional<std::string> password;
  bool operator==(const UploadKeyConfig&) const = default;
};

// From the project's env files (then the process environment), the settings'
// keystore path and the default alias; reads the credential store. Never fails.
UploadKeyConfig resolve_upload_key_config(const std::filesystem::path& project_folder,
                                          const std::string& settings_keystore_path,
                                          const std::string& default_alias);

// Where the program keeps the user's keys: keys_dir, else "keys" in the home folder.
std::filesystem::path keys_folder(const Settings& settings);

// "Upload keystore" and "Keystore password".
std::vector<CheckRow> upload_key_status_rows(const UploadKeyConfig& config);

}  // namespace bq::accounts
