/*
 * Tests the marked block that sets JAVA_HOME in a shell's start-up file, and the check that asks a
 * login shell which Java it sees. A TerminalPlace pairs the real path of the file with the label
 * used in messages. Most tests write, switch, read or remove the block there and compare the file
 * byte for byte, since the user's own lines must survive. Those that start a login shell first
 * point HOME at a temporary folder.
 */
#include "doctor/terminal_java.hpp"

#include <gtest/gtest.h>

#include "doctor/java_fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::doctor {
namespace {

using bq::testing::read_file;
using bq::testing::TempFolder;
using bq::testing::write_file;

// home must stay declared before place, because members are initialised in that order and place
// builds its path from home. The .profile does not exist until a test writes it.
struct Profile {
  TempFolder home;
  TerminalPlace place{home / ".profile", "~/.profile"};
};

// The original text mixes CRLF and LF line endings, so rewriting the file with a single style
// would fail the comparisons below.
TEST(TerminalJava, TheBlockIsAddedSwitchedAndRemovedLeavingTheRestAsItWas) {
  Profile p;
  const std::string original =
      "# ~/.profile\r\nexport JAVA_HOME=/usr/lib/jvm/mine\nif [ -d \"$HOME/bin\" ] ; then\n"
      "  PATH=\"$HOME/bin:$PATH\"\nfi\n";
  write_file(p.place.profile, original);
  // The first value is the folder set by the block, here none. The second lists the user's own
  // JAVA_HOME lines, counted from 1.
  EXPECT_EQ(read_terminal_java_home(p.place), (TerminalJavaState{std::nullopt, {2}}));

  auto added = set_terminal_java_home(p.place, "/opt/jdk-21");
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(*added, "Added to ~/.profile — open a new terminal window to use it");
  auto with_block = read_file(p.place.profile);
  EXPECT_TRUE(with_block.starts_with(original));
  EXPECT_EQ(with_block.substr(original.size()),
            "# >>> Brightquay: Java for new terminals >>>\nexport JAVA_HOME='/opt/jdk-21'\n"
            "export PATH=\"$JAVA_HOME/bin:$PATH\"\n# <<< Brightquay: Java for new terminals <<<\n");
  EXPECT_EQ(read_terminal_java_home(p.place), (TerminalJavaState{"/opt/jdk-21", {2}}));

  // The user adds a line after the block; switching replaces the block where it is.
  write_file(p.place.profile, with_block + "alias ll='ls -l'\n");
  ASSERT_TRUE(set_terminal_java_home(p.place, "/opt/jdk-17"));
  // The old folder must be gone and the end marker must sit directly before the alias, which shows
  // that the block was replaced in place and not appended again.
  auto switched = read_file(p.place.profile);
  EXPECT_EQ(switched.find("jdk-21"), std::string::npos);
  EXPECT_TRUE(switched.ends_with("<<<\nalias ll='ls -l'\n"));
  EXPECT_EQ(read_terminal_java_home(p.place).home, "/opt/jdk-17");

  auto removed = remove_terminal_java_home(p.place);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, "Removed from ~/.profile — new terminal windows are back to before");
  EXPECT_EQ(read_file(p.place.profile), original + "alias ll='ls -l'\n");
  EXPECT_EQ(read_terminal_java_home(p.place), (TerminalJavaState{std::nullopt, {2}}));

  // Removing again changes nothing and says the same.
  auto again = remove_terminal_java_home(p.place);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *removed);
  EXPECT_EQ(read_file(p.place.profile), original + "alias ll='ls -l'\n");
}

TEST(TerminalJava, OnlyJavaHomeItselfIsTheUsersLine) {
  Profile p;
  write_file(
      p.place.profile,
      "MY_JAVA_HOME=/opt/other\nexport OLD_JAVA_HOME=/x\n# JAVA_HOME=/commented\n"
      "JAVA_HOME_LIST=a\n  declare -x JAVA_HOME=/opt/mine\nexport PATH=$JAVA_HOME/bin:$PATH\n"
      "JAVA_HOME=/opt/plain\n");
  EXPECT_EQ(read_terminal_java_home(p.place), (TerminalJavaState{std::nullopt, {5, 7}}));
}

// The profile sleeps for 30 s against a limit of 500 ms, which the message gives as 0.5 s. The
// time-out line stands alone, with no JAVA_HOME or java line that could be taken for a finding.
TEST(TerminalJava, AShellThatHangsIsATimeOutNotAMissingJava) {
  TempFolder home;
  bq::testing::EnvOverrides env;
  env.set("HOME", home.path().string());
  write_file(home / ".profile", "sleep 30\n");
  auto lines = test_terminal_java(std::nullopt, std::chrono::milliseconds(500));
  EXPECT_EQ(lines, (std::vector<TerminalCheckLine>{
                       {"Terminal",
                        "Your login shell did not finish within 0.5 s — the terminal "
                        "check timed out"}}));
}

