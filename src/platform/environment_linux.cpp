/*
 * Wraps the C library's environment calls and converts path lists between text and entries.
 * Joining what split_path_list returned gives the original text back.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace bq::platform {

std::optional<std::string> get_env(const std::string& name) {
  // Copied at once, since a later change to the environment may invalidate the pointer getenv
  // returns.
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

// The 1 passed to setenv makes it replace an existing value.
void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
  ::unsetenv(name.c_str());
}

std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> entries;
  if (value.empty()) return entries;
  std::size_t start = 0;
  for (;;) {
    auto end = value.find(path_list_separator, start);
    if (end == std::string_view::npos) {
      // The text after the last separator counts even when empty: "a:" gives "a" and "".
      entries.emplace_back(value.substr(start));
      return entries;
    }
    entries.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<std::string> join_path_list(const std::vector<std::string>& entries) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(path_list_separator) != std::string::npos) return std::nullopt;
    if (i > 0) joined += path_list_separator;
    joined += entries[i];
  }
  return joined;
}

}  // namespace bq::platform
