/*
 * Checks the two text functions behind the log view: one removes terminal escape sequences, the
 * other picks the CSS classes of a line from its content. Each has a table of inputs with the
 * exact result expected.
 */
#include "jobs/log_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bq::jobs {
namespace {

struct StripCase {
  std::string input;
  std::string expected;
};

TEST(StripAnsi, RemovesEscapeSequences) {
  // After ESC and "[" everything up to the closing letter goes, or up to the end if none comes.
  // After ESC and another character just that character goes, so in a doubled ESC the second is
  // used up and "[0mx" stays as text.
  const StripCase cases[] = {
      {"plain text", "plain text"},
      {"\x1b[1;32mBUILD\x1b[0m done", "BUILD done"},
      {"\x1b(B", "B"},
      // Only ESC and "]" go; the rest of an OSC sequence stays as text.
      {"\x1b]0;title\x07rest", "0;title\x07rest"},
      {"trailing \x1b", "trailing "},
      {"unfinished \x1b[1;3", "unfinished "},
      {"  \x1b[33mwarning: x", "  warning: x"},
      // The character after ESC is a whole character, not one byte of it.
      {"a\x1b\xc3\xa9z", "az"},
      {"\x1b[38;5;208m\xe2\x9c\x85 ok\x1b[K", "\xe2\x9c\x85 ok"},
      {"\x1b\x1b[0mx", "[0mx"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_ansi(c.input), c.expected) << "input: " << c.input;
  }
}

struct ClassCase {
  std::string line;
  std::string expected;
};

TEST(LogLineClass, FirstMatchingRuleDecides) {
  // "error" in any case and at any place comes first, even after a success mark. The signs count
  // only at the very start of the line, so leading spaces make it plain.
  const ClassCase cases[] = {
      {"Build ERROR in module", "log-line log-error"},
      {"stderr: nothing", "log-line"},  // "stderr" does not contain "error"
      {"0 errors", "log-line log-error"},
      {"\u274C Upload refused", "log-line log-error"},
      {"\u2717 missing", "log-line log-error"},
      {"   \u274C after spaces", "log-line"},
      {"\u2705 done without errors", "log-line log-error"},
      {"\u274C warning too", "log-line log-error"},
      {"Warning: deprecated", "log-line log-warn"},
      {"\u26A0\uFE0F  Logo task failed: no file", "log-line log-warn"},
      {"\u26A0 bare sign", "log-line log-warn"},
      {"\u2705 Signed AAB: app.aab", "log-line log-success"},
      {"\U0001F389 Submitted", "log-line log-success"},
      {"  \u2705 indented", "log-line"},
      {"\U0001F511 Authenticating", "log-line"},
      {"", "log-line"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_line_class(c.line), c.expected) << "line: " << c.line;
  }
}

}  // namespace
}  // namespace bq::jobs
