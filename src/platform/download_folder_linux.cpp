/*
 * Tries one source after another, where each helper answers none instead of an error so that
 * download_folder can fall through to the next. A line of the user's file passes through
 * user_dirs_value, which accepts two quoted forms.
 */
#include "platform/download_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/known_folders.hpp"

namespace bq::platform {

namespace {

// A value of user-dirs.dirs: "$HOME/rest" or an absolute path, in double quotes.
std::optional<std::filesystem::path> user_dirs_value(std::string_view value) {
  // The size test keeps a lone quote from counting as both ends, which would make size() - 2 wrap
  // around.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  if (value.starts_with("$HOME/")) {
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / std::string(value.substr(6));
  }
  if (value.starts_with('/')) return std::filesystem::path(std::string(value));
  return std::nullopt;
}

std::optional<std::filesystem::path> from_user_dirs_file() {
  auto config = roaming_config_folder();
  if (!config) return std::nullopt;
  // A file that cannot be opened makes the first getline fail, which ends in none.
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text(line);
    constexpr std::string_view name = "XDG_DOWNLOAD_DIR=";
    // The first matching line decides, even when its value is unusable; a line starting with "#"
    // does not match.
    if (text.starts_with(name)) return user_dirs_value(text.substr(name.size()));
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path download_folder() {
  if (const char* value = std::getenv("XDG_DOWNLOAD_DIR"); value != nullptr && value[0] == '/')
    return value;
  if (auto folder = from_user_dirs_file()) return *folder;
  if (auto home = home_folder()) return *home / "Downloads";
  return "Downloads";
}

}  // namespace bq::platform
