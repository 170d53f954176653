/*
 * Checks how the external build tools are found: the cargo folder put on PATH, the dx and bash
 * programs, the Android SDK and its newest version folder, plus the line that describes a built
 * file. The lookups read environment variables and the disk, so the tests set the variables
 * through scoped objects and build small trees in a temporary folder. Objects declared first
 * outlive the later ones, which keeps the folder in place while variables point into it. The PATH
 * test also swaps the default logger to read back what was logged.
 */
#include "toolchain/tool_paths.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

namespace bq::toolchain {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names are relative to the temporary folder. str() only builds the path, which lets a test point
// a variable at something that does not exist, while folder() and file() create it.
class ToolFolder : public bq::testing::TempFolder {
 public:
  std::string str(const std::string& name) const { return (path() / name).string(); }
  fs::path folder(const std::string& name) const {
    fs::create_directories(path() / name);
    return path() / name;
  }
  fs::path file(const std::string& name) const {
    auto file = path() / name;
    bq::testing::write_file(file, "x");
    return file;
  }
};

using Env = bq::testing::ScopedEnv;

// Returns a marker for a missing PATH, so that the cases can tell it from one that is set but
// empty.
std::string path_now() {
  const char* path = std::getenv("PATH");
  return path ? path : "<unset>";
}

TEST(ToolPaths, CargoBinGoesFirstAndPathIsCleaned) {
  // Its 16 places must exceed the number of logged lines, since a full buffer stops growing and
  // the size comparison below would then miss new ones. The table logs six.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("brightquay", sink));
  spdlog::set_level(spdlog::level::info);

  ToolFolder t;
  auto bin = t.folder("cargo/bin").string();
  t.folder("no-bin-cargo");
  // This home is never created, so with CARGO_HOME unset there is no cargo folder to add and the
  // cleaning can be seen alone.
  Env home("HOME", t.str("home"));
  Env cargo("CARGO_HOME", std::nullopt);
  Env path("PATH", std::nullopt);
  // Cleaning and adding show in one result: "/a:/b:bin:/c" becomes "bin:/a:/b:/c", the cargo
  // folder moving from third place to the front. With that folder already first and nothing to
  // clean, PATH stays as it is and nothing is logged.
  struct Case {
    std::optional<std::string> cargo_home;
    std::optional<std::string> path;
    std::string want;  // "<unset>" when PATH must stay unset
    bool logged;
  } cases[] = {
      // duplicates in their different spellings and empty entries go, the first keeps its place
      {std::nullopt, "/a::/b:/a/:/b/./://b", "/a:/b", true},
      {t.str("cargo"), "/a:/b:" + bin + ":/c", bin + ":/a:/b:/c", true},
      {t.str("cargo"), bin + ":/a:/b", bin + ":/a:/b", false},
      {t.str("cargo"), bin + "/:/a:", bin + ":/a", true},
      {t.str("no-bin-cargo"), "/a:/a", "/a", true},
      {t.str("cargo"), std::nullopt, bin, true},
      {std::nullopt, std::nullopt, "<unset>", false},
      {std::nullopt, "/A:/a", "/A:/a", false},  // letter case counts
      {std::nullopt, "a/b:/a/b:./a/b", "a/b:/a/b", true},
      // a cargo folder whose name holds the separator cannot be joined: PATH stays
      {t.str("odd:cargo"), "/a:/a", "/a:/a", false},
  };
  // The folder does exist, so it is the colon in its name that keeps it off PATH, not a missing
  // bin.
  fs::create_directories(t / "odd:cargo" / "bin");
  for (const auto& c : cases) {
    cargo.set(c.cargo_home);
    path.set(c.path);
    auto before = sink->last_raw(16).size();
    put_cargo_bin_on_path();
    EXPECT_EQ(path_now(), c.want) << c.path.value_or("<unset>");
    auto logs = sink->last_raw(16);
    EXPECT_EQ(logs.size() > before, c.logged) << c.path.value_or("<unset>");
    if (c.logged && !logs.empty()) {
      const auto& last = logs.back();
      EXPECT_EQ(std::string(last.payload.data(), last.payload.size()), "PATH for tools: " + c.want);
      EXPECT_EQ(std::string(last.logger_name.data(), last.logger_name.size()),
                "brightquay::toolpath");
      EXPECT_EQ(logs.back().level, spdlog::level::info);
    }
  }
  // The registry would otherwise keep this logger, still writing to the ring buffer, for later
  // tests in the same process.
  spdlog::drop("brightquay::toolpath");
  spdlog::set_default_logger(previous);
}

TEST(ToolPaths, FindDxPrefersTheCargoBinFolder) {
  ToolFolder t;
  Env home("HOME", t.str("home"));
  Env cargo("CARGO_HOME", std::nullopt);
  // The bare name, without a folder, is the answer when the cargo folder has no such program.
  EXPECT_EQ(find_dx(), fs::path("dx"));
  t.folder("home/.cargo/bin/dx");  // a folder named dx is not the program
  EXPECT_EQ(find_dx(), fs::path("dx"));
  fs::remove(t / "home/.cargo/bin/dx");
  t.file("home/.cargo/bin/dx");
  EXPECT_EQ(find_dx(), t / "home/.cargo/bin/dx");
  cargo.set(t.str("cargo"));
  // CARGO_HOME replaces the folder under home rather than adding to it: the dx file there still
  // exists but is no longer considered.
  EXPECT_EQ(find_dx(), fs::path("dx"));
  t.file("cargo/bin/dx");
  EXPECT_EQ(find_dx(), t / "cargo/bin/dx");
  EXPECT_EQ(cargo_bin_dir(), t / "cargo/bin");
}

TEST(ToolPaths, BashComesFromPathElseBinBash) {
  ToolFolder t;
  // Made executable right after, so that a search for programs can accept it.
  auto bash = t.file("bin/bash");
  ::chmod(bash.c_str(), 0755);
  Env path("PATH", t.str("bin"));
  EXPECT_EQ(find_git_bash(), bash);
  // No such folder is created, so the search finds nothing and the fixed path is returned.
  path.set(t.str("empty"));
  EXPECT_EQ(find_git_bash(), fs::path("/bin/bash"));
}

TEST(ToolPaths, AndroidSdkFromTheEnvironmentElseUnderHome) {
  Env home("HOME", "/home/tester");
  // ANDROID_HOME wins when both are set, ANDROID_SDK_ROOT comes next, and the folder under home is
  // named without having to exist.
  struct Case {
    std::optional<std::string> android_home, sdk_root;
    std::string want;
  } cases[] = {
      {"/sdk/home", "/sdk/root", "/sdk/home"},
      {"", "/sdk/root", "/sdk/root"},
      {std::nullopt, "/sdk/root", "/sdk/root"},
      {"", "", "/home/tester/Android/Sdk"},
      {std::nullopt, std::nullopt, "/home/tester/Android/Sdk"},
  };
  for (const auto& c : cases) {
    Env a("ANDROID_HOME", c.android_home);
    Env r("ANDROID_SDK_ROOT", c.sdk_root);
    EXPECT_EQ(android_sdk_dir(), fs::path(c.want));
  }
}

TEST(ToolPaths, NewestVersionDirOrdersVersionLikeNames) {
  // Parts are compared as numbers, so 26.1.10 beats 26.1.9 and 10.0 beats 9.9. When the shared
  // parts are equal the longer name wins, which puts "34.0.0-rc1" above "34.0.0". Files and names
  // without a version, such as "tmp", are passed over.
  struct Case {
    std::vector<std::string> folders, files;
    std::optional<std::string> want;
  } cases[] = {
      {{"34.0.0", "35.0.0-rc1", "tmp"}, {}, "35.0.0-rc1"},
      {{"tmp"}, {}, std::nullopt},
      {{"34.0.0"}, {"36.0.0"}, "34.0.0"},
      {{"25.2.9", "26.1.10", "26.1.9"}, {}, "26.1.10"},
      {{"9.9", "10.0"}, {}, "10.0"},
      {{"34", "34.0.0", "34.0.0-rc1"}, {}, "34.0.0-rc1"},
      {{"34.0.0", "34"}, {}, "34.0.0"},
      {{"1.99999999999999999999999", "1.5"}, {}, "1.5"},  // an overflowing part counts as 0
      {{"1.+2", "1.1"}, {}, "1.+2"},
      {{}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new tree per case, or folders from an earlier one would compete for newest.
    ToolFolder t;
    auto root = t.folder("build-tools");
    for (const auto& name : c.folders) t.folder("build-tools/" + name);
    for (const auto& name : c.files) t.file("build-tools/" + name);
    auto got = newest_version_dir(root);
    if (c.want)
      EXPECT_EQ(got, root / *c.want);
    else
      EXPECT_EQ(got, std::nullopt);
  }
  // A missing folder gives no result rather than an exception.
  EXPECT_EQ(newest_version_dir("/nonexistent/build-tools"), std::nullopt);
}

TEST(ToolPaths, DescribeArtifactGivesNameSizeAndAge) {
  // Taken once, while describe_artifact is given no current time and must read the clock later.
  // The case of 59 min 59 s therefore has one second to spare before it turns into an hour.
  auto now = fs::file_time_type::clock::now();
  // Sizes are divided by 1048576 and rounded to one decimal: 1572864 gives 1.5, and 1000000 gives
  // 0.95, shown as 1.0. Ages are cut to whole units, so 90 minutes are 1 h and 77 hours 3 days. A
  // time in the future reads as just now.
  struct Case {
    std::uint64_t size;
    fs::file_time_type::duration age;
    std::string want;
  } cases[] = {
      {1572864, 90min, "app_release.aab · 1.5 MB · 1 h ago"},
      {0, 10s, "app_release.aab · 0.0 MB · just now"},
      {1048576, -5min, "app_release.aab · 1.0 MB · just now"},
      {52428800, 59min + 59s, "app_release.aab · 50.0 MB · 59 min ago"},
      {1000000, 24h, "app_release.aab · 1.0 MB · 1 days ago"},
      {1000000, 24h * 3 + 5h, "app_release.aab · 1.0 MB · 3 days ago"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_artifact("/p/app_release.aab", c.size, now - c.age), c.want);
  EXPECT_EQ(artifact_file_name("/p/app-debug.apk"), "app-debug.apk");
  // The root has no last component, so the name is empty.
  EXPECT_EQ(artifact_file_name("/"), "");
}

}  // namespace
}  // namespace bq::toolchain
