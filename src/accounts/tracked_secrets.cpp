#include "accounts/tracked_secrets.hpp"

#include <fmt/format.h>

#include <system_error>

#include "accounts/keystore.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

namespace bq::accounts {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& file) {
  // A tracked name may stand for anything (a link to /dev/zero, a huge file):
  // only a regular file of a key's size is looked into.
  auto bytes = core::read_regular_file(file, 1024 * 1024);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A path as a .gitignore line that matches exactly that path: the pattern
// characters and a leading "#" or "!" are escaped, and so are trailing blanks.
std::string gitignore_entry(std::string_view path) {
  std::string entry;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    bool special =
        c == '*' || c == '?' || c == '[' || c == '\\' || (i == 0 && (c == '#' || c == '!'));
    if (c == ' ' && path.find_first_not_of(' ', i) == std::string_view::npos) special = true;
    if (special) entry += '\\';
    entry += c;
  }
  return entry;
}

bool gitignore_lists(std::string_view text, std::string_view path, std::string_view entry) {
  while (true) {
    auto end = text.find('\n');
    auto line = core::trim(text.substr(0, end));
    if (line == path || line == entry) return true;
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

bool is_secret_file(const std::filesystem::path& folder, const std::string& path) {
  auto name = std::filesystem::path(path).filename().string();
  if (name == ".env") return true;
  if (name.size() >= 5 && name.starts_with(".env.") && name != ".env.example") return true;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  auto extension = core::ascii_lower(name.substr(dot + 1));
  if (extension == "p8" || extension == "p12" || extension == "jks" || extension == "key" ||
      extension == "keystore")
    return true;
  if (extension != "json") return false;
  auto text = read_text(folder / path);
  return text && core::is_valid_utf8(*text) && text->find("\"private_key\"") != std::string::npos;
}

std::vector<std::string> list_tracked_secret_files(const std::filesystem::path& folder) {
  platform::Command command;
  command.program = "git";
  command.args = {"-C", folder.string(), "ls-files", "-z"};
  auto output = run_keytool(command);
  if (!output) return {};
  std::vector<std::string> secrets;
  std::string_view text = *output;
  while (!text.empty()) {
    auto end = text.find('\0');
    std::string piece(text.substr(0, end));
    if (!piece.empty() && is_secret_file(folder, piece)) secrets.push_back(std::move(piece));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return secrets;
}

Result<void> untrack_secret_files(const std::filesystem::path& folder,
                                  const std::vector<std::string>& all_files) {
  // A name with a line break cannot be a .gitignore line; it is reported after
  // the others have been untracked, instead of blocking them.
  std::vector<std::string> files;
  std::vector<std::string> refused;
  for (const auto& file : all_files)
    (file.find_first_of("\r\n") != std::string::npos ? refused : files).push_back(file);
  auto report_refused = [&]() -> Result<void> {
    if (refused.empty()) return {};
    std::string names;
    for (const auto& name : refused)
      names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", core::lossy_utf8(name));
    return fail(fmt::format("Cannot list {} in .gitignore: {} a line break", names,
                            refused.size() == 1 ? "its name holds" : "their names hold"));
  };
  if (files.empty()) return report_refused();

  auto gitignore = folder / ".gitignore";
  std::string text;
  if (auto read = core::read_file(gitignore)) {
    text = std::move(*read);
  } else {
    // Only a missing file starts empty: one that is there but cannot be read
    // would otherwise be replaced by the block alone.
    std::error_code ec;
    if (std::filesystem::exists(gitignore, ec) || ec) return std::unexpected(read.error());
  }
  std::string block;
  for (const auto& file : files) {
    auto entry = gitignore_entry(file);
    if (gitignore_lists(text, file, entry) || gitignore_lists(block, file, entry)) continue;
    block += entry;
    block += '\n';
  }
  if (!block.empty()) {
    std::string updated = text;
    if (!updated.empty() && !updated.ends_with('\n')) updated += '\n';
    updated += fmt::format("\n{}\n", secrets_block_marker);
    updated += block;
    if (auto written = core::write_file_atomically(gitignore, updated); !written)
      return std::unexpected(written.error());
  }

  platform::Command command;
  command.program = "git";
  command.args = {"-C", folder.string(), "rm", "--cached", "-q", "--"};
  command.args.insert(command.args.end(), files.begin(), files.end());
  // The names are paths, not patterns: a tracked "*.json" must not untrack every JSON file.
  command.env_set.emplace_back("GIT_LITERAL_PATHSPECS", "1");
  auto removed = run_keytool(command);
  if (!removed) return std::unexpected(removed.error());
  return report_refused();
}

std::vector<CheckRow> secret_file_rows(const std::vector<std::string>& files) {
  std::vector<CheckRow> rows;
  for (const auto& file : files) {
    CheckRow row;
    row.label = file;
    row.detail = "Tracked by git — anyone with the repository has it";
    row.ok = false;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace bq::accounts
