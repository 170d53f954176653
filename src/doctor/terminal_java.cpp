/*
 * Maintains a marked block in a shell profile that exports JAVA_HOME, and checks what a new login
 * shell makes of it. Reading, setting and removing share one path: read_profile loads the file,
 * lines_of records byte offsets, and find_block locates the markers. The two writers then splice
 * the text at those offsets and replace the file. The profile is read anew on each call, so no
 * state is held here. The check is separate: it runs a shell, and Gradle on request, and
 * terminal_check_lines picks the answers out of the output.
 */
#include "doctor/terminal_java.hpp"

#include <fmt/core.h>

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "doctor/report_command.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "toolchain/tool_paths.hpp"

namespace bq::doctor {

namespace {

// Both markers are also how a block written earlier is found again. If their text changes, blocks
// already in profiles are no longer recognised and setting would append a second one.
constexpr std::string_view block_start = "# >>> Brightquay: Java for new terminals >>>";
constexpr std::string_view block_end = "# <<< Brightquay: Java for new terminals <<<";
// Shared by terminal_setting_text, which writes it, and read_terminal_java_home, which looks for
// it, so the two cannot drift apart.
constexpr std::string_view java_home_export = "export JAVA_HOME=";

// One line of the file with the offsets of its bytes, line end included.
struct Line {
  std::string_view text;  // without "\n" and a "\r" before it
  std::size_t begin = 0, end = 0;
};

// The views point into the given text, which must outlive the result unchanged. "a\r\nb" gives "a"
// with bytes 0 to 3 and "b" with bytes 3 to 4; a final line break adds no empty line.
std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto newline = text.find('\n', start);
    auto stop = newline == std::string_view::npos ? text.size() : newline + 1;
    auto body =
        text.substr(start, (newline == std::string_view::npos ? text.size() : newline) - start);
    if (body.ends_with('\r')) body.remove_suffix(1);
    lines.push_back({body, start, stop});
    start = stop;
  }
  return lines;
}

struct Block {
  std::size_t first = 0, last = 0;  // line indexes of the two markers
};

// None when there is no block; an error when a marker has lost its partner.
Result<std::optional<Block>> find_block(const std::vector<Line>& lines, const std::string& shown) {
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto trimmed = core::trim(lines[i].text);
    if (trimmed == block_start && !first) {
      first = i;
    } else if (trimmed == block_end) {
      // An end marker ahead of any start marker cannot close a block, so the scan stops and the
      // stray check below reports it.
      if (!first) break;
      return Block{*first, i};
    }
  }
  // No whole pair was found, so a single marker of either kind is an error: the extent of the
  // block is unknown, and a writer would have to guess what to cut.
  bool stray = first.has_value();
  for (const auto& line : lines)
    if (core::trim(line.text) == block_end) stray = true;
  if (stray)
    return fail(fmt::format(
        "{} has only one of Brightquay's two marker lines — remove the other one by hand", shown));
  return std::optional<Block>{};
}

// The text of a single-quoted shell word.
std::string shell_single_quoted(std::string_view text) {
  // Inside single quotes the shell gives no character a meaning except the closing quote. That one
  // is written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Reads back a value written by shell_single_quoted (and plain or double-quoted words).
std::string shell_unquoted(std::string_view word) {
  std::string out;
  // The quote character now open, or 0 outside quotes. For 'it'\''s' the first pair yields it, the
  // backslash yields the quote, and the last pair yields s.
  char quote = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\') {
      if (i + 1 < word.size()) out += word[++i];
    } else {
      out += c;
    }
  }
  return out;
}

std::string block_text(const std::string& home) {
  // The text ends in a line break, just as the end offset of the last marker line includes one, so
  // replacing a block neither joins lines nor adds a blank one.
  return fmt::format("{}\n{}\n{}\n", block_start, terminal_setting_text(home), block_end);
}

// Where to write: the file a link points at, so a linked dotfile stays linked.
std::filesystem::path write_target(const std::filesystem::path& profile) {
  std::error_code ec;
  if (std::filesystem::is_symlink(profile, ec)) {
    auto resolved = std::filesystem::canonical(profile, ec);
    if (!ec) return resolved;
  }
  return profile;
}

Result<std::string> read_profile(const TerminalPlace& place) {
  std::error_code ec;
  // A missing profile counts as empty, which lets the first set create it. A failed read is an
  // error instead, and it stops both writers before they replace the file.
  if (!std::filesystem::exists(place.profile, ec)) return std::string();
  auto text = core::read_file(place.profile);
  if (!text) return fail(fmt::format("Could not read {}: {}", place.shown, text.error().message));
  return *text;
}

