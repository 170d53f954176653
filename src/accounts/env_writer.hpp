#pragma once
// Writes the store keys' names into a project's env files (.env, and
// fastlane/.env for the keys it already defines) and has .gitignore ignore .env.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace bq::accounts {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// "KEY=value", the value bare, empty, or double-quoted with \" inside.
std::string env_line(std::string_view key, std::string_view value);

// The text with the first definition of key replaced (else a new line appended).
// Every other line stays byte for byte, its line ending included; the result ends
// with a line break. A value holding CR, LF or NUL is the caller's to refuse.
std::string set_env_line(std::string_view text, std::string_view key, std::string_view value);

// The key a line defines; empty for comments, blank lines and lines without "=".
std::string env_line_key(std::string_view line);

// Whether a .gitignore line already ignores the project's .env.
bool gitignore_covers_env(std::string_view text);

// Refuses a value holding CR, LF or NUL before anything is written. Each file
// is replaced atomically; an existing file keeps its mode, a new .env is 0600.
[[nodiscard]] Result<void> set_env_values(const std::filesystem::path& project_dir,
                                          const EnvPairs& pairs);

}  // namespace bq::accounts
