/*
 * Runs small bash scripts and system tools as real children to check how they are started, how
 * their output arrives and how their end is reported. Several tests run one command both through
 * spawn_streaming, whose callbacks fill a Collected, and through run_capture, which returns the
 * whole output at once, so that both are held to the same outcome. A test has to call
 * Collected::wait() before it reads the gathered lines.
 */
#include "platform/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/temp_folder.hpp"

namespace bq::platform {
namespace {

using bq::testing::TempFolder;
using bq::testing::write_script;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a streaming child delivered, gathered from the reader threads.
struct Collected {
  // Guards the fields below that the callbacks write; the test thread reads them freely only once
  // no more callbacks can come.
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::string> out, err;
  std::optional<Exit> exit;
  // Expected to stay 0: on_exit has to be the last callback of a child.
  int lines_after_exit = 0;

  // Both callbacks capture this, so the Collected must outlive the last of them.
  StreamCallbacks callbacks() {
    return {.on_line =
                [this](Stream stream, std::string line) {
                  std::lock_guard lock(mutex);
                  if (exit) ++lines_after_exit;
                  (stream == Stream::out ? out : err).push_back(std::move(line));
                },
            .on_exit =
                [this](Exit e) {
                  std::lock_guard lock(mutex);
                  exit = e;
                  ended.notify_all();
                }};
  }
  // Gives up after 20 seconds, so a child that never ends fails the test instead of hanging it;
  // the result is then a default Exit.
  Exit wait() {
    std::unique_lock lock(mutex);
    // The predicate also covers an exit reported before this call, whose notification nobody was
    // waiting for.
    EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(20), [&] { return exit.has_value(); }));
    return exit.value_or(Exit{});
  }
};

Command script_command(const std::filesystem::path& script) {
  Command command;
  command.program = script.string();
  return command;
}

TEST(Process, StreamsLinesOfBothStreamsAndReportsTheExitCode) {
  TempFolder tmp;
  auto script = write_script(tmp / "two.sh",
                             "echo one\nprintf 'two\\r\\n'\necho bad >&2\n"
                             "printf '  indented\\n\\n'\nprintf 'no newline'\nexit 2");
  // Declared before child and so destroyed after it, because the callbacks point into this object.
  Collected got;
  auto child = spawn_streaming(script_command(script), got.callbacks());
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_GT((*child)->pid(), 0);
  Exit exit = got.wait();
  EXPECT_EQ(exit.code, 2);
  EXPECT_FALSE(exit.signal);
  EXPECT_FALSE(exit.success());
  // Streamed lines lose their \n or \r\n but keep leading spaces; an empty line counts, and so
  // does a last line without a newline. The captured text further down keeps its line ends as
  // written.
  EXPECT_THAT(got.out, ElementsAre("one", "two", "  indented", "", "no newline"));
  EXPECT_THAT(got.err, ElementsAre("bad"));
  EXPECT_EQ(got.lines_after_exit, 0);

  auto captured = run_capture(script_command(script));
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->exit.code, 2);
  EXPECT_EQ(captured->out, "one\ntwo\r\n  indented\n\nno newline");
  EXPECT_EQ(captured->err, "bad\n");
}

TEST(Process, InvalidUtf8IsReplacedAndLaterLinesStillArrive) {
  TempFolder tmp;
  auto script = write_script(tmp / "bytes.sh",
                             "printf 'ok\\n\\xff\\xfe bad\\nafter\\n'\nprintf 'e\\xc3\\n' >&2");
  Collected got;
  ASSERT_TRUE(spawn_streaming(script_command(script), got.callbacks()));
  EXPECT_TRUE(got.wait().success());
  // The bytes \xff and \xfe never occur in UTF-8, so each becomes one U+FFFD. On standard error,
  // \xc3 opens a two-byte character that the newline cuts short, which gives one as well.
  EXPECT_THAT(got.out, ElementsAre("ok", "\uFFFD\uFFFD bad", "after"));
  EXPECT_THAT(got.err, ElementsAre("e\uFFFD"));

  auto captured = run_capture(script_command(script));
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->out, "ok\n\uFFFD\uFFFD bad\nafter\n");
}

TEST(Process, ChildKilledBySignalReportsTheSignal) {
  TempFolder tmp;
  // $$ is the pid of the script's own bash, so the child itself dies by the signal and there is no
  // exit code to report.
  auto script = write_script(tmp / "die.sh", "echo before\nkill -TERM $$\necho never");
  Collected got;
  ASSERT_TRUE(spawn_streaming(script_command(script), got.callbacks()));
  Exit exit = got.wait();
  EXPECT_FALSE(exit.code);
  EXPECT_EQ(exit.signal, SIGTERM);
  EXPECT_FALSE(exit.success());
  EXPECT_THAT(got.out, ElementsAre("before"));

  auto captured = run_capture(script_command(script));
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->exit.signal, SIGTERM);
}

