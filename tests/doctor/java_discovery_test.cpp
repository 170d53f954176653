/*
 * Checks how installed JDKs are found, from reading one version text up to a scan of the whole
 * machine. Most discovery tests build fake JDKs in temporary folders and pass these as
 * JavaScanRoots, or name them in environment variables for scan_java_installs, which keeps its
 * result for the process until forget_java_scan is called. A change on disk or in the environment
 * therefore needs a forget before the next scan can show it. The last test covers the helpers that
 * run a tool and capture its output.
 */
#include "doctor/java_discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "doctor/java_fixtures.hpp"
#include "doctor/report_command.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::doctor {
namespace {

using bq::testing::fake_jdk;
using bq::testing::TempFolder;
using bq::testing::write_script;

TEST(JavaVersion, ReadsTheQuotedVersionOfTheFirstVersionLine) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::uint32_t>> expected;
  };
  // For the old 1.x scheme the second number is the major, so 1.8.0_392 gives 8, while a bare 1 or
  // 1.x has no usable second number. A missing closing quote is tolerated, and the version then
  // ends before the line break. 99999999999 is rejected because it does not fit in 32 bits.
  const Case cases[] = {
      {"Picked up _JAVA_OPTIONS\nopenjdk version \"21.0.5\" 2024-10-15\n", {{"21.0.5", 21}}},
      {"java version \"1.8.0_392\"\n", {{"1.8.0_392", 8}}},
      {"openjdk version \"25-ea\" 2025-09-16\n", {{"25-ea", 25}}},
      {"openjdk version \"21+35\"\n", {{"21+35", 21}}},
      {"openjdk version \"17\r\n", {{"17", 17}}},
      {"openjdk version \"1\"\n", std::nullopt},
      {"openjdk version \"1.x\"\n", std::nullopt},
      {"openjdk version \"99999999999\"\n", std::nullopt},
      {"openjdk version \"\"\n", std::nullopt},
      {"openjdk version 21\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_java_version(c.text), c.expected) << c.text;
}

// None of these paths has to exist: extra slashes and a final dot are ignored, while letter case
// and whole folder names count, so jdk-2 is not taken as a match for jdk-21.
TEST(JavaVersion, HomesCompareByComponents) {
  EXPECT_TRUE(same_java_home("/opt/jdk-21/", "/opt/jdk-21"));
  EXPECT_TRUE(same_java_home("/opt//jdk-21/.", "/opt/jdk-21"));
  EXPECT_FALSE(same_java_home("/opt/JDK-21", "/opt/jdk-21"));
  EXPECT_FALSE(same_java_home("/opt/jdk-21", "/opt/jdk-2"));
}

TEST(JavaDiscovery, FindsLabelsAndOrdersEveryPlace) {
  TempFolder home, jvm, studio;
  fake_jdk(home / ".sdkman/candidates/java/21.0.5-tem", "21.0.5");
  // The link leads to the JDK just made, so it must not add a second entry.
  std::filesystem::create_directory_symlink(home / ".sdkman/candidates/java/21.0.5-tem",
                                            home / ".sdkman/candidates/java/current");
  fake_jdk(home / ".asdf/installs/java/temurin-17", "17.0.9");
  fake_jdk(studio / "jbr", "21.0.3");
  fake_jdk(jvm / "jdk-24", "24.0.1");
  fake_jdk(jvm / "jdk-21", "21.0.5");
  // A folder without keytool is not listed, and neither is the silent one below, which has both
  // programs but prints no version.
  fake_jdk(jvm / "jre-only", "21.0.5", /*keytool=*/false);
  bq::testing::write_script(jvm / "silent/bin/java", "exit 0");
  bq::testing::write_script(jvm / "silent/bin/keytool", "exit 0");
  fake_jdk(home / ".jdks/corretto-11", "11.0.21");

  JavaScanRoots roots;
  roots.java_home = (jvm / "jdk-21").string() + "/";  // the same JDK as an installed one
  roots.home = home.path();
  roots.studio_homes = {studio.path(), home / "no-studio"};
  roots.system_dirs = {jvm.path(), home / ".jdks"};
  auto found = discover_java_installs(roots);

  struct Row {
    std::filesystem::path home;
    std::string version, source;
    std::uint32_t major;
  };
  // Higher majors come first. Among the three with major 21 the full version does not decide:
  // Android Studio's 21.0.3 stands before the two 21.0.5 entries. The jdk-21 folder is reached
  // both through java_home and through system_dirs, and is listed once, as JAVA_HOME.
  const Row expected[] = {
      {jvm / "jdk-24", "24.0.1", "Installed", 24},
      {studio / "jbr", "21.0.3", "Android Studio", 21},
      {jvm / "jdk-21", "21.0.5", "JAVA_HOME", 21},
      {home / ".sdkman/candidates/java/21.0.5-tem", "21.0.5", "SDKMAN", 21},
      {home / ".asdf/installs/java/temurin-17", "17.0.9", "asdf", 17},
      {home / ".jdks/corretto-11", "11.0.21", "Installed", 11},
  };
  ASSERT_EQ(found.size(), std::size(expected));
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_TRUE(same_java_home(found[i].home, expected[i].home)) << found[i].home;
    EXPECT_EQ(found[i].version_text, expected[i].version) << i;
    EXPECT_EQ(found[i].source, expected[i].source) << i;
    EXPECT_EQ(found[i].major, expected[i].major) << i;
  }
}

