#include "accounts/credential_rows.hpp"

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "platform/known_folders.hpp"

namespace bq::accounts {

namespace {

// Store keys are a few kilobytes: a .p8 key or a service-account JSON.
constexpr std::size_t max_key_file_bytes = 64 * 1024;

CheckRow value_row(const bq::EnvMap& env, const std::string& label, const std::string& name) {
  CheckRow row;
  row.label = label;
  row.ok = bq::lookup_env_value(env, name).has_value();
  row.detail = name + (row.ok ? " is set" : " is not set");
  return row;
}

}  // namespace

CheckRow credential_file_row(const bq::EnvMap& env, const std::string& label,
                             const std::string& name) {
  CheckRow row;
  row.label = label;
  auto value = bq::lookup_env_value(env, name);
  if (!value) {
    row.ok = false;
    row.detail = fmt::format("{} is not set", name);
    return row;
  }
  std::filesystem::path path = *value;
  if (value->size() >= 2 && value->starts_with("~/")) {
    if (auto home = platform::home_folder()) path = *home / value->substr(2);
  }
  std::error_code ec;
  row.ok = std::filesystem::exists(path, ec);
  auto shown = core::lossy_utf8(path.string());
  row.detail = row.ok ? shown : fmt::format("File not found: {}", shown);
  // A path from a project may name a device, a FIFO, a folder or a huge file:
  // the row says so instead of anything reading it later.
  if (row.ok)
    if (auto checked = core::regular_file_size(path, max_key_file_bytes); !checked) {
      row.ok = false;
      row.detail = fmt::format("{}: {}", shown, checked.error().message);
    }
  return row;
}

CredentialStatus credential_status_rows(const std::filesystem::path& project_folder) {
  auto env = bq::load_project_env(project_folder);
  CredentialStatus status;
  status.apple.push_back(value_row(env, "Key ID", "APP_STORE_CONNECT_API_KEY_KEY_ID"));
  status.apple.push_back(value_row(env, "Issuer ID", "APP_STORE_CONNECT_API_KEY_ISSUER_ID"));
  status.apple.push_back(
      credential_file_row(env, "Private key (.p8)", "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH"));
  status.google.push_back(credential_file_row(env, "Service-account JSON", "GOOGLE_PLAY_JSON_KEY"));
  return status;
}

}  // namespace bq::accounts