TEST(Process, AGrandchildClosingStdoutWithinTheGraceIsWaitedFor) {
  TempFolder tmp;
  // The subshell inherits standard output and holds it open for half a second after the script has
  // exited, so the stream ends later than the child.
  auto script = write_script(tmp / "fork.sh", "(sleep 0.5; echo late) &\necho early\nexit 0");
  auto start = std::chrono::steady_clock::now();
  Collected got;
  ASSERT_TRUE(spawn_streaming(script_command(script), got.callbacks()));
  EXPECT_TRUE(got.wait().success());
  // Slightly under the 500 ms sleep to allow for slack, yet more than a reader that stopped at the
  // script's exit should need.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_THAT(got.out, ElementsAre("early", "late"));
}

// A background helper that holds a stream open ends the child two seconds after
// its exit at the latest; what came before the exit is all there, later lines are
// dropped.
TEST(Process, AHelperHoldingAStreamOpenDelaysTheEndByTheGracePeriodOnly) {
  TempFolder tmp;
  // Both helpers outlive the script by more than two seconds; the second one writes its line after
  // about three.
  auto script = write_script(tmp / "helper.sh",
                             "(sleep 4 >/dev/null) &\n(sleep 3; echo late) &\n"
                             "echo early\necho warned >&2\nexit 3");
  auto start = std::chrono::steady_clock::now();
  Collected got;
  ASSERT_TRUE(spawn_streaming(script_command(script), got.callbacks()));
  EXPECT_EQ(got.wait().code, 3);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the grace period was waited out, the upper one that the wait did
  // not last until the helper let go at three seconds.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(2900));
  // At least 1.9 s have passed, so another 1.5 s reach beyond the moment the helper writes "late";
  // a line let through by mistake would be in the list by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Needed even after wait(), since this test looks for a callback that might still arrive.
  std::lock_guard lock(got.mutex);
  EXPECT_THAT(got.out, ElementsAre("early"));
  EXPECT_THAT(got.err, ElementsAre("warned"));
  EXPECT_EQ(got.lines_after_exit, 0);
}

TEST(Process, ProgramsThatCannotStartAreErrorsWithTheirReason) {
  TempFolder tmp;
  testing::write_file(tmp / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::optional<std::filesystem::path> cwd;
    std::string message;
  } cases[] = {
      {"brightquay-no-such-tool", {}, "program not found: brightquay-no-such-tool"},
      {(tmp / "missing.sh").string(), {}, (tmp / "missing.sh").string() + ": No such file"},
      {(tmp / "not-executable").string(), {}, "Permission denied"},
      {"true", tmp / "no-folder", "cannot enter " + (tmp / "no-folder").string() + ": No such"},
      // On PATH but not runnable: the system's reason, not "not found".
      {"not-executable", {}, (tmp / "not-executable").string() + ": Permission denied"},
  };
  for (const auto& c : cases) {
    Command command;
    command.program = c.program;
    command.cwd = c.cwd;
    // The temp folder comes first on the child's PATH, so the bare name in the last case is found
    // there, as a file without the execute bit.
    command.env_set = {{"PATH", tmp.path().string() + ":/usr/bin:/bin"}};
    auto captured = run_capture(command);
    ASSERT_FALSE(captured) << c.program;
    EXPECT_THAT(captured.error().message, HasSubstr(c.message));
    bool called = false;
    auto streamed =
        spawn_streaming(command, {.on_line = [&](Stream, std::string) { called = true; },
                                  .on_exit = [&](Exit) { called = true; }});
    ASSERT_FALSE(streamed) << c.program;
    // Both ways of starting must report the same text, and a failed start must call neither
    // callback.
    EXPECT_EQ(streamed.error().message, captured.error().message);
    EXPECT_FALSE(called);
  }
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  TempFolder tmp;
  // Standard error fills first: a reader that waited on standard output alone would hang.
  auto script = write_script(tmp / "big.sh",
                             "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
                             "head -c 300000 /dev/zero | tr '\\0' o");
  // 300000 bytes are more than a Linux pipe holds by default (64 KiB), so the child blocks on each
  // stream until someone reads it.
  auto captured = run_capture(script_command(script));
  ASSERT_TRUE(captured);
  EXPECT_TRUE(captured->success());
  EXPECT_EQ(captured->err, std::string(300000, 'e'));
  EXPECT_EQ(captured->out, std::string(300000, 'o'));
}

TEST(Process, EnvironmentWorkingFolderAndInputReachTheChild) {
  TempFolder tmp;
  // ${BQ_GONE-unset} prints "unset" only if the variable is missing; one that is set but empty
  // would print nothing.
  auto script = write_script(tmp / "env.sh", "echo \"$BQ_SET|${BQ_GONE-unset}|$(pwd)|$(cat)\"");
  ::setenv("BQ_GONE", "still here", 1);
  Command command = script_command(script);
  // Of two entries for the same name the later one wins.
  command.env_set = {{"BQ_SET", "first"}, {"BQ_SET", "second"}};
  command.env_remove = {"BQ_GONE"};
  command.cwd = tmp.path();
  // Larger than a default pipe, so it cannot be written in one go before the child reads; cat also
  // ends only once its input is closed.
  command.input = std::string("typed in\n") + std::string(200000, 'x');
  auto captured = run_capture(command);
  ::unsetenv("BQ_GONE");
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->out, "second|unset|" + tmp.path().string() + "|typed in\n" +
                               std::string(200000, 'x') + "\n");

  // Without input the child reads the null device and sees its end at once.
  Command cat;
  cat.program = "cat";
  auto empty = run_capture(cat);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->success());
  EXPECT_EQ(empty->out, "");
}

