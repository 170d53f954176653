/*
 * Reads NAME=value text into an EnvMap and answers lookups against it. A file's text passes line
 * by line through parse_env_line into one map; load_env_map_from then starts from at most one
 * ambient .env and lays the given files over it in order. A file that cannot be used comes back as
 * an empty map and not as an error. lookup_env_value turns to the process environment only for
 * names the map lacks.
 */
#include "project/env_files.hpp"

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"

namespace bq {
std::optional<EnvEntry> parse_env_line(std::string_view raw) {
  auto line = core::trim(raw);
  if (line.empty() || line.front() == '#') return std::nullopt;
  // The blank is required, so "exported=1" keeps its name while "export A=1" defines A; the size
  // test keeps line[6] in range.
  if (line.starts_with("export") && line.size() > 6 && (line[6] == ' ' || line[6] == '\t'))
    line = core::trim(line.substr(6));
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  EnvEntry entry{std::string(core::trim(line.substr(0, eq))), {}};
  if (entry.name.empty()) return std::nullopt;
  auto rest = core::trim(line.substr(eq + 1));
  if (rest.starts_with('\'')) {
    // Text after the closing quote is dropped: 'a b' # note gives a b. Without a closing quote the
    // bare rules below apply and the opening quote stays in the value.
    auto close = rest.find('\'', 1);
    if (close != std::string_view::npos) {
      entry.value = std::string(rest.substr(1, close - 1));
      return entry;
    }
  } else if (rest.starts_with('"')) {
    std::string value;
    for (std::size_t i = 1; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '"') {
        entry.value = std::move(value);
        return entry;
      }
      // Taking the next character here keeps an escaped quote from ending the value: "a\"b" gives
      // a"b.
      if (c == '\\' && i + 1 < rest.size()) {
        c = rest[++i];
        if (c == 'n') c = '\n';
        if (c == 'r') c = '\r';
      }
      value += c;
    }
  }
  // Bare (or a quote that never closes): up to a comment that follows a blank.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // rest is already trimmed, so a "#" in first place belongs to the value: #fff stays whole, as
    // does x#y, while x #y gives x.
    if (rest[i] == '#' && i > 0 && (rest[i - 1] == ' ' || rest[i - 1] == '\t')) {
      rest = rest.substr(0, i);
      break;
    }
  }
  entry.value = std::string(core::trim(rest));
  return entry;
}

EnvMap parse_env_text(std::string_view text) {
  EnvMap entries;
  core::for_each_line(text, [&](std::string_view raw) {
    if (auto entry = parse_env_line(raw))
      entries.insert_or_assign(std::move(entry->name), std::move(entry->value));
    return false;
  });
  return entries;
}

EnvMap parse_env_file(const std::filesystem::path& file) {
  auto read = core::read_regular_file(file, max_env_file_bytes);
  if (!read || !core::is_valid_utf8(*read)) return {};
  return parse_env_text(*read);
}

namespace detail {

std::vector<std::filesystem::path> ambient_env_folders() {
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) folders.push_back(cwd);
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (auto folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      folders.push_back(folder);
      // The root is its own parent, so without this stop the walk would not end.
      if (folder == folder.root_path()) break;
    }
  }
  return folders;
}

EnvMap load_env_map_from(const std::vector<std::filesystem::path>& ambient_folders,
                         const std::vector<std::filesystem::path>& files) {
  EnvMap env;
  for (const auto& folder : ambient_folders) {
    std::error_code ec;
    auto candidate = folder / ".env";
    // The first .env that exists ends the search, even when parse_env_file gets nothing from it; a
    // folder that cannot be examined is skipped.
    if (std::filesystem::status(candidate, ec).type() == std::filesystem::file_type::not_found ||
        ec)
      continue;
    env = parse_env_file(candidate);
    break;
  }
  for (const auto& file : files)
    for (auto& [name, value] : parse_env_file(file)) env.insert_or_assign(name, std::move(value));
  return env;
}

}  // namespace detail

EnvMap load_env_map(const std::vector<std::filesystem::path>& files) {
  return detail::load_env_map_from(detail::ambient_env_folders(), files);
}

EnvMap load_project_env(const std::filesystem::path& project_folder) {
  return load_env_map({project_folder / ".env", project_folder / "fastlane" / ".env"});
}

std::optional<std::string> lookup_env_value(const EnvMap& env, const std::string& name) {
  std::optional<std::string> candidate;
  // A name the map holds with an empty value hides the process environment's value, and the lookup
  // gives nothing.
  if (auto found = env.find(name); found != env.end()) {
    candidate = found->second;
  } else if (auto value = platform::get_env(name); value && core::is_valid_utf8(*value)) {
    candidate = std::move(value);
  }
  if (!candidate || candidate->empty()) return std::nullopt;
  return candidate;
}

std::optional<std::string> read_setting_value(std::string_view text, std::string_view key) {
  std::optional<std::string> result;
  core::for_each_line(text, [&](std::string_view raw) {
    auto line = core::trim(raw);
    auto eq = line.find('=');
    if (eq == std::string_view::npos || core::trim(line.substr(0, eq)) != key) return false;
    result = std::string(core::strip_char(core::trim(line.substr(eq + 1)), '"'));
    return true;
  });
  return result;
}

}  // namespace bq
