#include "settings/settings.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"

namespace bq {
namespace {

constexpr std::array<std::string_view, 12> settings_keys = {
    "fal_key",        "phone_style",          "inference_steps",   "recent_projects",
    "apple_identity", "provisioning_profile", "ios_short_version", "android_keystore_path",
    "keys_dir",       "last_backup_at",       "last_backup_path",  "java_home",
};

std::mutex& problem_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& store_problem() {
  static std::optional<std::string> problem;
  return problem;
}

void set_store_problem(std::optional<std::string> problem) {
  std::lock_guard lock(problem_mutex());
  store_problem() = std::move(problem);
}

std::optional<std::string>& save_problem() {
  static std::optional<std::string> problem;
  return problem;
}

// A key that an older file holds and the credential store has not yet taken: the
// file goes on holding it, so a store that never answers cannot erase it.
std::string& key_left_in_file() {
  static std::string key;
  return key;
}

std::string file_key() {
  std::lock_guard lock(problem_mutex());
  return key_left_in_file();
}

void set_file_key(std::string key) {
  std::lock_guard lock(problem_mutex());
  key_left_in_file() = std::move(key);
}

// Whether the store could not be read at the last load: the record's empty key
// then says nothing about the stored one, which a save must not delete.
bool& key_unread() {
  static bool unread = false;
  return unread;
}

bool stored_key_unread() {
  std::lock_guard lock(problem_mutex());
  return key_unread();
}

void set_stored_key_unread(bool unread) {
  std::lock_guard lock(problem_mutex());
  key_unread() = unread;
}

const std::string service(settings_credential_service);
const std::string user(fal_key_credential_user);

Settings default_settings() {
  Settings settings;
  if (const char* key = std::getenv("FAL_KEY"); key && core::is_valid_utf8(key))
    settings.fal_key = key;
  return settings;
}

// Hands the key to the credential store (an empty key removes the entry) and
// remembers whether the store took it.
bool store_key(const std::string& key) {
  auto stored = key.empty() ? platform::credential_delete(service, user)
                            : platform::credential_set(service, user, key);
  set_store_problem(stored ? std::nullopt : std::optional<std::string>(stored.error().message));
  return stored.has_value();
}

// The file's text with `fal_key` as the record holds it.
Result<std::string> settings_text(const Settings& s) {
  json::Value object = json::Value::object();
  object["fal_key"] = s.fal_key;
  object["phone_style"] = s.phone_style;
  object["inference_steps"] = s.inference_steps;
  object["recent_projects"] = json::Value::array();
  for (const auto& folder : s.recent_projects) object["recent_projects"].push_back(folder);
  object["apple_identity"] = s.apple_identity;
  object["provisioning_profile"] = s.provisioning_profile;
  object["ios_short_version"] = s.ios_short_version;
  object["android_keystore_path"] = s.android_keystore_path;
  object["keys_dir"] = s.keys_dir;
  object["last_backup_at"] = s.last_backup_at;
  object["last_backup_path"] = s.last_backup_path;
  object["java_home"] = s.java_home;
  return json::write_pretty(object);
}

// Where a rewrite in place keeps the file's old content until it is done.
std::filesystem::path in_place_copy() {
  auto data = platform::local_data_folder();
  if (!data) return {};
  return *data / "veldtorn" / "brightquay" / "interrupted-saves" / "settings.json";
}

// Writes the file; a file there that the loader could not use is set aside first,
// and not replaced when that fails.
Result<void> write_settings_file(const Settings& settings) {
  Settings on_disk = settings;
  on_disk.fal_key = file_key();
  auto text = BQ_TRY(settings_text(on_disk));
  const auto file = settings_path();
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    auto current = core::read_file(file);
    if (!current || !core::is_valid_utf8(*current) || !settings_from_json(*current))
      BQ_TRY(core::copy_aside_unreadable(file));
  }
  return core::write_file_atomically(file, text, core::Permissions::keep, in_place_copy());
}

// A settings file that an interrupted rewrite in place left unfinished is put
// back from the copy that rewrite kept; a copy beside a file that reads is stale.
void recover_interrupted_save() {
  const auto copy = in_place_copy();
  std::error_code ec;
  if (copy.empty() || !std::filesystem::is_regular_file(copy, ec)) return;
  const auto file = settings_path();
  auto current = core::read_file(file);
  if (current && core::is_valid_utf8(*current) && settings_from_json(*current)) {
    std::filesystem::remove(copy, ec);
    return;
  }
  auto kept = core::read_file(copy);
  if (!kept || !settings_from_json(*kept)) return;
  if (core::restore_in_place_copy(file, copy))
    std::fputs(fmt::format("[Brightquay] \u26A0\uFE0F  A save of {} was interrupted before it "
                           "finished; the settings as they were before it have been put back.\n",
                           file.string())
                   .c_str(),
               stderr);
}

}  // namespace

