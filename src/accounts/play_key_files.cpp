/*
 * Reads and checks Google service-account keys, keeps them in the keys folder and lists the ones a
 * user could pick. Reading goes from bytes through a UTF-8 test to JSON parsing, and each stage
 * has its own error; check_service_account_json folds these into an empty result, since the
 * searches simply pass over files that aren't keys. The import goes through the same reading and
 * type test before it keeps a file. discover_play_keys returns the two searches as a pair, env
 * files of recent projects first, then folders.
 */
#include "accounts/play_key_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "accounts/kept_key.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/download_folder.hpp"
#include "platform/known_folders.hpp"
#include "project/env_files.hpp"

namespace bq::accounts {

namespace fs = std::filesystem;

namespace {

// Only the folder search uses this limit, and it is exclusive: a .json file of 65535 bytes is
// still read, one of 65536 is passed over unopened.
constexpr std::uintmax_t offered_size_limit = 65536;

std::string shown(const fs::path& path) {
  return core::lossy_utf8(path.native());
}

// The type is tested here and not in the parser, so parsing alone accepts another type of key;
// turning it into a record is what refuses it.
std::optional<PlayKeyRecord> record_of(const fs::path& path, const ServiceAccountKey& key) {
  if (key.type != "service_account") return std::nullopt;
  return PlayKeyRecord{path, key.client_email, key.project_id, {}};
}

}  // namespace

Result<ServiceAccountKey> parse_service_account_key(std::string_view text,
                                                    const std::string& path) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Rejecting repeated names means a file can't carry two client_email values of which one would
  // silently win.
  auto document = json::parse(text, {.duplicate_keys = json::DuplicateKeys::reject});
  if (!document)
    return fail(fmt::format("Failed to read service-account JSON at {}: {}", path,
                            document.error().message));
  // A root that isn't an object, a missing member and a value that isn't a string all give an
  // empty string. For client_email and private_key the test below turns that into one error.
  auto member = [&](const char* name) -> std::string {
    if (!document->is_object()) return {};
    auto found = document->find(name);
    if (found == document->end() || !found->is_string()) return {};
    return found->get<std::string>();
  };
  ServiceAccountKey key{member("type"), member("client_email"), member("private_key"),
                        member("project_id")};
  if (key.client_email.empty() || key.private_key.empty())
    return fail("Service-account JSON is missing client_email or private_key.");
  return key;
}

Result<ServiceAccountKey> read_service_account_key(const fs::path& path) {
  auto bytes = core::read_regular_file(path, max_service_account_key_bytes);
  if (!bytes)
    return fail(fmt::format("Failed to read service-account JSON at {}: {}", shown(path),
                            bytes.error().message));
  if (!core::is_valid_utf8(*bytes))
    return fail(
        fmt::format("Failed to read service-account JSON at {}: not UTF-8 text", shown(path)));
  return parse_service_account_key(*bytes, shown(path));
}

std::optional<PlayKeyRecord> check_service_account_json(const fs::path& path) {
  auto key = read_service_account_key(path);
  if (!key) return std::nullopt;
  return record_of(path, *key);
}

Result<fs::path> import_service_account_key(const fs::path& source, const fs::path& keys_folder) {
  auto key = read_service_account_key(source);
  if (!key || !record_of(source, *key))
    return fail(fmt::format("{} isn't a Google service-account key (JSON)", shown(source)));
  auto text = core::read_regular_file(source, max_service_account_key_bytes);
  if (!text) return fail(fmt::format("{}: {}", shown(source), text.error().message));
  // A key that already lies in the keys folder is used where it is, but only after it has passed
  // the same checks as a new one.
  if (same_folder(source.parent_path(), keys_folder)) return source;
  auto name = source.filename();
  if (name.empty()) return fail("No file name");
  return keep_key_file(keys_folder, name.string(), *text);
}

std::vector<PlayKeyRecord> find_play_keys_in_projects(
    const std::vector<std::string>& recent_projects, const fs::path& project_dir) {
  std::vector<PlayKeyRecord> found;
  for (const auto& entry : recent_projects) {
    fs::path folder(entry);
    std::error_code ec;
    if (same_folder(folder, project_dir) || !fs::is_directory(folder, ec)) continue;
    auto env = bq::load_project_env(folder);
    auto value = bq::lookup_env_value(env, "GOOGLE_PLAY_JSON_KEY");
    if (!value) continue;
    auto key = check_service_account_json(platform::expand_home(*value));
    if (!key) continue;
    // Several projects may name the same key file; it is listed once, under the first project that
    // led to it.
    if (std::ranges::any_of(found, [&](const auto& k) {
          return k.path.lexically_normal() == key->path.lexically_normal();
        }))
      continue;
    auto name = folder.lexically_normal();
    // A trailing slash leaves the last part empty: /work/shop/ has no file name, but its parent
    // /work/shop gives "shop".
    if (name.filename().empty()) name = name.parent_path();
    key->project = shown(name.filename());
    found.push_back(std::move(*key));
  }
  return found;
}

std::vector<PlayKeyRecord> find_play_key_files(const fs::path& keys_folder) {
  const fs::path folders[] = {keys_folder, platform::download_folder()};
  std::vector<PlayKeyRecord> found;
  for_each_folder_entry(folders, [&](const fs::path& path) {
    std::error_code size_ec;
    auto size = fs::file_size(path, size_ec);  // follows links
    if (size_ec || size >= offered_size_limit) return;
    if (path.extension() != ".json") return;
    auto key = check_service_account_json(path);
    if (!key) return;
    // Only file names are compared, not contents, so of two keys with the same name in the two
    // folders the one met first is listed.
    if (std::ranges::any_of(found,
                            [&](const auto& k) { return k.path.filename() == path.filename(); }))
      return;
    found.push_back(std::move(*key));
  });
  return found;
}

std::pair<std::vector<PlayKeyRecord>, std::vector<PlayKeyRecord>> discover_play_keys(
    const std::vector<std::string>& recent_projects, const fs::path& project_dir,
    const fs::path& keys_folder) {
  auto in_projects = find_play_keys_in_projects(recent_projects, project_dir);
  return {std::move(in_projects), find_play_key_files(keys_folder)};
}

}  // namespace bq::accounts