// JAVA_HOME itself, not a longer name that ends in it (MY_JAVA_HOME=).
bool sets_java_home(std::string_view line) {
  auto trimmed = core::trim(line);
  if (trimmed.starts_with('#')) return false;
  constexpr std::string_view assignment = "JAVA_HOME=";
  for (auto at = trimmed.find(assignment); at != std::string_view::npos;
       at = trimmed.find(assignment, at + 1)) {
    // The start of the line counts as a space. In "MY_JAVA_HOME=1 JAVA_HOME=2" the first hit
    // follows "_" and is refused, and the search goes on to the second, which follows a space.
    char before = at == 0 ? ' ' : trimmed[at - 1];
    bool name_char = (before >= 'A' && before <= 'Z') || (before >= 'a' && before <= 'z') ||
                     (before >= '0' && before <= '9') || before == '_';
    if (!name_char) return true;
  }
  return false;
}

platform::Command login_shell(std::string script, std::vector<std::string> args = {}) {
  platform::Command command;
  auto bash = toolchain::find_git_bash();
  command.program = bash ? bash->string() : "/bin/bash";
  // -l makes bash read the login profiles. The word after a -c script becomes $0, so the extra
  // "bash" is there to make the caller's arguments start at $1.
  command.args = {"-lc", std::move(script), "bash"};
  for (auto& arg : args) command.args.push_back(std::move(arg));
  // What a terminal opened now would have: only the login basics, then the profiles.
  command.clear_env = true;
  for (const char* name : {"HOME", "USER", "LOGNAME", "LANG", "DISPLAY", "WAYLAND_DISPLAY"})
    if (auto value = platform::get_env(name)) command.env_set.emplace_back(name, *value);
  command.env_set.emplace_back("SHELL", command.program);
  // A bare starting PATH, so that a java found elsewhere must come from the profiles and not from
  // this process.
  command.env_set.emplace_back("PATH", "/usr/local/bin:/usr/bin:/bin");
  return command;
}

}  // namespace

TerminalPlace default_terminal_place() {
  auto home = platform::home_folder().value_or(std::filesystem::path());
  return TerminalPlace{home / ".profile", "~/.profile"};
}

std::string terminal_java_place(const TerminalPlace& place) {
  return place.shown;
}

std::string terminal_setting_text(const std::string& home) {
  // The folder is quoted so the shell takes it literally, while the PATH line uses double quotes
  // so that $JAVA_HOME expands. Its bin comes first, ahead of any other java, and the line relies
  // on the export above it.
  return fmt::format("{}{}\nexport PATH=\"$JAVA_HOME/bin:$PATH\"", java_home_export,
                     shell_single_quoted(home));
}

TerminalJavaState read_terminal_java_home(const TerminalPlace& place) {
  TerminalJavaState state;
  auto text = read_profile(place);
  if (!text) return state;
  auto lines = lines_of(*text);
  auto block = find_block(lines, place.shown);
  // Without a whole block every line is outside it.
  std::size_t first = lines.size(), last = lines.size();
  // Two layers: the Result may hold an error, and the optional inside it may be empty. Either way
  // first and last stay at lines.size(), which no index reaches.
  if (block && *block) {
    first = (*block)->first;
    last = (*block)->last;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool inside = i >= first && i <= last;
    auto trimmed = core::trim(lines[i].text);
    if (inside) {
      if (trimmed.starts_with(java_home_export)) {
        auto value = shell_unquoted(trimmed.substr(java_home_export.size()));
        // A later export in the block replaces an earlier one, as it would in the shell; an empty
        // value is not taken.
        if (!value.empty()) state.home = value;
      }
    } else if (sets_java_home(lines[i].text)) {
      state.other_lines.push_back(i + 1);
    }
  }
  return state;
}

Result<std::string> set_terminal_java_home(const TerminalPlace& place, const std::string& home) {
  // The block is read back line by line, so a folder name spread over two lines could not be
  // recovered.
  if (home.find('\n') != std::string::npos || home.find('\0') != std::string::npos)
    return fail("A Java folder with a line break cannot go into a shell profile");
  auto text = read_profile(place);
  if (!text) return std::unexpected(text.error());
  auto lines = lines_of(*text);
  auto block = find_block(lines, place.shown);
  if (!block) return std::unexpected(block.error());
  std::string updated;
  if (*block) {
    // Everything before the start marker and after the end marker's line is copied as it is.
    // Setting again therefore replaces the block in place.
    updated = text->substr(0, lines[(*block)->first].begin) + block_text(home) +
              text->substr(lines[(*block)->last].end);
  } else {
    updated = *text;
    // Without this the start marker would be glued to an unfinished last line and would not be
    // found again.
    if (!updated.empty() && !updated.ends_with('\n')) updated += '\n';
    updated += block_text(home);
  }
  auto written = core::write_file_atomically(write_target(place.profile), updated);
  if (!written)
    return fail(fmt::format("Could not write {}: {}", place.shown, written.error().message));
  return fmt::format("Added to {} — open a new terminal window to use it", place.shown);
}

