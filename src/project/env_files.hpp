#pragma once
// Project .env files: NAME=value lines read into a map, and lookups that fall
// back to the process environment.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bq {

using EnvMap = std::unordered_map<std::string, std::string>;

// One line of a dotenv file as fastlane's reader takes it: blank lines and lines
// starting with "#" define nothing; an "export " in front is dropped; the name is
// the text before the first "=", trimmed. The value is trimmed, then
// 'single-quoted' (taken as it stands), "double-quoted" (\n and \r are line
// breaks, a backslash before any other character keeps that character), or bare
// (up to a "#" that follows a blank).
struct EnvEntry {
  std::string name;
  std::string value;
};
std::optional<EnvEntry> parse_env_line(std::string_view line);

// The entries of a file's text; a name defined twice takes its last value.
EnvMap parse_env_text(std::string_view text);

// The largest env file read; past it a file is taken as holding nothing.
inline constexpr std::size_t max_env_file_bytes = 1024 * 1024;

// The entries of one file; a missing, unreadable, non-UTF-8 or oversized file, or
// one that is no regular file, gives none.
EnvMap parse_env_file(const std::filesystem::path& file);

// The nearest ambient .env (the working folder, else the program's folder and
// its parents), overlaid by each file in order.
EnvMap load_env_map(const std::vector<std::filesystem::path>& files);

// .env, then fastlane/.env (which wins), of the project folder.
EnvMap load_project_env(const std::filesystem::path& project_folder);

// The map's value, else the process environment's; an empty value is unset.
std::optional<std::string> lookup_env_value(const EnvMap& env, const std::string& name);

// The value of the first line whose text before its first "=" is the key, both
// trimmed, with double quotes stripped from both ends; returned even when empty.
std::optional<std::string> read_setting_value(std::string_view text, std::string_view key);

namespace detail {
// The folders searched for the ambient .env, in order.
std::vector<std::filesystem::path> ambient_env_folders();
EnvMap load_env_map_from(const std::vector<std::filesystem::path>& ambient_folders,
                         const std::vector<std::filesystem::path>& files);
}  // namespace detail

}  // namespace bq
