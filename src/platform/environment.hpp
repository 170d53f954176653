#pragma once
// The process environment and PATH lists (":" between folders).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq::platform {

// The raw value, none when the variable is unset.
std::optional<std::string> get_env(const std::string& name);
// Changes our own environment, inherited by children started later. Not safe
// while other threads read the environment: meant for start-up and tests.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

inline constexpr char path_list_separator = ':';

// The entries in order, empty ones included ("a::b" gives "a", "", "b"; the
// empty text gives no entry).
std::vector<std::string> split_path_list(std::string_view value);
// None when an entry holds the separator and so cannot be joined.
std::optional<std::string> join_path_list(const std::vector<std::string>& entries);

}  // namespace bq::platform
