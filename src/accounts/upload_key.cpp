/*
 * Settles which keystore, alias and password sign a project's bundles, and turns that choice into
 * two check rows. Values from the project's env come first; the settings' path, the default alias
 * and the credential store are fallbacks. The keystore must be settled before the password,
 * because a stored password is looked up by the keystore's path. keys_folder stands apart and
 * reads just the settings and the home folder.
 */
#include "accounts/upload_key.hpp"

#include <fmt/format.h>

#include "accounts/keystore.hpp"
#include "core/text.hpp"
#include "platform/known_folders.hpp"
#include "project/env_files.hpp"
#include "toolchain/tool_paths.hpp"

namespace bq::accounts {

UploadKeyConfig resolve_upload_key_config(const std::filesystem::path& project_folder,
                                          const std::string& settings_keystore_path,
                                          const std::string& default_alias) {
  auto env = bq::load_project_env(project_folder);
  UploadKeyConfig config;

  std::optional<std::string> candidate;
  // The env path wins over a filled-in settings path; path_from_env records this for the status
  // row.
  if (auto from_env = bq::lookup_env_value(env, "ANDROID_KEYSTORE_PATH")) {
    candidate = std::move(*from_env);
    config.path_from_env = true;
  } else if (auto trimmed = core::trim(settings_keystore_path); !trimmed.empty()) {
    candidate = std::string(trimmed);
  }
  if (candidate) config.keystore = platform::expand_home(*candidate);

  config.alias = bq::lookup_env_value(env, "ANDROID_KEY_ALIAS").value_or(default_alias);

  // An env password is taken even when no keystore is known, while the credential store needs the
  // keystore's path for its lookup. If neither answers, password_source stays None.
  if (auto password = bq::lookup_env_value(env, "ANDROID_KEYSTORE_PASSWORD")) {
    config.password = std::move(*password);
    config.password_source = PasswordSource::EnvFile;
  } else if (config.keystore) {
    if (auto stored = read_keystore_password(keystore_credential_user(*config.keystore))) {
      config.password = std::move(*stored);
      config.password_source = PasswordSource::CredentialStore;
    }
  }
  return config;
}

std::filesystem::path keys_folder(const Settings& settings) {
  auto configured = core::trim(settings.keys_dir);
  // "~" alone is the home folder, as "~/" is.
  if (configured == "~")
    if (auto home = platform::home_folder()) return *home;
  if (!configured.empty()) return platform::expand_home(std::string(configured));
  if (auto home = platform::home_folder()) return *home / "keys";
  // With neither a setting nor a home folder the result is relative, so it depends on the working
  // directory.
  return "keys";
}

std::vector<CheckRow> upload_key_status_rows(const UploadKeyConfig& config) {
  std::vector<CheckRow> rows;
  if (!config.keystore) {
    rows.push_back(check_row("Upload keystore", "Not set — choose or create one below", false));
  } else {
    // The error code keeps is_regular_file from throwing: a path that cannot be examined shows as
    // not found.
    std::error_code ec;
    auto path = config.keystore->string();
    if (std::filesystem::is_regular_file(*config.keystore, ec))
      rows.push_back(
          check_row("Upload keystore", config.path_from_env ? path + " (from .env)" : path, true));
    else
      rows.push_back(check_row("Upload keystore", fmt::format("File not found: {}", path), false));
  }
  switch (config.password_source) {
    case PasswordSource::CredentialStore:
      rows.push_back(
          check_row("Keystore password", fmt::format("In {}", credential_store_name), true));
      break;
    case PasswordSource::EnvFile:
      rows.push_back(check_row(
          "Keystore password",
          fmt::format("In the project's .env — {} is safer", credential_store_name), true));
      break;
    case PasswordSource::None:
      rows.push_back(check_row("Keystore password", "Not saved yet", false));
      break;
  }
  return rows;
}

}  // namespace bq::accounts
