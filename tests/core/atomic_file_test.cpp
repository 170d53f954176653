#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "support/temp_folder.hpp"

namespace bq::core {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  static std::string contents(const fs::path& p) { return bq::testing::read_file(p); }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  bq::testing::TempFolder folder;
  fs::path dir = folder.path();
};

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
  const fs::path target = dir / "telemetry.json";
  ASSERT_TRUE(write_file_atomically(target, "a much longer first content"));
  ASSERT_TRUE(write_file_atomically(target, std::string("x\0y", 3)));
  EXPECT_EQ(contents(target), std::string("x\0y", 3));
  EXPECT_EQ(names(), std::vector<std::string>{"telemetry.json"});
}

TEST_F(AtomicFile, KeepsTheModeOfAnExistingFileOrMakesItOwnerOnly) {
  const fs::path script = dir / "build.sh";
  std::ofstream(script) << "old";
  ::chmod(script.c_str(), 0750);
  ASSERT_TRUE(write_file_atomically(script, "new"));
  EXPECT_EQ(mode_of(script), 0750u);

  const fs::path key = dir / "key.p8";
  ASSERT_TRUE(write_file_atomically(key, "secret", Permissions::owner_only));
  EXPECT_EQ(mode_of(key), 0600u);
  // A stale temporary file with loose permissions must not pass them on.
  const fs::path stale = dir / fmt::format(".key2.p8.{}.tmp", ::getpid());
  std::ofstream(stale) << "stale";
  ::chmod(stale.c_str(), 0666);
  ASSERT_TRUE(write_file_atomically(dir / "key2.p8", "secret", Permissions::owner_only));
  EXPECT_EQ(mode_of(dir / "key2.p8"), 0600u);
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(AtomicFile, FailureLeavesTargetAndFolderAsTheyWere) {
  // A missing folder: the system's words, nothing created.
  auto missing = write_file_atomically(dir / "gone" / "settings.json", "{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  // The rename fails (a non-empty folder stands at the target): the temporary goes.
  fs::create_directory(dir / "brightquay.json");
  std::ofstream(dir / "brightquay.json" / "inside") << "keep";
  auto blocked = write_file_atomically(dir / "brightquay.json", "{}");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().message.empty());
  EXPECT_EQ(names(), std::vector<std::string>{"brightquay.json"});
  EXPECT_EQ(contents(dir / "brightquay.json" / "inside"), "keep");
}

TEST_F(AtomicFile, WritesThroughASymbolicLink) {
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real" / "Dioxus.toml") << "old";
  fs::create_symlink("real/Dioxus.toml", dir / "Dioxus.toml");
  ASSERT_TRUE(write_file_atomically(dir / "Dioxus.toml", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "Dioxus.toml"));
  EXPECT_EQ(contents(dir / "real" / "Dioxus.toml"), "new");
}

TEST_F(AtomicFile, ReadFileGivesBytesOrTheSystemsWords) {
  std::ofstream(dir / "f", std::ios::binary) << std::string("a\0\xFF", 3);
  EXPECT_EQ(read_file(dir / "f").value(), std::string("a\0\xFF", 3));
  EXPECT_EQ(read_file(dir / "none").error().message, "No such file or directory");
  EXPECT_EQ(read_file(dir).error().message, "Is a directory");
}

TEST_F(AtomicFile, CopiesAnUnreadableFileAsideWithoutOverwritingEarlierCopies) {
  const fs::path file = dir / "brightquay.json";
  std::ofstream(file) << "{ broken";
  auto first = copy_aside_unreadable(file);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(std::regex_match(first->filename().string(),
                               std::regex(R"(brightquay\.json\.unreadable-\d{8}-\d{6})")))
      << *first;
  EXPECT_EQ(first->parent_path(), dir);
  EXPECT_EQ(contents(*first), "{ broken");
  EXPECT_EQ(contents(file), "{ broken");

  std::ofstream(file) << "{ broken again";
  auto second = copy_aside_unreadable(file);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(contents(*first), "{ broken");
  EXPECT_EQ(contents(*second), "{ broken again");

  EXPECT_FALSE(copy_aside_unreadable(dir / "missing.json"));
}

// In a folder the user may not write, a file they may write is still saved (in
// place); secrets and files they may not write are not. Root passes every
// permission check, so the child drops to an ordinary user first.
TEST_F(AtomicFile, AWritableFileInAFolderThatIsNotIsRewrittenInPlace) {
  EXPECT_EXIT(
      {
        const fs::path target = dir / "brightquay.json";
        std::ofstream(target) << "the old, longer content of the file";
        ::chmod(target.c_str(), 0666);
        std::ofstream(dir / "locked.json") << "locked";
        ::chmod((dir / "locked.json").c_str(), 0444);
        ::chmod(dir.c_str(), 0555);
        if (::geteuid() == 0 &&
            (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
          std::_Exit(3);
        int failed = 0;
        if (!write_file_atomically(target, "{\n  \"new\": 1\n}")) failed |= 1;
        if (contents(target) != "{\n  \"new\": 1\n}") failed |= 2;
        auto locked = write_file_atomically(dir / "locked.json", "x");
        if (locked || locked.error().message != "Permission denied") failed |= 4;
        if (write_file_atomically(target, "k", Permissions::owner_only)) failed |= 8;
        if (write_file_atomically(dir / "new.json", "{}")) failed |= 16;
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod(dir.c_str(), 0700);
  EXPECT_EQ(contents(dir / "brightquay.json"), "{\n  \"new\": 1\n}");
  EXPECT_EQ(names(), (std::vector<std::string>{"brightquay.json", "locked.json"}));
}

// Runs that died mid-save leave ".{name}.{pid}.tmp" behind; the next write beside
// them removes those of dead processes and nothing else.
TEST_F(AtomicFile, StaleTemporariesOfDeadRunsAreRemovedBeforeAWrite) {
  const std::string live = fmt::format(".brightquay.json.{}.tmp", ::getppid());
  for (const std::string name :
       {".brightquay.json.999999999.tmp", ".brightquay.json.4000000.tmp", live.c_str(),
        ".brightquay.json.12ab.tmp", ".settings.json.999999999.tmp", "brightquay.json.1.tmp"})
    std::ofstream(dir / name) << "partial";
  ASSERT_TRUE(write_file_atomically(dir / "brightquay.json", "{}"));
  std::vector<std::string> kept{live, ".brightquay.json.12ab.tmp", ".settings.json.999999999.tmp",
                                "brightquay.json", "brightquay.json.1.tmp"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names(), kept);
}

// Under a file-size limit the write fails with the system's words and leaves no
// partial temporary, as long as the signal the limit raises is ignored.
TEST_F(AtomicFile, AFileSizeLimitFailsTheWriteAndLeavesNoTemporary) {
  EXPECT_EXIT(
      {
        std::ofstream(dir / "brightquay.json") << "old";
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 100;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_file_atomically(dir / "brightquay.json", std::string(5000, 'x'));
        int failed = written ? 1 : (written.error().message == "File too large" ? 0 : 2);
        if (contents(dir / "brightquay.json") != "old") failed |= 4;
        if (names() != std::vector<std::string>{"brightquay.json"}) failed |= 8;
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

// Paths from a project may name anything: each hostile kind is refused before a
// byte of it is read, and the program carries on.
TEST_F(AtomicFile, ReadRegularFileRefusesWhatIsNoSmallRegularFile) {
  const fs::path zero = dir / "zero.p8";
  fs::create_symlink("/dev/zero", zero);
  const fs::path fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path sparse = dir / "sparse.json";
  std::ofstream(sparse).close();
  fs::resize_file(sparse, 10ULL * 1024 * 1024 * 1024);
  const fs::path folder_path = dir / "folder.p8";
  fs::create_directory(folder_path);
  const fs::path fine = dir / "fine.p8";
  std::ofstream(fine) << "key";

  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {{zero, "not a regular file"},
                        {fifo, "not a regular file"},
                        {sparse, "larger than 64 KiB (10737418240 bytes)"},
                        {folder_path, "is a folder"},
                        {dir / "missing.p8", "No such file or directory"}};
  for (const auto& c : cases) {
    auto read = read_regular_file(c.path, 64 * 1024);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().message, c.error) << c.path;
  }
  EXPECT_EQ(read_regular_file(fine, 64 * 1024).value(), "key");
}

// A run killed mid-write (here by the file-size limit's own signal) leaves its
// temporary behind: owner-only, whatever mode the target has, so a secret in it
// is never readable by others; the next open removes it.
TEST_F(AtomicFile, ATemporaryLeftByAKilledWriteIsOwnerOnly) {
  const fs::path target = dir / ".env";
  std::ofstream(target) << "A=1\n";
  ::chmod(target.c_str(), 0644);
  EXPECT_EXIT(
      {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 100;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)write_file_atomically(target, std::string(5000, 's'));
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGXFSZ), "");
  std::vector<std::string> left;
  for (const auto& name : names())
    if (is_temporary_name(name)) left.push_back(name);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(mode_of(dir / left.front()), 0600u);
  EXPECT_EQ(contents(target), "A=1\n");

  // Its process is gone, so the sweep of the folder removes it.
  remove_stale_temporaries_in(dir);
  EXPECT_EQ(names(), std::vector<std::string>{".env"});
}

// Opening a project sweeps its folder while a save of this very run may be
// writing its temporary on another thread: a temporary of a live process,
// this one included, is not stale.
TEST_F(AtomicFile, TheSweepLeavesTheTemporariesOfThisRun) {
  const std::string mine = fmt::format(".brightquay.json.{}.tmp", ::getpid());
  std::ofstream(dir / mine) << "half-written";
  std::ofstream(dir / ".brightquay.json.999999999.tmp") << "dead";
  remove_stale_temporaries_in(dir);
  EXPECT_EQ(names(), std::vector<std::string>{mine});
}

}  // namespace
}  // namespace bq::core
