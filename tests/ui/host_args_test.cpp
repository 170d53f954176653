/*
 * Checks how command-line words become host options. A helper turns a list of strings into an
 * argc/argv pair for the parser; one test reads accepted values back, the other expects an error
 * with a message for each bad input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/host.hpp"

namespace {

bq::Result<bq::ui::HostOptions> parse(std::vector<std::string> args) {
  // Inserted before any pointer is taken, since a later insertion could move the strings and leave
  // argv dangling.
  args.insert(args.begin(), "brightquay");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  // argv ends in a null pointer, as in main, but argc does not count it: two arguments give argc 3
  // and four pointers.
  argv.push_back(nullptr);
  return bq::ui::parse_host_args(static_cast<int>(args.size()), argv.data());
}

TEST(HostArgs, ReadsEveryOption) {
  auto none = parse({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->headless);
  EXPECT_EQ(none->port, 0);
  EXPECT_FALSE(none->dialog_script);

  auto all = parse({"--port", "8123", "--headless", "--dialog-script", "/tmp/answers.txt"});
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_TRUE(all->headless);
  EXPECT_EQ(all->port, 8123);
  EXPECT_EQ(all->dialog_script, std::filesystem::path("/tmp/answers.txt"));

  auto top = parse({"--port", "65535"});
  ASSERT_TRUE(top);
  EXPECT_EQ(top->port, 65535);
}

TEST(HostArgs, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"--window"},
      {"headless"},
      {"--port"},
      {"--port", "abc"},
      {"--port", "0"},
      {"--port", "65536"},
      {"--port", "80x"},
      {"--port", "-1"},
      {"--port", ""},
      {"--dialog-script"},
      {"--dialog-script", ""},
  };
  for (const auto& args : cases) {
    auto result = parse(args);
    EXPECT_FALSE(result) << "accepted: " << args[0] << (args.size() > 1 ? " " + args[1] : "");
    if (!result) {
      EXPECT_FALSE(result.error().message.empty());
    }
  }
}

}  // namespace
