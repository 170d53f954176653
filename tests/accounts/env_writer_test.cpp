#include "accounts/env_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "project/env_files.hpp"
#include "support/temp_folder.hpp"

namespace bq::accounts {
namespace {

using bq::testing::read_file;
using bq::testing::TempFolder;
using bq::testing::write_file;

unsigned mode_of(const std::filesystem::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(EnvWriter, SetsOneLineAndLeavesTheRestByteForByte) {
  struct Case {
    const char* name;
    std::string before, key, value, after;
  };
  const Case cases[] = {
      {"empty text", "", "A", "1", "A=1\n"},
      {"no final line break", "X=0", "A", "1", "X=0\nA=1\n"},
      {"replaced in place", "X=0\nA=old\nY=2\n", "A", "1", "X=0\nA=1\nY=2\n"},
      {"export and spacing go with the old line", "  export A = 1\n", "A", "2", "A=2\n"},
      {"three spaces after export", "export   A=1\n", "A", "2", "A=2\n"},
      {"comment stays, value appended", "# A=1\n", "A", "2", "# A=1\nA=2\n"},
      {"the last of two, which readers take", "A=1\nA=1\n", "A", "2", "A=1\nA=2\n"},
      {"comments and blank lines kept", "# keys\n\nB=x\n\n", "A", "1", "# keys\n\nB=x\n\nA=1\n"},
      {"key case matters", "a=1\n", "A", "2", "a=1\nA=2\n"},
      {"CRLF lines keep their endings", "X=0\r\nA=1\r\n# c\r\n", "A", "2", "X=0\r\nA=2\r\n# c\r\n"},
      {"CRLF file gets a CRLF line", "X=0\r\n", "A", "2", "X=0\r\nA=2\r\n"},
      {"empty value", "", "A", "", "A=\n"},
      {"space is quoted", "", "P", "/my keys/k.p8", "P='/my keys/k.p8'\n"},
      {"hash is quoted", "", "A", "a#b", "A='a#b'\n"},
      {"tab is quoted", "", "A", "a\tb", "A='a\tb'\n"},
      {"no-break space is quoted", "", "A", "a\u00a0b", "A='a\u00a0b'\n"},
      {"quotes and backslash as they are", "", "A", "say \"hi\\\"", "A='say \"hi\\\"'\n"},
      {"a single quote needs double quotes", "", "A", "it's $5\\", "A=\"it's \\$5\\\\\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(set_env_line(c.before, c.key, c.value), c.after) << c.name;
}

// What the writer writes, the reader gives back, whatever the value holds.
TEST(EnvWriter, EveryAcceptedValueReadsBackAsWritten) {
  const std::string values[] = {"",
                                "plain",
                                " leading and trailing ",
                                "a # not a comment",
                                "#at start",
                                "key=value=more",
                                "\"double\"",
                                "'single'",
                                "both ' and \"",
                                "back\\slash\\",
                                "\\n is not a line break",
                                "it's a \\n too",
                                "$HOME and ${PATH} stay",
                                "`cmd`",
                                "caf\u00e9 \u65e5\u672c \U0001F600",
                                "export X=1",
                                "\t tab"};
  for (const auto& value : values) {
    auto text = set_env_line("", "KEY", value);
    auto read = bq::parse_env_text(text);
    EXPECT_EQ(read["KEY"], value) << text;
    // A second write over it changes that line and reads back too.
    auto again = bq::parse_env_text(set_env_line(text + "OTHER=1\n", "KEY", value + "x"));
    EXPECT_EQ(again["KEY"], value + "x") << text;
    EXPECT_EQ(again["OTHER"], "1");
  }
}

// The dotenv forms fastlane reads, as the one reader takes them.
TEST(EnvReader, ReadsTheFormsFastlaneReads) {
  auto env = bq::parse_env_text(
      "# comment\n"
      "export KEY_ID=ABC123\n"
      "export\tTABBED=1\n"
      "exported=no prefix\n"
      "  SPACED = value with spaces  \n"
      "COMMENTED=bare # trailing comment\n"
      "HASHED=a#b\n"
      "SINGLE='a \"b\" \\n # c'\n"
      "DOUBLE=\"line\\nbreak \\\"q\\\" \\\\ end\" # comment\n"
      "TWICE=first\n"
      "TWICE=second\n"
      "NO_EQUALS\n"
      "=no name\n");
  const bq::EnvMap expected{{"KEY_ID", "ABC123"},
                            {"TABBED", "1"},
                            {"exported", "no prefix"},
                            {"SPACED", "value with spaces"},
                            {"COMMENTED", "bare"},
                            {"HASHED", "a#b"},
                            {"SINGLE", "a \"b\" \\n # c"},
                            {"DOUBLE", "line\nbreak \"q\" \\ end"},
                            {"TWICE", "second"}};
  EXPECT_EQ(env, expected);
}

TEST(EnvWriter, NewFilesAreCreatedPrivateAndGitignored) {
  TempFolder project;
  auto saved = set_env_values(project.path(), {{"A", "1"}});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(read_file(project / ".env"), "A=1\n");
  EXPECT_EQ(mode_of(project / ".env"), 0600u);
  EXPECT_EQ(read_file(project / ".gitignore"), ".env\n..env.*.tmp\n");
  EXPECT_FALSE(std::filesystem::exists(project / "fastlane"));
}

TEST(EnvWriter, ExistingFileKeepsItsMode) {
  TempFolder project;
  write_file(project / ".env", "X=0\n");
  ::chmod((project / ".env").c_str(), 0640);
  ASSERT_TRUE(set_env_values(project.path(), {{"A", "1"}}));
  EXPECT_EQ(mode_of(project / ".env"), 0640u);
}

TEST(EnvWriter, KeysTheFastlaneFileDefinesChangeThere) {
  TempFolder project;
  write_file(project / ".env", "B=old\n");
  write_file(project / "fastlane/.env", "# A=commented\nB=fast\n");
  ASSERT_TRUE(set_env_values(project.path(), {{"A", "1"}, {"B", "2"}, {"C", "3"}}));
  EXPECT_EQ(read_file(project / ".env"), "B=old\nA=1\nC=3\n");
  EXPECT_EQ(read_file(project / "fastlane/.env"), "# A=commented\nB=2\n");
}

TEST(EnvWriter, RefusedValuesWriteNothing) {
  TempFolder project;
  write_file(project / ".env", "A=1\n");
  for (const std::string& value :
       {std::string("a\nB=evil"), std::string("a\rb"), std::string("a\0b", 3)}) {
    auto result = set_env_values(project.path(), {{"OK", "fine"}, {"A", value}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "The value for A holds a line break or a NUL character, which an env file cannot "
              "keep");
  }
  EXPECT_EQ(read_file(project / ".env"), "A=1\n");
  EXPECT_FALSE(std::filesystem::exists(project / ".gitignore"));
}

TEST(EnvWriter, UnreadableEnvFileIsNotReplaced) {
  TempFolder project;
  write_file(project / ".env", "A=\xff\xfe\n");
  auto result = set_env_values(project.path(), {{"A", "1"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            (project / ".env").string() + ": not UTF-8 text, so it was left as it is");
  EXPECT_EQ(read_file(project / ".env"), "A=\xff\xfe\n");
}

TEST(EnvWriter, WriteFailureNamesTheFile) {
  TempFolder project;
  std::filesystem::create_directory(project / ".env");  // a folder cannot be replaced by a file
  auto result = set_env_values(project.path(), {{"A", "1"}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with((project / ".env").string() + ": "))
      << result.error().message;
}

// The two files of one save appear together: when the second cannot be written,
// the first is not replaced either and no temporary stays.
TEST(EnvWriter, BothFilesOrNeither) {
  TempFolder project;
  write_file(project / ".env", "A=old\n");
  write_file(project / "fastlane/.env", "B=old\n");
  std::filesystem::create_directories(
      project / "fastlane" / (std::string("..env.") + std::to_string(::getpid()) + ".tmp") /
      "blocker");
  auto result = set_env_values(project.path(), {{"A", "new"}, {"B", "new"}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with((project / "fastlane/.env").string() + ": "))
      << result.error().message;
  EXPECT_EQ(read_file(project / ".env"), "A=old\n");
  EXPECT_EQ(read_file(project / "fastlane/.env"), "B=old\n");
  EXPECT_FALSE(std::filesystem::exists(
      project / (std::string("..env.") + std::to_string(::getpid()) + ".tmp")));
}

TEST(EnvWriter, GitignoreGetsEnvUnlessALineCoversIt) {
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {".env\n", ".env\n..env.*.tmp\n"},
      {"  /.env  \n", "  /.env  \n..env.*.tmp\n"},
      {"*.env\n", "*.env\n..env.*.tmp\n"},
      {".env*\n", ".env*\n..env.*.tmp\n"},
      {"**/.env\n", "**/.env\n..env.*.tmp\n"},
      {".env.local\n", ".env.local\n.env\n..env.*.tmp\n"},
      {"!.env\n", "!.env\n.env\n..env.*.tmp\n"},
      {".env # keys\n", ".env # keys\n.env\n..env.*.tmp\n"},
      {"target", "target\n.env\n..env.*.tmp\n"},
      {".env\n*.tmp\n", ".env\n*.tmp\n"},
  };
  for (const auto& c : cases) {
    TempFolder project;
    write_file(project / ".gitignore", c.before);
    ASSERT_TRUE(set_env_values(project.path(), {{"A", "1"}}));
    EXPECT_EQ(read_file(project / ".gitignore"), c.after) << c.before;
  }
}

}  // namespace
}  // namespace bq::accounts
