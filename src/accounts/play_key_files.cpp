#include "accounts/play_key_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "accounts/kept_key.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "jobs/env_files.hpp"
#include "platform/download_folder.hpp"
#include "platform/known_folders.hpp"

namespace bq::accounts {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t offered_size_limit = 65536;

std::string shown(const fs::path& path) {
  return core::lossy_utf8(path.native());
}

std::optional<PlayKeyRecord> parse_key(const fs::path& path, std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto string_member = [&](const char* name) -> const nlohmann::json* {
    auto it = json.find(name);
    return it != json.end() && it->is_string() ? &*it : nullptr;
  };
  auto type = string_member("type");
  if (!type || type->get<std::string>() != "service_account") return std::nullopt;
  if (!string_member("private_key")) return std::nullopt;
  auto email = string_member("client_email");
  if (!email) return std::nullopt;
  auto project_id = string_member("project_id");
  return PlayKeyRecord{path,
                       email->get<std::string>(),
                       project_id ? project_id->get<std::string>() : std::string(),
                       {}};
}

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::optional<PlayKeyRecord> check_service_account_json(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return parse_key(path, *text);
}

Result<fs::path> import_service_account_key(const fs::path& source, const fs::path& keys_folder) {
  auto text = read_text(source);
  if (!text || !parse_key(source, *text))
    return fail(fmt::format("{} isn't a Google service-account key (JSON)", shown(source)));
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
    auto env = jobs::load_project_env(folder);
    auto value = jobs::lookup_env_value(env, "GOOGLE_PLAY_JSON_KEY");
    if (!value) continue;
    auto key = check_service_account_json(platform::expand_home(*value));
    if (!key) continue;
    if (std::ranges::any_of(found, [&](const auto& k) {
          return k.path.lexically_normal() == key->path.lexically_normal();
        }))
      continue;
    auto name = folder.lexically_normal();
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