// Removing from a file that does not exist succeeds and must not create it. The folder with a
// quote then tests the escaping both ways, through the reader and through a real bash.
TEST(TerminalJava, NoProfileYetAndAQuoteInTheHome) {
  Profile p;
  EXPECT_TRUE(remove_terminal_java_home(p.place));
  EXPECT_FALSE(std::filesystem::exists(p.place.profile));

  const std::string home = "/opt/it's java";
  ASSERT_TRUE(set_terminal_java_home(p.place, home));
  EXPECT_EQ(read_terminal_java_home(p.place).home, home);
  // The shell reads back exactly the folder.
  auto seen = bq::testing::sh("HOME=/nowhere bash -c '. " + p.place.profile.string() +
                              "; printf %s \"$JAVA_HOME\"'");
  // printf %s adds no line feed, so the two strings must match exactly.
  EXPECT_EQ(seen, home);

  // A line break would end the comment-free export line and could leave the rest as a command for
  // each new shell, so such a folder is refused.
  EXPECT_FALSE(set_terminal_java_home(p.place, "/opt/a\nrm -rf ~"));
}

// Writing has to go through the link to the file it points at; putting a new file in its place
// would cut the profile off from the user's dotfiles.
TEST(TerminalJava, ALinkedProfileStaysLinkedAndAStrayMarkerIsRefused) {
  Profile p;
  write_file(p.home / "dotfiles/profile", "umask 022\n");
  std::filesystem::create_symlink(p.home / "dotfiles/profile", p.place.profile);
  ASSERT_TRUE(set_terminal_java_home(p.place, "/opt/jdk"));
  EXPECT_TRUE(std::filesystem::is_symlink(p.place.profile));
  EXPECT_NE(read_file(p.home / "dotfiles/profile").find("/opt/jdk"), std::string::npos);

  // With only a start marker nobody can tell where the block ends, so both setting and removing
  // refuse and leave the text as it was.
  Profile broken;
  const std::string text = "a\n# >>> Brightquay: Java for new terminals >>>\nexport JAVA_HOME=/x\n";
  write_file(broken.place.profile, text);
  auto refused = set_terminal_java_home(broken.place, "/opt/jdk");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "~/.profile has only one of Brightquay's two marker lines — remove the other one by "
            "hand");
  EXPECT_FALSE(remove_terminal_java_home(broken.place));
  EXPECT_EQ(read_file(broken.place.profile), text);
}

// The last argument says whether a Gradle line is wanted. With false there is none; with true and
// no Gradle output the line says that Gradle did not report.
TEST(TerminalJava, CheckLinesFromWhatTheShellPrinted) {
  using Lines = std::vector<TerminalCheckLine>;
  EXPECT_EQ(detail::terminal_check_lines(
                "JAVA_HOME=/opt/jdk\nopenjdk version \"17.0.9\" 2023-10-17\n", std::nullopt, false),
            (Lines{{"JAVA_HOME", "/opt/jdk"}, {"java", "openjdk version \"17.0.9\" 2023-10-17"}}));
  EXPECT_EQ(detail::terminal_check_lines("JAVA_HOME=\nbash: line 1: java: command not found\n",
                                         std::nullopt, true),
            (Lines{{"JAVA_HOME", "not set"},
                   {"java", "not found on PATH"},
                   {"Gradle runs on",
                    "Gradle did not report — see if it can download its distribution"}}));
  // Only the last line matters here, as the java output is empty. The padding after "Launcher
  // JVM:" is dropped from the value.
  EXPECT_EQ(
      detail::terminal_check_lines(
          "", "Gradle 8.10.2\nKotlin: 1.9.24\nLauncher JVM:  17.0.9 (Eclipse Adoptium)\n", true)
          .back(),
      (TerminalCheckLine{"Gradle runs on", "17.0.9 (Eclipse Adoptium)"}));
}

// The JAVA_HOME set for the test process must not reach the shell's answer: first the block's
// folder is expected, and after its removal "not set".
TEST(TerminalJava, AFreshLoginShellIsAsked) {
  TempFolder home;
  bq::testing::fake_jdk(home / "jdk-21", "21.0.5");
  bq::testing::EnvOverrides env;
  env.set("HOME", home.path().string());
  env.set("JAVA_HOME", "/from/our/own/environment");
  // Must come after HOME is overridden, since the place is derived from it and the test goes on to
  // write there.
  auto place = default_terminal_place();
  EXPECT_EQ(place.profile, home / ".profile");
  ASSERT_TRUE(set_terminal_java_home(place, (home / "jdk-21").string()));

  auto lines = test_terminal_java(std::nullopt);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (TerminalCheckLine{"JAVA_HOME", (home / "jdk-21").string()}));
  EXPECT_EQ(lines[1].label, "java");
  EXPECT_TRUE(lines[1].value.starts_with("openjdk version \"21.0.5\"")) << lines[1].value;

  // Gradle is asked in the project's folder through its wrapper.
  auto app = home / "project/target/dx/app/release/android/app";
  // The script prints the JAVA_HOME it was given under the label "Daemon JVM", so the third line
  // shows that the wrapper ran with the block's Java.
  bq::testing::write_script(app / "gradlew", "echo 'Daemon JVM: '\"$JAVA_HOME\"");
  lines = test_terminal_java(app);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], (TerminalCheckLine{"Gradle runs on", (home / "jdk-21").string()}));

  ASSERT_TRUE(remove_terminal_java_home(place));
  lines = test_terminal_java(std::nullopt);
  EXPECT_EQ(lines[0], (TerminalCheckLine{"JAVA_HOME", "not set"}));
}

}  // namespace
}  // namespace bq::doctor