TEST(Process, ABareNameIsSearchedOnTheChildsPath) {
  TempFolder tmp;
  write_script(tmp / "bin" / "bq-hello", "echo hello from $0");
  Command command;
  command.program = "bq-hello";
  command.clear_env = true;
  // This is the only variable the child is given and differs from the PATH of the test program, so
  // finding the script proves that the child's list is searched and that a folder which does not
  // exist is passed over.
  command.env_set = {{"PATH", "/nonexistent:" + (tmp / "bin").string()}};
  auto captured = run_capture(command);
  ASSERT_TRUE(captured) << captured.error().message;
  EXPECT_EQ(captured->out, "hello from " + (tmp / "bin" / "bq-hello").string() + "\n");
}

TEST(Process, FindOnPathSkipsWhatCannotRun) {
  TempFolder tmp;
  testing::write_file(tmp / "a" / "tool", "not executable");
  std::filesystem::create_directories(tmp / "b" / "tool");
  write_script(tmp / "c" / "tool", "");
  auto a = (tmp / "a").string(), b = (tmp / "b").string(), c = (tmp / "c").string();
  // The leading colon makes an empty entry, a holds a file without the execute bit and b a
  // directory of that name; the search passes over all three and takes the script in c.
  EXPECT_EQ(find_on_path("tool", ":" + a + ":" + b + ":" + c + "/"), tmp / "c" / "tool");
  EXPECT_EQ(find_on_path("tool", a + ":" + b), std::nullopt);
  EXPECT_EQ(find_on_path("tool", std::string()), std::nullopt);
  // A name with a slash is taken as a path, so the empty list does not matter.
  EXPECT_EQ(find_on_path((tmp / "c" / "tool").string(), std::string()), tmp / "c" / "tool");
  EXPECT_TRUE(find_on_path("sh"));
}

TEST(Process, DetachedChildRunsOnItsOwn) {
  TempFolder tmp;
  auto marker = tmp / "marker";
  auto script = write_script(tmp / "touch.sh", "echo noise; touch '" + marker.string() + "'");
  ASSERT_TRUE(spawn_detached(script_command(script)));
  // The marker is the sign that the child ran; it is polled for up to 200 * 20 ms = 4 s.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(marker));

  Command missing;
  missing.program = "brightquay-no-such-tool";
  // Being detached does not hide a failed start from the caller.
  EXPECT_FALSE(spawn_detached(missing));
}

// Whatever we block or ignore (SIGPIPE, or SIGTERM and SIGINT here), every child
// starts with nothing blocked and nothing ignored, whichever way it is started:
// tar and openssl of the key backup stay stoppable by SIGTERM.
int child_signal_state_problems() {
  sigset_t blocked;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  Command command;
  command.program = "grep";
  // /proc/self is grep itself, so it prints the signal masks of the very child that was started.
  command.args = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  auto captured = run_capture(command);
  // The classic signals 1-31 only: glibc keeps two real-time signals of its own
  // that no program can reset, and the machine may start us with them ignored.
  auto clean = [](const std::string& status) {
    unsigned long long blocked = ~0ULL, ignored = ~0ULL;
    // Signal n is bit n - 1, so the mask keeps signals 1 to 31. A blocked SIGTERM (15) would show
    // as 0x4000 and fail; text without both lines fails because fewer than two fields are read.
    return std::sscanf(status.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored) == 2 &&
           (blocked & 0x7fffffffULL) == 0 && (ignored & 0x7fffffffULL) == 0;
  };
  // The result is made of bits: 1 if the run_capture child fails, 2 if the spawn_with_streams
  // child fails, 3 for both. A pipe that cannot be made gives 9.
  int failed = captured && clean(captured->out) ? 0 : 1;

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 9;
  // The parent's copy of the write end has to be closed after this, or the read loop would never
  // see the end of the pipe.
  auto pid = spawn_with_streams(command, {-1, pipe_fds[1], -1});
  ::close(pipe_fds[1]);
  std::string piped;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) piped.append(buffer, n);
  // Waiting comes after the pipe has been read to its end, so a child blocked on a full pipe could
  // not hang this.
  if (!pid || !wait_for_child(*pid).success() || !clean(piped)) failed |= 2;
  return failed;
}

TEST(Process, EveryChildStartsWithDefaultSignals) {
  // The blocked and ignored signals would stay with the whole test program, so the check runs in
  // the separate process of a death test, and its result travels as the exit code.
  EXPECT_EXIT(std::_Exit(child_signal_state_problems()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bq::platform
