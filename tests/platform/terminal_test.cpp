#include "platform/terminal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::platform {
namespace {

using bq::testing::ScopedEnv;
using bq::testing::TempFolder;

// The arguments a fake terminal was started with, once it has written them.
std::vector<std::string> recorded(const std::filesystem::path& file) {
  for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::vector<std::string> args;
  std::string text = bq::testing::read_file(file);
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1)
    args.push_back(text.substr(start, end - start));
  return args;
}

TEST(Terminal, RunsTheCommandUnchangedAndWaitsForEnter) {
  TempFolder tmp;
  for (const char* name : {"gnome-terminal", "xterm"})
    bq::testing::write_script(tmp / "bin" / name, "printf '%s\\0' \"$@\" > \"$0.args\"");
  // gnome-terminal is found after x-terminal-emulator, which is missing here.
  ScopedEnv path("PATH", (tmp / "bin").string());
  ScopedEnv terminal("TERMINAL", std::nullopt);
  const std::string command = "printf '%s|' \"it's\" 'a \"b\"' $((1+1))";
  ASSERT_TRUE(open_terminal_with(command));
  auto args = recorded(tmp / "bin/gnome-terminal.args");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "--");
  EXPECT_EQ(args[1], "bash");
  EXPECT_EQ(args[5], command);

  // What the window runs: the command, then a prompt that waits for Enter.
  Command window;
  window.program = "/bin/bash";
  window.args.assign(args.begin() + 2, args.end());
  window.input = "\n";
  auto ran = run_capture(window);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "it's|a \"b\"|2|\n");
  EXPECT_TRUE(ran->success());

  // $TERMINAL comes first, with the flag of the xterm family.
  ScopedEnv chosen("TERMINAL", (tmp / "bin/xterm").string());
  ASSERT_TRUE(open_terminal_with("true"));
  EXPECT_EQ(recorded(tmp / "bin/xterm.args").front(), "-e");
}

TEST(Terminal, NoTerminalIsAnError) {
  TempFolder tmp;
  std::filesystem::create_directories(tmp / "bin");
  ScopedEnv path("PATH", (tmp / "bin").string());
  ScopedEnv terminal("TERMINAL", "no-such-terminal");
  auto opened = open_terminal_with("true");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "No terminal program found — set TERMINAL or install xterm");
}

}  // namespace
}  // namespace bq::platform