std::filesystem::path settings_path() {
  auto folder =
      platform::roaming_config_folder().value_or(std::filesystem::path(".")) / "brightquay";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder / "settings.json";
}

Result<Settings> settings_from_json(std::string_view text) {
  auto document =
      BQ_TRY(json::parse(text, json::ReadOptions{.duplicate_keys = json::DuplicateKeys::keep}));
  auto fields = BQ_TRY(json::Fields::of(document, "struct Settings", settings_keys));
  Settings s;
  BQ_TRY(json::require_field(fields, "fal_key", s.fal_key));
  BQ_TRY(json::read_field(fields, "phone_style", s.phone_style));
  BQ_TRY(json::require_field(fields, "inference_steps", s.inference_steps));
  BQ_TRY(json::read_field(fields, "recent_projects", s.recent_projects));
  BQ_TRY(json::read_field(fields, "apple_identity", s.apple_identity));
  BQ_TRY(json::read_field(fields, "provisioning_profile", s.provisioning_profile));
  BQ_TRY(json::read_field(fields, "ios_short_version", s.ios_short_version));
  BQ_TRY(json::read_field(fields, "android_keystore_path", s.android_keystore_path));
  BQ_TRY(json::read_field(fields, "keys_dir", s.keys_dir));
  BQ_TRY(json::read_field(fields, "last_backup_at", s.last_backup_at));
  BQ_TRY(json::read_field(fields, "last_backup_path", s.last_backup_path));
  BQ_TRY(json::read_field(fields, "java_home", s.java_home));
  return s;
}

Result<std::string> settings_to_json(const Settings& settings) {
  Settings without_key = settings;
  without_key.fal_key.clear();
  return settings_text(without_key);
}

Settings load_settings() {
  // Temporaries of runs that died mid-save (of any file kept here) go first.
  core::remove_stale_temporaries_in(settings_path().parent_path());
  recover_interrupted_save();
  std::optional<Settings> from_file;
  if (auto text = core::read_file(settings_path()); text && core::is_valid_utf8(*text)) {
    if (auto read = settings_from_json(*text)) from_file = std::move(*read);
  }
  Settings settings = from_file ? *from_file : default_settings();

  set_file_key({});
  set_stored_key_unread(false);
  if (from_file && !from_file->fal_key.empty()) {
    // A key from an older file moves into the store; the file keeps it until the
    // store has taken it, so a refusal loses nothing.
    if (store_key(from_file->fal_key))
      (void)write_settings_file(settings);
    else
      set_file_key(from_file->fal_key);
    return settings;
  }
  auto stored = platform::credential_get(service, user);
  if (!stored) {
    set_store_problem(stored.error().message);
    set_stored_key_unread(true);
  } else {
    set_store_problem(std::nullopt);
    if (*stored && !(*stored)->empty()) settings.fal_key = **stored;
  }
  return settings;
}

Result<void> save_settings(const Settings& settings) {
  // Once the store holds the key, or the user has cleared it, the file's copy goes.
  // A key typed while the store refuses stays in memory only, never in the file.
  // An empty key while the stored one could not be read is no clearing: the
  // store is left as it is until a key is typed.
  if (!settings.fal_key.empty() || !stored_key_unread()) {
    if (store_key(settings.fal_key) || settings.fal_key.empty()) {
      set_file_key({});
      if (!settings.fal_key.empty()) set_stored_key_unread(false);
    }
  }
  auto written = write_settings_file(settings);
  std::lock_guard lock(problem_mutex());
  save_problem() = written ? std::nullopt : std::optional<std::string>(written.error().message);
  return written;
}

std::optional<std::string> settings_save_problem() {
  std::lock_guard lock(problem_mutex());
  return save_problem();
}

std::optional<std::string> credential_store_problem() {
  std::lock_guard lock(problem_mutex());
  return store_problem();
}

}  // namespace bq
