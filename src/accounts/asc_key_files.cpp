#include "accounts/asc_key_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "accounts/kept_key.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "platform/download_folder.hpp"
#include "platform/known_folders.hpp"
#include "project/env_files.hpp"

namespace bq::accounts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view key_header = "-----BEGIN PRIVATE KEY-----";
// A .p8 key is a few hundred bytes; the path may come from a project someone
// handed over, so a device, a FIFO or a huge file is never read whole.
constexpr std::size_t max_p8_key_bytes = 64 * 1024;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The file's text when it holds an unencrypted PKCS#8 key.
std::optional<std::string> read_p8_key(const fs::path& file) {
  auto bytes = core::read_regular_file(file, max_p8_key_bytes);
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  if (bytes->find(key_header) == std::string::npos) return std::nullopt;
  return std::move(*bytes);
}

std::string shown(const fs::path& path) {
  return core::lossy_utf8(path.native());
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

bool is_valid_key_id(std::string_view text) {
  return text.size() == 10 && std::ranges::all_of(text, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

bool is_uuid(std::string_view text) {
  constexpr std::size_t sizes[] = {8, 4, 4, 4, 12};
  std::size_t group = 0, length = 0;
  for (char c : text) {
    if (c == '-') {
      if (group >= 4 || length != sizes[group]) return false;
      ++group;
      length = 0;
      continue;
    }
    if (!is_hex(c)) return false;
    ++length;
  }
  return group == 4 && length == sizes[4];
}

std::optional<std::string> key_id_from_file_name(const fs::path& path) {
  auto name = path.filename().native();
  if (!core::is_valid_utf8(name) || name.size() != 21) return std::nullopt;
  if (!name.starts_with("AuthKey_") || !name.ends_with(".p8")) return std::nullopt;
  auto id = name.substr(8, 10);
  if (!is_valid_key_id(id)) return std::nullopt;
  return id;
}

Result<fs::path> import_p8_key(const fs::path& source, const std::string& key_id,
                               const fs::path& keys_folder) {
  auto key = read_p8_key(source);
  if (!key) return fail(fmt::format("{} isn't an App Store Connect key (.p8)", shown(source)));
  if (same_folder(source.parent_path(), keys_folder)) return source;
  // The Key ID becomes part of a file name.
  if (!is_valid_key_id(key_id)) return fail("The Key ID is 10 capital letters and digits");
  return keep_key_file(keys_folder, fmt::format("AuthKey_{}.p8", key_id), *key);
}

std::vector<AscKeyRecord> find_asc_keys_in_projects(const std::vector<std::string>& recent_projects,
                                                    const fs::path& project_dir) {
  std::vector<AscKeyRecord> found;
  for (const auto& entry : recent_projects) {
    fs::path folder(entry);
    if (same_folder(folder, project_dir) || !is_folder(folder)) continue;
    auto env = bq::load_project_env(folder);
    auto key_id = bq::lookup_env_value(env, "APP_STORE_CONNECT_API_KEY_KEY_ID");
    auto issuer_id = bq::lookup_env_value(env, "APP_STORE_CONNECT_API_KEY_ISSUER_ID");
    auto key_path = bq::lookup_env_value(env, "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH");
    if (!key_id || !issuer_id || !key_path || !is_valid_key_id(*key_id)) continue;
    auto path = platform::expand_home(*key_path);
    if (!is_file(path)) continue;
    if (std::ranges::any_of(found, [&](const auto& r) { return r.key_id == *key_id; })) continue;
    auto name = folder.lexically_normal();
    if (name.filename().empty()) name = name.parent_path();
    found.push_back({*key_id, *issuer_id, path, shown(name.filename())});
  }
  return found;
}

std::vector<AscKeyFile> find_asc_key_files(const fs::path& keys_folder) {
  auto home = platform::home_folder().value_or(fs::path());
  const fs::path folders[] = {keys_folder, platform::download_folder(),
                              home / ".appstoreconnect" / "private_keys", home / "private_keys"};
  std::vector<AscKeyFile> found;
  for_each_folder_entry(folders, [&](const fs::path& path) {
    auto key_id = key_id_from_file_name(path);
    if (!key_id) return;
    if (std::ranges::any_of(found, [&](const auto& f) { return f.key_id == *key_id; })) return;
    if (!read_p8_key(path)) return;
    found.push_back({path, *key_id});
  });
  return found;
}

std::pair<std::vector<AscKeyRecord>, std::vector<AscKeyFile>> discover_asc_keys(
    const std::vector<std::string>& recent_projects, const fs::path& project_dir,
    const fs::path& keys_folder) {
  auto in_projects = find_asc_keys_in_projects(recent_projects, project_dir);
  return {std::move(in_projects), find_asc_key_files(keys_folder)};
}

}  // namespace bq::accounts
