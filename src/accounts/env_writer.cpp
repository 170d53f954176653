#include "accounts/env_writer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include <optional>

#include "core/atomic_file.hpp"
#include "core/text.hpp"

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

// The text after leading white space and one "export ".
std::string_view definition_part(std::string_view line) {
  auto rest = core::trim_start(line);
  if (rest.starts_with("export ")) rest.remove_prefix(7);
  return rest;
}

bool needs_quotes(std::string_view value) {
  bool quote = false;
  core::for_each_code_point(value, [&](char32_t c) {
    if (c == U'"' || c == U'#' || core::is_white_space(c)) quote = true;
  });
  return quote;
}

bool is_missing(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The file's text; none when it does not exist. A file that exists but cannot
// be read as UTF-8 text is an error, so it is never replaced by the new lines.
Result<std::optional<std::string>> read_text_file(const fs::path& file) {
  if (is_missing(file)) return std::optional<std::string>();
  auto bytes = core::read_file(file);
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

Result<void> write_env_file(const fs::path& file, std::string_view text, bool is_new) {
  auto written = core::write_file_atomically(
      file, text, is_new ? core::Permissions::owner_only : core::Permissions::keep);
  if (!written) return fail(fmt::format("{}: {}", file.string(), written.error().message));
  return {};
}

}  // namespace

std::string env_line(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  if (value.empty()) return line;
  if (!needs_quotes(value)) return line += value;
  line += '"';
  for (char c : value) {
    if (c == '"') line += '\\';
    line += c;
  }
  return line += '"';
}

std::string env_line_key(std::string_view line) {
  auto rest = definition_part(line);
  if (rest.starts_with('#')) return {};
  auto equals = rest.find('=');
  if (equals == std::string_view::npos) return {};
  return std::string(core::trim(rest.substr(0, equals)));
}

std::string set_env_line(std::string_view text, std::string_view key, std::string_view value) {
  auto lines = split_keeping_endings(text);
  // New lines follow the file's own line endings.
  std::string_view newline = "\n";
  if (!lines.empty() && lines.front().ending == "\r\n") newline = "\r\n";

  auto written = env_line(key, value);
  std::string out;
  bool replaced = false;
  for (const auto& line : lines) {
    if (!replaced && env_line_key(line.content) == key) {
      out += written;
      replaced = true;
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

  if (auto written = write_env_file(project_file, project_text, project_is_new); !written)
    return written;
  if (fastlane_text)
    if (auto written = write_env_file(fastlane_file, *fastlane_text, false); !written)
      return written;

  auto gitignore = project_dir / ".gitignore";
  auto ignore_read = read_text_file(gitignore);
  if (!ignore_read) return std::unexpected(ignore_read.error());
  std::string ignore_text = ignore_read->value_or("");
  if (gitignore_covers_env(ignore_text)) return {};
  if (!ignore_text.empty() && !ignore_text.ends_with('\n')) ignore_text += '\n';
  ignore_text += ".env\n";
  if (auto written = core::write_file_atomically(gitignore, ignore_text); !written)
    return std::unexpected(written.error());
  return {};
}

}  // namespace bq::accounts
