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

// "KEY=value" that dotenv readers (fastlane's and bq::parse_env_line) read back
// as the value: bare when it holds no blank, quote, "#", backslash or "$";
// else in single quotes; else (it holds a single quote) in double quotes with
// \", \\, \$ and \` escaped.
std::string env_line(std::string_view key, std::string_view value);

// The text with the last definition of key (the one readers take) replaced, else
// a new line appended.
// Every other line stays byte for byte, its line ending included; the result ends
// with a line break. A value holding CR, LF or NUL is the caller's to refuse.
std::string set_env_line(std::string_view text, std::string_view key, std::string_view value);

// The key a line defines; empty for comments, blank lines and lines without "=".
std::string env_line_key(std::string_view line);

// Whether a .gitignore line already ignores the project's .env.
bool gitignore_covers_env(std::string_view text);

// Refuses a value holding CR, LF or NUL before anything is written. Both files
// are replaced together (written and synced under temporary names, then renamed
// one right after the other); an existing file keeps its mode, a new .env is
// 0600. The .gitignore gets ".env" and the pattern of its temporaries.
[[nodiscard]] Result<void> set_env_values(const std::filesystem::path& project_dir,
                                          const EnvPairs& pairs);

}  // namespace bq::accounts
