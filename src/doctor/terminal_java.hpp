#pragma once
// JAVA_HOME for the user's own new terminals: a marked block in ~/.profile,
// added and removed whole, and a check that asks a fresh login shell.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

#include "doctor/report_command.hpp"

namespace bq::doctor {

struct TerminalPlace {
  std::filesystem::path profile;  // ~/.profile
  std::string shown;              // "~/.profile", for the texts
  bool operator==(const TerminalPlace&) const = default;
};

// ~/.profile of the home folder.
TerminalPlace default_terminal_place();

struct TerminalJavaState {
  std::optional<std::string> home;  // what our block sets, none without a block
  // 1-based lines outside the block that set JAVA_HOME themselves (reported, never edited).
  std::vector<std::size_t> other_lines;
  bool operator==(const TerminalJavaState&) const = default;
};

struct TerminalCheckLine {
  std::string label;
  std::string value;
  bool operator==(const TerminalCheckLine&) const = default;
};

// "~/.profile"
std::string terminal_java_place(const TerminalPlace& place);
// The lines the block puts into the profile.
std::string terminal_setting_text(const std::string& home);

// Never fails: an unreadable profile reads as nothing set.
TerminalJavaState read_terminal_java_home(const TerminalPlace& place);
// Replaces our block, or appends one; the rest of the file stays byte for byte.
[[nodiscard]] Result<std::string> set_terminal_java_home(const TerminalPlace& place,
                                                         const std::string& home);
[[nodiscard]] Result<std::string> remove_terminal_java_home(const TerminalPlace& place);

// A login shell with a clean environment; Gradle too when its project folder is
// given. A shell that runs past the limit gives one "Terminal" line saying so.
std::vector<TerminalCheckLine> test_terminal_java(
    const std::optional<std::filesystem::path>& gradle_dir,
    std::chrono::milliseconds limit = report_time_limit);

namespace detail {
// The lines of a check from what the shell (and Gradle) printed.
std::vector<TerminalCheckLine> terminal_check_lines(const std::string& shell_output,
                                                    const std::optional<std::string>& gradle_output,
                                                    bool gradle_asked);
}  // namespace detail

}  // namespace bq::doctor
