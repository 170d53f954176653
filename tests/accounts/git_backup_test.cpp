#include "accounts/git_backup.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace bq::accounts {
namespace {

using bq::testing::git;
using bq::testing::git_init;
using bq::testing::shell_quoted;
using bq::testing::TempFolder;
using bq::testing::write_file;

void commit(const std::filesystem::path& repo, const std::string& file, const std::string& date) {
  write_file(repo / file, file);
  git(repo, "add " + shell_quoted(file));
  git(repo, "-c core.hooksPath=/dev/null commit -q -m " + shell_quoted(file) + " --date " +
                shell_quoted(date));
}

TEST(GitBackup, OutsideAnyRepositoryNothingBacksTheCodeUp) {
  TempFolder folder;
  auto status = probe_git_backup(folder.path());
  EXPECT_EQ(status, GitBackupStatus{});
  EXPECT_EQ(describe_git_backup(status), "Not a git repository — nothing backs this code up");
  EXPECT_EQ(describe_git_backup(probe_git_backup(folder / "missing")),
            "Not a git repository — nothing backs this code up");
}

TEST(GitBackup, FreshRepositoryHasNoRemoteNoUpstreamAndNoCommit) {
  TempFolder folder;
  git_init(folder.path());
  auto status = probe_git_backup(folder.path());
  EXPECT_TRUE(status.is_repo);
  EXPECT_FALSE(status.remote);
  EXPECT_FALSE(status.has_upstream);
  EXPECT_EQ(status.last_commit, "");
  EXPECT_EQ(describe_git_backup(status), "No remote — the code exists only on this Mac");
}

TEST(GitBackup, RemoteIsShownWithoutItsCredentials) {
  TempFolder folder;
  git_init(folder.path());
  git(folder.path(), "remote add origin https://ann:s3cret-token@example.com/acme/app.git");
  auto status = probe_git_backup(folder.path());
  EXPECT_EQ(status.remote, "https://example.com/acme/app.git");
  EXPECT_EQ(describe_git_backup(status),
            "https://example.com/acme/app.git · the branch has no upstream — it has never been "
            "pushed");

  EXPECT_EQ(without_user_info("ssh://git@example.com:22/x.git"), "ssh://example.com:22/x.git");
  EXPECT_EQ(without_user_info("git@github.com:acme/app.git"), "git@github.com:acme/app.git");
  EXPECT_EQ(without_user_info("https://example.com/a@b"), "https://example.com/a@b");
  EXPECT_EQ(without_user_info("upstream"), "upstream");
}

TEST(GitBackup, CountsUnpushedCommitsAndChangedFilesAgainstABareRemote) {
  TempFolder folder;
  auto remote = folder / "remote.git";
  auto repo = folder / "project";
  bq::testing::sh("git init -q --bare " + shell_quoted(remote.string()));
  git_init(repo);
  git(repo, "remote add origin " + shell_quoted(remote.string()));
  commit(repo, "a.txt", "2024-04-01T10:00:00Z");
  git(repo, "push -q -u origin main");

  auto pushed = probe_git_backup(repo);
  EXPECT_TRUE(pushed.has_upstream);
  EXPECT_EQ(pushed.ahead, 0u);
  EXPECT_EQ(
      describe_git_backup(pushed),
      remote.string() + " · everything committed is pushed · last commit " + pushed.last_commit);

  ::setenv("GIT_COMMITTER_DATE", "2024-05-01T12:00:00Z", 1);
  for (auto name : {"b.txt", "c.txt", "d.txt"}) commit(repo, name, "2024-05-01T12:00:00Z");
  ::unsetenv("GIT_COMMITTER_DATE");
  write_file(repo / "a.txt", "changed");
  write_file(repo / "new.txt", "untracked");

  auto status = probe_git_backup(repo);
  EXPECT_EQ(status.ahead, 3u);
  EXPECT_EQ(status.uncommitted, 2u);
  EXPECT_EQ(describe_git_backup(status),
            remote.string() +
                " · 3 commit(s) not pushed · 2 uncommitted file(s) · last commit 2024-05-01");

  // A sub-folder of the repository counts, with the whole work tree's changes.
  std::filesystem::create_directories(repo / "sub");
  EXPECT_EQ(probe_git_backup(repo / "sub"), status);
}

TEST(GitBackup, WithoutOriginTheFirstRemotesNameIsShown) {
  TempFolder folder;
  git_init(folder.path());
  git(folder.path(), "remote add upstream https://example.com/x.git");
  EXPECT_EQ(probe_git_backup(folder.path()).remote, "upstream");
}

}  // namespace
}  // namespace bq::accounts