Result<std::string> remove_terminal_java_home(const TerminalPlace& place) {
  auto text = read_profile(place);
  if (!text) return std::unexpected(text.error());
  auto lines = lines_of(*text);
  auto block = find_block(lines, place.shown);
  if (!block) return std::unexpected(block.error());
  // Without a block nothing is written and the call still succeeds, so it can be repeated.
  if (*block) {
    auto updated =
        text->substr(0, lines[(*block)->first].begin) + text->substr(lines[(*block)->last].end);
    auto written = core::write_file_atomically(write_target(place.profile), updated);
    if (!written)
      return fail(fmt::format("Could not write {}: {}", place.shown, written.error().message));
  }
  return fmt::format("Removed from {} — new terminal windows are back to before", place.shown);
}

namespace detail {

std::vector<TerminalCheckLine> terminal_check_lines(const std::string& shell_output,
                                                    const std::optional<std::string>& gradle_output,
                                                    bool gradle_asked) {
  std::string java_home = "not set", java = "not found on PATH";
  bool home_seen = false, java_seen = false;
  for (auto raw : core::split_lines(shell_output)) {
    auto line = core::trim(raw);
    // The flag is kept apart from the value: an empty "JAVA_HOME=" ends the search yet leaves "not
    // set" standing.
    if (!home_seen && line.size() >= 10 && line.starts_with("JAVA_HOME=")) {
      home_seen = true;
      auto rest = line.substr(10);
      if (!rest.empty()) java_home = std::string(rest);
    }
    // Matches the shape of a line such as: openjdk version "21.0.2". The first such line is kept
    // whole, vendor word included.
    if (!java_seen && line.find(" version \"") != std::string_view::npos) {
      java_seen = true;
      java = std::string(line);
    }
  }
  std::vector<TerminalCheckLine> result{{"JAVA_HOME", java_home}, {"java", java}};
  // Depends on the request and not on the output, so a Gradle run that gave nothing still gets a
  // row, with the text below.
  if (gradle_asked) {
    std::string runs_on = "Gradle did not report — see if it can download its distribution";
    if (gradle_output) {
      for (auto raw : core::split_lines(*gradle_output)) {
        auto line = core::trim(raw);
        // The label differs between Gradle releases. The first matching line in the output wins,
        // and "JVM: 17.0.9" gives "17.0.9".
        if (line.starts_with("Launcher JVM:") || line.starts_with("Daemon JVM:") ||
            line.starts_with("JVM:")) {
          runs_on = std::string(core::trim(line.substr(line.find(':') + 1)));
          break;
        }
      }
    }
    result.push_back({"Gradle runs on", runs_on});
  }
  return result;
}

}  // namespace detail

std::vector<TerminalCheckLine> test_terminal_java(
    const std::optional<std::filesystem::path>& gradle_dir, std::chrono::milliseconds limit) {
  // printf gives a line that can be recognised among whatever the profiles print. java -version
  // reports on standard error, hence the redirection. The exit code is not tested, as a missing
  // java is itself an answer to show.
  auto shell = login_shell("printf 'JAVA_HOME=%s\\n' \"$JAVA_HOME\"; java -version 2>&1");
  shell.time_limit = limit;
  auto started = platform::run_capture(shell);
  if (!started) return {{"Terminal", "Could not start your shell: " + started.error().message}};
  if (started->exit.timed_out)
    return {{"Terminal", fmt::format("Your login shell did not finish within {:g} s — the "
                                     "terminal check timed out",
                                     std::chrono::duration<double>(limit).count())}};
  std::string printed = started->out + started->err;
  std::optional<std::string> gradle;
  // The folder travels as $1 and is not pasted into the script, so spaces and quotes in it need no
  // escaping; "--" keeps a leading dash from being read as an option. This second run has the full
  // limit again, so the whole check can take about twice as long.
  if (gradle_dir)
    gradle = run_report_any_exit(
        login_shell("cd -- \"$1\" && ./gradlew --version 2>&1", {gradle_dir->string()}), limit);
  return detail::terminal_check_lines(printed, gradle, gradle_dir.has_value());
}

}  // namespace bq::doctor
