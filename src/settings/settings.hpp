#pragma once
// The per-user application settings, kept in settings.json in the brightquay
// configuration folder; the image-service key lives in the credential store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bq {

struct Settings {
  std::string fal_key;  // in memory as usual; written to the file as ""
  std::string phone_style = "modern smartphone";
  std::uint32_t inference_steps = 28;
  std::vector<std::string> recent_projects;  // newest first
  std::string apple_identity;
  std::string provisioning_profile;
  std::string ios_short_version = "1.0";
  std::string android_keystore_path;
  std::string keys_dir;
  std::string last_backup_at;
  std::string last_backup_path;
  std::string java_home;

  bool operator==(const Settings&) const = default;
};

// The credential-store entry of the image-service key.
inline constexpr std::string_view settings_credential_service = "Brightquay";
inline constexpr std::string_view fal_key_credential_user = "fal-api-key";

// <roaming config>/brightquay/settings.json, "." as the base when that folder is
// unknown; creates the brightquay folder.
std::filesystem::path settings_path();

// The reading rules: `fal_key` and `inference_steps` required, a known key given
// twice or a value of the wrong type rejects the whole text, unknown keys skipped.
[[nodiscard]] Result<Settings> settings_from_json(std::string_view text);
// The file's text, with `fal_key` written as "".
[[nodiscard]] Result<std::string> settings_to_json(const Settings& settings);

// Never fails: whatever goes wrong gives the defaults. A key found in the file is
// moved into the credential store (the file is then rewritten with "").
Settings load_settings();

// Stores the key in the credential store and writes the whole record. The result
// is the write's failure, which callers may ignore; a refusal of the credential
// store is kept apart in `credential_store_problem`. An empty key deletes the
// stored one, except while the last load could not read it.
Result<void> save_settings(const Settings& settings);

// Why the last save could not write the file, none when it did; the page shows
// it until a save succeeds.
std::optional<std::string> settings_save_problem();

// Why the credential store refused the key at the last load or save, none when it
// took it. While it refuses, the key lives only in memory for this session.
std::optional<std::string> credential_store_problem();

}  // namespace bq
