/*
 * Runs real programs through run_logged_command and checks both the result and the lines that
 * reach the build log. run() spawns the task on a test harness, drive() moves the test clock on
 * until the task has stored its result, and an Outcome carries the result and the log back. The
 * last test does these steps itself because it drops the task midway.
 */
#include "jobs/command_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

#include "ui/task.hpp"
#include "ui/testing.hpp"

namespace bq::jobs {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

platform::Command program(std::string path, std::vector<std::string> args = {}) {
  platform::Command command;
  command.program = std::move(path);
  command.args = std::move(args);
  return command;
}

// The script is passed as one argument after -c, so it needs no further quoting.
platform::Command shell(std::string script) {
  return program("/bin/sh", {"-c", std::move(script)});
}

// Command and log are taken by value, so the coroutine keeps its own copies while suspended. out
// is a plain pointer and must stay valid for as long as the task can resume; it is filled only
// once the command has ended.
ui::Task<void> run_into(platform::Command command, JobLog log, std::optional<Result<void>>* out) {
  *out = co_await run_logged_command(std::move(command), "tool", log);
}

// Real processes in real time: the test clock is moved on in 50 ms steps while
// the runner's threads fill the channel.
template <class Done>
void drive(ui::testing::Harness& harness, Done done) {
  // The limit is in real time, so a stuck program cannot hang the test. Reaching it raises no
  // failure here, so callers must check their condition again afterwards.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    harness.advance(50ms);
    std::this_thread::sleep_for(5ms);
  }
}

struct Outcome {
  Result<void> result;
  std::vector<std::string> log;
};

Outcome run(platform::Command command) {
  ui::testing::Harness harness;
  JobBoard jobs = create_job_board(harness.scope());
  std::optional<Result<void>> result;
  ui::spawn(harness.scope(), run_into(std::move(command), jobs.build_log, &result));
  drive(harness, [&] { return result.has_value(); });
  // An empty result means that drive() gave up. Reporting it as a failure keeps the log gathered
  // so far and avoids reading an empty optional.
  if (!result) return {fail("the command did not end in 30 s"), jobs.build_log.peek()};
  return {*result, jobs.build_log.peek()};
}

std::string message_of(const Result<void>& result) {
  return result ? "(success)" : result.error().message;
}

TEST(RunLoggedCommand, EndMessages) {
  struct Case {
    const char* what;
    platform::Command command;
    std::string message;
    std::vector<std::string> log;
  };
  // In the last case the background subshell inherits the output pipe and writes 0.5 s after its
  // parent has exited. Both the parent's code 4 and the late line are expected, so the log has to
  // be read beyond the parent's end.
  const Case cases[] = {
      {"silent success", shell("exit 0"), "(success)", {}},
      {"exit code", shell("echo before; exit 2"), "tool exited with code 2", {"before"}},
      {"killed", shell("echo before; kill -KILL $$"), "tool was stopped by signal 9", {"before"}},
      {"grandchild holds the pipe",
       shell("(sleep 0.5; echo late from the grandchild) & echo parent done; exit 4"),
       "tool exited with code 4",
       {"parent done", "late from the grandchild"}},
  };
  for (const auto& c : cases) {
    Outcome outcome = run(c.command);
    EXPECT_EQ(message_of(outcome.result), c.message) << c.what;
    EXPECT_EQ(outcome.log, c.log) << c.what;
  }
}

// A path and a bare name fail with different texts. For the path only the start is compared, as
// the rest is the reason for the failure.
TEST(RunLoggedCommand, MissingProgramFailsToStartWithoutLogLines) {
  Outcome outcome = run(program("/nonexistent/build_apk.sh"));
  EXPECT_THAT(message_of(outcome.result),
              StartsWith("Could not start tool: /nonexistent/build_apk.sh: "));
  EXPECT_TRUE(outcome.log.empty());

  outcome = run(program("no-such-program-anywhere"));
  EXPECT_EQ(message_of(outcome.result),
            "Could not start tool: program not found: no-such-program-anywhere");
}

// A no-break space alone is blank too (Unicode White_Space).
TEST(RunLoggedCommand, LinesOfBothStreamsAreCleanedAndBlankOnesDropped) {
  // Octal 377 is never valid in UTF-8 and becomes U+FFFD, while 302 240 encodes the no-break
  // space. Colour codes and the carriage return go, but leading spaces stay. The last text has no
  // line feed and must still arrive.
  Outcome outcome = run(shell(
      "printf 'crlf line\\r\\n   \\n\\033[0m\\n  \\033[33mwarning: x\\033[0m\\n'; "
      "printf 'bad \\377 byte\\n\\302\\240\\n'; printf 'to stderr\\n' >&2; printf 'no line feed'"));
  EXPECT_TRUE(outcome.result) << message_of(outcome.result);
  // Compared without order, because lines from stdout and stderr may interleave differently.
  EXPECT_THAT(outcome.log, UnorderedElementsAre("crlf line", "  warning: x", "bad \uFFFD byte",
                                                "to stderr", "no line feed"));
}

TEST(RunLoggedCommand, EveryLineOfAFloodArrivesInOrder) {
  Outcome outcome = run(shell("i=1; while [ $i -le 3000 ]; do echo \"line $i\"; i=$((i+1)); done"));
  ASSERT_TRUE(outcome.result) << message_of(outcome.result);
  ASSERT_EQ(outcome.log.size(), 3000u);
  EXPECT_EQ(outcome.log.front(), "line 1");
  EXPECT_EQ(outcome.log.back(), "line 3000");
}

// The process id in the folder name keeps test runs at the same time apart. The task lives in a
// child scope, so disposing of it leaves the harness usable. The gate file holds the flood back
// until the task is gone.
TEST(RunLoggedCommand, ProgramOutlivesADroppedTaskAndIsReadToItsEnd) {
  auto folder =
      std::filesystem::temp_directory_path() / ("bq-runner-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto marker = folder / "finished";
  auto gate = folder / "gate";

  ui::testing::Harness harness;
  ui::Scope view = harness.scope().child();
  JobBoard jobs = create_job_board(view);
  std::optional<Result<void>> result;
  // More than a pipe holds after the task has gone: the marker only appears if
  // someone still reads.
  ui::spawn(view, run_into(shell("echo started; while [ ! -e '" + gate.string() +
                                 "' ]; do sleep 0.05; done; "
                                 "i=1; while [ $i -le 3000 ]; do echo \"flood line $i of "
                                 "output\"; echo \"err $i\" >&2; i=$((i+1)); done; touch '" +
                                 marker.string() + "'"),
                           jobs.build_log, &result));
  // Waits for the first line, so that the program is known to be running before its task is
  // dropped.
  drive(harness, [&] { return !jobs.build_log.peek().empty(); });
  ASSERT_THAT(jobs.build_log.peek(), ElementsAre("started"));

  // Must happen before the gate opens, or the task could still read the flood itself. The 3000
  // lines on stdout come to about 77 kB, more than the 64 KiB a Linux pipe holds by default, so an
  // unread pipe would block the script before its touch.
  view.dispose();
  { std::ofstream(gate.string()); }
  drive(harness, [&] { return std::filesystem::exists(marker); });
  EXPECT_TRUE(std::filesystem::exists(marker));
  // The dropped task never resumed, so nothing was stored although the program ran to its end.
  EXPECT_FALSE(result.has_value());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace bq::jobs
