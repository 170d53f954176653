#include "accounts/env_writer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include <optional>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "project/env_files.hpp"

namespace bq::accounts {

namespace fs = std::filesystem;

namespace {

struct Line {
  std::string_view content;  // without its ending
  std::string_view ending;   // "\n", "\r\n" or "" for a last line without one
};

std::vector<Line> split_keeping_endings(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    std::size_t content_end = end;
    if (content_end > start && text[content_end - 1] == '\r') --content_end;
    lines.push_back(
        {text.substr(start, content_end - start), text.substr(content_end, end + 1 - content_end)});
    start = end + 1;
  }
  return lines;
}

// Characters that dotenv readers take as they stand in a bare value: no blank, no
// quote, no comment sign, no backslash and no "$" (fastlane expands variables).
bool can_stand_bare(std::string_view value) {
  bool bare = true;
  core::for_each_code_point(value, [&](char32_t c) {
    if (c == U'"' || c == U'\'' || c == U'#' || c == U'\\' || c == U'$' || c == U'`' ||
        core::is_white_space(c))
      bare = false;
  });
  return bare;
}

bool is_missing(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The file's text; none when it does not exist. A file that exists but cannot
// be read as UTF-8 text is an error, so it is never replaced by the new lines.
Result<std::optional<std::string>> read_text_file(const fs::path& file) {
  if (is_missing(file)) return std::optional<std::string>();
  auto bytes = core::read_regular_file(file, bq::max_env_file_bytes);
  if (!bytes) return fail(fmt::format("{}: {}", file.string(), bytes.error().message));
  if (!core::is_valid_utf8(*bytes))
    return fail(fmt::format("{}: not UTF-8 text, so it was left as it is", file.string()));
  return std::optional<std::string>(std::move(*bytes));
}

bool defines(std::string_view text, std::string_view key) {
  for (const auto& line : split_keeping_endings(text))
    if (env_line_key(line.content) == key) return true;
  return false;
}

// The patterns of the .gitignore block: the env file, and the temporaries its
// saves write beside it (".{name}.{pid}.tmp"), which hold the same secrets.
constexpr std::string_view env_temporaries_entry = "..env.*.tmp";

bool gitignore_covers_env_temporaries(std::string_view text) {
  for (auto line : core::split_lines(text)) {
    auto entry = core::trim(line);
    if (entry == env_temporaries_entry || entry == "*.tmp" || entry == ".*.tmp") return true;
  }
  return false;
}

}  // namespace

std::string env_line(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  if (can_stand_bare(value)) return line += value;
  // Single quotes keep every character as it is, for fastlane's reader and ours.
  if (value.find('\'') == std::string_view::npos) return line += fmt::format("'{}'", value);
  line += '"';
  for (char c : value) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') line += '\\';
    line += c;
  }
  return line += '"';
}

std::string env_line_key(std::string_view line) {
  auto entry = bq::parse_env_line(line);
  return entry ? std::move(entry->name) : std::string();
}

std::string set_env_line(std::string_view text, std::string_view key, std::string_view value) {
  auto lines = split_keeping_endings(text);
  // New lines follow the file's own line endings.
  std::string_view newline = "\n";
  if (!lines.empty() && lines.front().ending == "\r\n") newline = "\r\n";

  // Readers take the last definition of a key, so that is the one changed.
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (env_line_key(lines[i].content) == key) last = i;

  auto written = env_line(key, value);
  std::string out;
  const bool replaced = last.has_value();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (last && i == *last) {
      out += written;
    } else {
      out += line.content;
    }
    out += line.ending.empty() ? newline : line.ending;
  }
  if (!replaced) {
    out += written;
    out += newline;
  }
  return out;
}

bool gitignore_covers_env(std::string_view text) {
  for (auto line : core::split_lines(text)) {
    auto entry = core::trim(line);
    if (entry == ".env" || entry == "/.env" || entry == "*.env" || entry == ".env*" ||
        entry == "**/.env")
      return true;
  }
  return false;
}

Result<void> set_env_values(const fs::path& project_dir, const EnvPairs& pairs) {
  for (const auto& [key, value] : pairs)
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail(fmt::format(
          "The value for {} holds a line break or a NUL character, which an env file cannot keep",
          key));

  auto project_file = project_dir / ".env";
  auto fastlane_file = project_dir / "fastlane" / ".env";
  auto project_read = read_text_file(project_file);
  if (!project_read) return std::unexpected(project_read.error());
  bool project_is_new = !project_read->has_value();
  std::string project_text = project_read->value_or("");

  // An unreadable fastlane file is left alone: every key then goes to .env.
  std::optional<std::string> fastlane_text;
  if (auto read = read_text_file(fastlane_file); read && read->has_value())
    fastlane_text = std::move(**read);

  for (const auto& [key, value] : pairs) {
    if (fastlane_text && defines(*fastlane_text, key))
      fastlane_text = set_env_line(*fastlane_text, key, value);
    else
      project_text = set_env_line(project_text, key, value);
  }

  // Both files appear together: written and synced under temporary names first,
  // then renamed one right after the other.
  std::vector<core::FileWrite> writes;
  writes.push_back({project_file, project_text,
                    project_is_new ? core::Permissions::owner_only : core::Permissions::keep});
  if (fastlane_text) writes.push_back({fastlane_file, *fastlane_text, core::Permissions::keep});
  if (auto written = core::write_files_together(writes); !written) return written;

  auto gitignore = project_dir / ".gitignore";
  auto ignore_read = read_text_file(gitignore);
  if (!ignore_read) return std::unexpected(ignore_read.error());
  std::string ignore_text = ignore_read->value_or("");
  const bool has_env = gitignore_covers_env(ignore_text);
  const bool has_temporaries = gitignore_covers_env_temporaries(ignore_text);
  if (has_env && has_temporaries) return {};
  if (!ignore_text.empty() && !ignore_text.ends_with('\n')) ignore_text += '\n';
  if (!has_env) ignore_text += ".env\n";
  if (!has_temporaries) ignore_text += fmt::format("{}\n", env_temporaries_entry);
  if (auto written = core::write_file_atomically(gitignore, ignore_text); !written)
    return fail(fmt::format("{}: {}", gitignore.string(), written.error().message));
  return {};
}

}  // namespace bq::accounts
