/*
 * Lists and untracks secret files in real git repositories made in temporary folders. A test
 * commits files with track, calls the function, then reads the index back through tracked and
 * compares .gitignore and the files on disk. Untracking has two effects, first on .gitignore and
 * then on git's index, and the failure tests pin down what remains of each when one step cannot be
 * done.
 */
#include "accounts/tracked_secrets.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_folder.hpp"

namespace bq::accounts {
namespace {

using bq::testing::git;
using bq::testing::git_init;
using bq::testing::read_file;
using bq::testing::TempFolder;
using bq::testing::write_file;

// A repository that tracks the given files (each holding its own name).
void track(const std::filesystem::path& repo, const std::vector<std::string>& files) {
  git_init(repo);
  for (const auto& file : files) write_file(repo / file, file);
  git(repo, "add -A");
  git(repo, "commit -q -m files");
}

// Cuts the output of ls-files into names, one per line. For "a\nb\n" the first pass takes "a" and
// moves start to 2, the second takes "b" and moves it to 4, the size, which ends the loop. The
// last name needs its line feed too, so the output must arrive untrimmed.
std::vector<std::string> tracked(const std::filesystem::path& repo) {
  std::vector<std::string> files;
  auto text = git(repo, "ls-files");
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    files.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return files;
}

TEST(TrackedSecrets, ListsSecretFilesInGitsOrder) {
  TempFolder folder;
  // Endings such as .JKS and .P12 count in either case, while .ENV does not count as .env. The
  // example file, the .pem file and the source file must stay out of the list.
  track(folder.path(), {".env", "fastlane/.env", ".env.local", ".env.production", ".env.example",
                        ".ENV", "AuthKey_ABC.p8", "keys/upload.JKS", "cert.P12", "server.key",
                        "my.keystore", "debug.pem", "src/main.rs"});
  // JSON files are judged by content, not by name: this one is listed and package.json is not.
  write_file(folder / "play.json", R"({"type": "service_account", "private_key": "x"})");
  write_file(folder / "package.json", R"({"name": "app"})");
  // The length 17 covers 14 characters of text, two bytes that are not UTF-8 and the literal's
  // closing zero byte. The words private_key alone must not get the file listed.
  write_file(folder / "broken.json", std::string("\"private_key\" \xff\xfe", 17));
  git(folder.path(), "add -A");
  git(folder.path(), "commit -q -m json");

  // Git sorts paths by byte value, so the capital A of AuthKey_ABC.p8 comes before the small c of
  // cert.P12.
  EXPECT_EQ(list_tracked_secret_files(folder.path()),
            (std::vector<std::string>{".env", ".env.local", ".env.production", "AuthKey_ABC.p8",
                                      "cert.P12", "fastlane/.env", "keys/upload.JKS", "my.keystore",
                                      "play.json", "server.key"}));
}

TEST(TrackedSecrets, OutsideGitNothingIsListed) {
  TempFolder folder;
  write_file(folder / ".env", "A=1");
  EXPECT_TRUE(list_tracked_secret_files(folder.path()).empty());
}

TEST(TrackedSecrets, UntrackingKeepsTheFilesAndWritesTheGitignoreBlock) {
  struct Case {
    const char* name;
    std::optional<std::string> gitignore;  // before; nullopt: no file
    std::string expected;
  };
  const std::string marker = "# Secrets — never commit (added by Brightquay)";
  // The block starts with an empty line, and a missing final line feed is added first so that the
  // marker does not join the last entry. Lines are compared without surrounding blanks, and if
  // nothing is missing no marker is written either.
  const Case cases[] = {
      {"no gitignore", std::nullopt, "\n" + marker + "\n.env\nkeys/upload.jks\n"},
      {"no final line feed", "node_modules",
       "node_modules\n\n" + marker + "\n.env\nkeys/upload.jks\n"},
      {"already listed between blanks", "  .env  \nkeys/upload.jks\n",
       "  .env  \nkeys/upload.jks\n"},
      {"a pattern is not a listing", "/.env\n", "/.env\n\n" + marker + "\n.env\nkeys/upload.jks\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    track(folder.path(), {".env", "keys/upload.jks", "src/main.rs"});
    // Written after the commit, so .gitignore itself is not tracked and does not show up in the
    // list checked below.
    if (c.gitignore) write_file(folder / ".gitignore", *c.gitignore);

    auto result = untrack_secret_files(folder.path(), {".env", "keys/upload.jks"});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_file(folder / ".gitignore"), c.expected);
    // Only the index changes: the secrets leave it at once, without a commit, and the checks below
    // find them still on disk.
    EXPECT_EQ(tracked(folder.path()), (std::vector<std::string>{"src/main.rs"}));
    EXPECT_TRUE(std::filesystem::exists(folder / ".env"));
    EXPECT_TRUE(std::filesystem::exists(folder / "keys/upload.jks"));
    EXPECT_TRUE(list_tracked_secret_files(folder.path()).empty());
  }
}

// One name that no .gitignore line can hold is reported; the others are still
// untracked and listed.
TEST(TrackedSecrets, ANameWithALineBreakDoesNotBlockTheOthers) {
  TempFolder folder;
  track(folder.path(), {"a.p8", "bad\nname.key", "b.jks"});
  // The bad name stands in the middle, so stopping at it would leave b.jks tracked and unlisted.
  auto result = untrack_secret_files(folder.path(), {"a.p8", "bad\nname.key", "b.jks"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Cannot list \"bad\nname.key\" in .gitignore: its name holds a line break");
  EXPECT_EQ(read_file(folder / ".gitignore"),
            "\n# Secrets — never commit (added by Brightquay)\na.p8\nb.jks\n");
  // The name is still tracked. Git prints it in quotes with the line break as a backslash and an
  // n, so it stays on one line of output.
  EXPECT_EQ(tracked(folder.path()), (std::vector<std::string>{"\"bad\\nname.key\""}));
}

TEST(TrackedSecrets, NamesAreTakenLiterallyNotAsPatterns) {
  TempFolder folder;
  // As a pattern, the first name would also match AuthKey_A.p8, which must stay tracked.
  track(folder.path(), {"*.p8", "AuthKey_A.p8", "#notes.key"});
  ASSERT_TRUE(untrack_secret_files(folder.path(), {"*.p8", "#notes.key"}));
  EXPECT_EQ(tracked(folder.path()), (std::vector<std::string>{"AuthKey_A.p8"}));
  // The backslashes keep the entries literal: a bare * would ignore all .p8 files, and a leading #
  // would turn the line into a comment.
  EXPECT_EQ(read_file(folder / ".gitignore"),
            "\n# Secrets — never commit (added by Brightquay)\n\\*.p8\n\\#notes.key\n");
  // Written entries count as listed the next time.
  (void)untrack_secret_files(folder.path(), {"*.p8"});  // git has nothing left to remove
  EXPECT_EQ(read_file(folder / ".gitignore"),
            "\n# Secrets — never commit (added by Brightquay)\n\\*.p8\n\\#notes.key\n");
}

TEST(TrackedSecrets, GitFailureIsReportedAfterTheGitignoreIsWritten) {
  TempFolder folder;
  // The folder was never made a repository, so the git step fails, but the entry is already in
  // .gitignore by then.
  auto result = untrack_secret_files(folder.path(), {".env"});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("not a git repository"), std::string::npos)
      << result.error().message;
  EXPECT_EQ(read_file(folder / ".gitignore"),
            "\n# Secrets — never commit (added by Brightquay)\n.env\n");
}

// The user's .gitignore is never replaced by the block alone.
TEST(TrackedSecrets, AGitignoreThatCannotBeReadIsLeftAlone) {
  TempFolder folder;
  write_file(folder / ".gitignore", "node_modules\n");
  std::filesystem::permissions(folder / ".gitignore", std::filesystem::perms::none);
  // The child below runs under another user ID and must be able to enter and write to this folder,
  // so that only the file's own mode can cause the error.
  std::filesystem::permissions(folder.path(), std::filesystem::perms::all);

  auto untrack = [&] { return untrack_secret_files(folder.path(), {".env"}); };
  if (::geteuid() != 0) {
    auto result = untrack();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Permission denied");
  } else {
    // Root reads every file, so the call runs as an ordinary user in a child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, since a process that has given up root may no longer change it. Exit
      // code 3 is kept for a failed switch, which the parent turns into a skip. Leaving by _exit
      // runs no destructors, so the child does not delete the folder that the parent still uses.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      auto result = untrack();
      ::_exit(!result && result.error().message == "Permission denied" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become an ordinary user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // An ordinary user needs the read bit back to compare the content.
  std::filesystem::permissions(folder / ".gitignore", std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(read_file(folder / ".gitignore"), "node_modules\n");
}

}  // namespace
}  // namespace bq::accounts
