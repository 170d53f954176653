/*
 * Resolves the user's folders from environment variables, with defaults built on the home folder.
 * The configuration, data and "~/" lookups share home_folder, so a change there reaches them all.
 * Nothing is cached, and no folder is created or checked for existence.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bq::platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // Relative values are to be ignored, as the XDG base directory rules say.
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  // An empty HOME counts as unset, but a relative one is accepted, unlike the XDG variables.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving found null. pw_dir points into
  // buffer, so the path must be built before buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_config_folder() {
  if (auto folder = absolute_variable("XDG_CONFIG_HOME")) return folder;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> local_data_folder() {
  if (auto folder = absolute_variable("XDG_DATA_HOME")) return folder;
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path expand_home(std::string_view text) {
  if (text.size() >= 2 && text.starts_with("~/")) {
    // With HOME=/home/me, "~/docs" leaves "docs" here and gives /home/me/docs.
    std::filesystem::path rest(std::string(text.substr(2)));
    if (auto home = home_folder()) return *home / rest;
    return rest;
  }
  return std::filesystem::path(std::string(text));
}

}  // namespace bq::platform