TEST(JavaDiscovery, FindsTheSystemsOpenJdk) {
  const std::filesystem::path debian = "/usr/lib/jvm/java-17-openjdk-amd64";
  if (!std::filesystem::exists(debian / "bin/keytool")) GTEST_SKIP() << "no Debian JDK here";
  JavaScanRoots roots;
  roots.system_dirs = {"/usr/lib/jvm"};
  auto found = discover_java_installs(roots);
  // Debian's alias java-1.17.0-openjdk-amd64 is the same folder: listed once, by its real name.
  auto seventeen = std::ranges::count_if(found, [](auto& j) { return j.major == 17; });
  EXPECT_EQ(seventeen, 1);
  auto java = find_java_by_home(found, debian);
  ASSERT_TRUE(java);
  EXPECT_EQ(java->source, "Installed");
  EXPECT_TRUE(java->version_text.starts_with("17.")) << java->version_text;
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].major, found[i].major);
}

TEST(JavaDiscovery, TheScanIsKeptUntilForgotten) {
  TempFolder home, jvm;
  bq::testing::EnvOverrides env;
  env.set("HOME", home.path().string());
  env.unset("JAVA_HOME");
  env.set("BRIGHTQUAY_JAVA_DIRS", jvm.path().string());
  env.set("BRIGHTQUAY_STUDIO_DIRS", "");
  forget_java_scan();
  fake_jdk(jvm / "jdk-17", "17.0.2");
  ASSERT_EQ(scan_java_installs().size(), 1u);

  fake_jdk(jvm / "jdk-21", "21.0.1");
  // The second JDK is already on disk, but the kept scan still answers with one.
  EXPECT_EQ(scan_java_installs().size(), 1u);
  forget_java_scan();
  auto fresh = scan_java_installs();
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].major, 21u);
  // The kept result names folders of this test, so it is dropped before other tests can receive
  // it.
  forget_java_scan();
}

TEST(ReportCommand, AStuckToolCountsAsNoOutput) {
  TempFolder folder;
  platform::Command stuck;
  // The background sleep inherits the script's output and could hold it open for 30 seconds. The
  // call must give up after its 300 ms limit and drop the "started" it has already read.
  stuck.program = write_script(folder / "stuck", "echo started\nsleep 30 &\nwait").string();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_hidden_capture(stuck, std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  platform::Command failing;
  failing.program = write_script(folder / "failing", "echo out; echo err >&2; exit 3").string();
  // Exit code 3 makes run_hidden_capture discard the output, while run_report_any_exit keeps it.
  // The two also join the streams differently: the latter puts standard error first, the former
  // standard output.
  EXPECT_EQ(run_hidden_capture(failing), std::nullopt);
  EXPECT_EQ(run_report_any_exit(failing), "err\nout\n");

  platform::Command fine;
  fine.program = write_script(folder / "fine", "echo out; echo err >&2").string();
  EXPECT_EQ(run_hidden_capture(fine), "out\nerr\n");
}

}  // namespace
}  // namespace bq::doctor
