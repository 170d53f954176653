/*
 * Checks which Java an Android build gets and which one the JDK tools use. The Gradle version is
 * read from the project's generated wrapper and sets the highest Java that fits; choose_build_java
 * then weighs the user's choice, JAVA_HOME and the installed JDKs, and adds notes about those it
 * passes over. These steps are first tested on plain values, then together through
 * resolve_build_java, which also depends on the process-wide scan cache and chosen Java. The last
 * test reads Dioxus versions from tool output and from lock files.
 */
#include "doctor/java_for_builds.hpp"

#include <gtest/gtest.h>

#include "doctor/dioxus_version.hpp"
#include "doctor/java_fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::doctor {
namespace {

using bq::testing::fake_gradle_wrapper;
using bq::testing::fake_jdk;
using bq::testing::TempFolder;

// Makes an install without touching the disk: java(21, "Installed") has version 21.0.1 and home
// /jdk/Installed-21.0.1. Equal arguments give equal values, which the comparisons below rely on.
JavaInstall java(std::uint32_t major, std::string source, std::string version = {}) {
  if (version.empty()) version = std::to_string(major) + ".0.1";
  // Braced initialisers are evaluated from left to right, so the path is built from source before
  // source is moved away.
  return JavaInstall{"/jdk/" + source + "-" + version, version, std::move(source), major};
}

TEST(GradleVersion, ReadFromTheWrapperOfTheGeneratedProject) {
  struct Case {
    const char* url;
    GradleVersion expected;
  };
  // The third value tells whether a version was really read. Otherwise 8.10 is assumed, as for 8.x
  // or a file name that does not start with gradle. A missing minor counts as 0, and the backslash
  // in the first row is the escaped colon of a properties file.
  const Case cases[] = {
      {R"(https\://services.gradle.org/distributions/gradle-8.10.2-all.zip)", {8, 10, true}},
      {"https://services.gradle.org/distributions/gradle-9-bin.zip", {9, 0, true}},
      {"https://services.gradle.org/distributions/gradle-7.4.1-bin.zip", {7, 4, true}},
      {"https://services.gradle.org/distributions/gradle-8.x-all.zip", {8, 10, false}},
      {"https://example.com/dist/other-8.5.zip", {8, 10, false}},
  };
  for (const auto& c : cases) {
    TempFolder project;
    fake_gradle_wrapper(project.path(), "app", c.url);
    EXPECT_EQ(project_gradle_version(project.path()), c.expected) << c.url;
  }
  // A project without a wrapper file gets the same assumed 8.10 as an unreadable address.
  TempFolder empty;
  EXPECT_EQ(project_gradle_version(empty.path()), (GradleVersion{8, 10, false}));
}

TEST(GradleVersion, TheGradleProjectIsTheFirstEntryWithAWrapperScript) {
  TempFolder project;
  EXPECT_EQ(gradle_project_dir(project.path()), std::nullopt);
  bq::testing::write_file(project / "target/dx/app/release/android/app/gradlew", "#!/bin/sh\n");
  EXPECT_EQ(gradle_project_dir(project.path()), project / "target/dx/app/release/android/app");
}

TEST(GradleJava, TableAndFit) {
  // Each row is Gradle major, Gradle minor and the highest Java it runs on. Versions between two
  // steps keep the lower step's limit, as 7.4 does with 17, and 10.0 keeps the 26 of 9.3.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> table[] = {
      {7, 2, 16},  {7, 3, 17},  {7, 4, 17}, {8, 4, 20}, {8, 5, 21}, {8, 9, 22},
      {8, 10, 23}, {8, 14, 24}, {9, 0, 24}, {9, 1, 25}, {9, 3, 26}, {10, 0, 26},
  };
  for (auto [major, minor, highest] : table)
    EXPECT_EQ(max_java_for_gradle(major, minor), highest) << major << "." << minor;
  // Gradle 8.10 goes up to Java 23, so 21 fits. Even 8.4 stops at Java 20, so 8.3 is given 17.
  EXPECT_EQ(recommended_java_major(8, 10), 21u);
  EXPECT_EQ(recommended_java_major(8, 3), 17u);

  EXPECT_EQ(java_gradle_mismatch(java(11, "Installed"), 8, 10),
            "Java 11 is too old — Android builds need 17 or newer");
  EXPECT_EQ(java_gradle_mismatch(java(24, "Installed"), 8, 10),
            "Java 24 is too new for Gradle 8.10 (up to Java 23)");
  // Both ends of the range are included: 23 is the highest for Gradle 8.10, and 17 the lowest for
  // Android builds.
  EXPECT_EQ(java_gradle_mismatch(java(23, "Installed"), 8, 10), std::nullopt);
  EXPECT_EQ(java_gradle_mismatch(java(17, "Installed"), 8, 10), std::nullopt);
}

TEST(GradleJava, ThePickPrefers21Then17ThenAndroidStudioThenNewer) {
  auto j24 = java(24, "Installed"), j21 = java(21, "Installed"),
       studio = java(21, "Android Studio"), j17 = java(17, "JAVA_HOME");
  struct Case {
    std::vector<JavaInstall> installs;
    std::uint32_t major, minor;
    std::optional<JavaInstall> expected;
  };
  // With Gradle 8.10, Java 24 is out and Android Studio's 21 beats the installed 21 in either list
  // order. With 8.3 both 21 and 24 are too new, which leaves 17. Gradle 7.2 stops at Java 16,
  // below the minimum of 17, so nothing fits. When neither 21 nor 17 is present, the newer of 19
  // and 18 is taken.
  const Case cases[] = {
      {{j24, j21, studio, j17}, 8, 10, studio},
      {{studio, j17, j21, j24}, 8, 10, studio},
      {{j24, j21, studio, j17}, 8, 3, j17},
      {{j24, j21, studio, j17}, 7, 2, std::nullopt},
      {{j21, java(21, "JAVA_HOME")}, 8, 10, java(21, "JAVA_HOME")},
      {{java(19, "Installed"), java(18, "Installed")}, 8, 3, java(19, "Installed")},
      {{java(11, "Installed")}, 8, 10, std::nullopt},
      {{}, 8, 10, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(pick_java_for_gradle(cases[i].installs, cases[i].major, cases[i].minor),
              cases[i].expected)
        << i;
}

TEST(GradleJava, TheDecisionNotesEveryJavaItPassesOver) {
  auto studio = java(21, "Android Studio", "21.0.5");
  auto j24 = java(24, "Installed", "24.0.1");
  auto j11 = java(11, "JAVA_HOME", "11.0.2");
  auto j17 = java(17, "JAVA_HOME", "17.0.9");
  struct Case {
    std::optional<JavaInstall> chosen, java_home;
    std::vector<JavaInstall> installs;
    BuildJavaChoice expected;
  };
  // All rows use Gradle 8.10, so Java 17 to 23 fit. In the fourth row 11 is too old and 24 too
  // new, yet the result still carries 24, together with a note that nothing fits. With no Java at
  // all there is neither a result nor a note.
  const Case cases[] = {
      // A fitting chosen Java wins over everything, without a note.
      {j17, std::nullopt, {studio, j17}, {j17, {}}},
      {j24,
       std::nullopt,
       {j24, studio},
       {studio,
        {"The Java picked in Brightquay: Java 24 is too new for Gradle 8.10 (up to Java 23); "
         "building with Java 21.0.5 (Android Studio) instead"}}},
      // JAVA_HOME is asked after the choice; the note still names the pick.
      {j24,
       j17,
       {j24, studio, j17},
       {j17,
        {"The Java picked in Brightquay: Java 24 is too new for Gradle 8.10 (up to Java 23); "
         "building with Java 21.0.5 (Android Studio) instead"}}},
      {std::nullopt,
       j11,
       {j24, j11},
       {j24,
        {"JAVA_HOME: Java 11 is too old — Android builds need 17 or newer, and no installed "
         "Java fits — install one in the Java card"}}},
      {std::nullopt, std::nullopt, {}, {std::nullopt, {}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(choose_build_java(cases[i].chosen, cases[i].java_home, cases[i].installs, 8, 10),
              cases[i].expected)
        << i;
}

// The process-wide state (scan cache, chosen Java) over fixture JDKs only.
class JavaForBuilds : public ::testing::Test {
 protected:
  // The variables are set before the scan is forgotten, so the next scan reads the fixture folders
  // and not the JDKs of the machine.
  void SetUp() override {
    env.set("HOME", home.path().string());
    env.unset("JAVA_HOME");
    env.set("BRIGHTQUAY_JAVA_DIRS", jvm.path().string());
    env.set("BRIGHTQUAY_STUDIO_DIRS", "");
    forget_java_scan();
    set_chosen_java("");
  }
  // The chosen Java and the kept scan outlive the fixture object, so without this a later test in
  // the same process could start with them.
  void TearDown() override {
    set_chosen_java("");
    forget_java_scan();
  }
  // Members are destroyed in reverse order, so env goes before the folders its variables point to.
  TempFolder home, jvm, project;
  bq::testing::EnvOverrides env;
};

TEST_F(JavaForBuilds, NoJavaLeavesToolsToThePath) {
  // With no Java to build a path from, the bare tool name is returned and the system's PATH lookup
  // decides.
  EXPECT_EQ(jdk_tool_path("keytool"), "keytool");
  EXPECT_EQ(java_for_builds(), std::nullopt);
  EXPECT_EQ(resolve_build_java(project.path(), std::nullopt), BuildJavaChoice{});
}

TEST_F(JavaForBuilds, APinnedJavaWins) {
  // Both JDKs must exist before the first resolve, because that scan is kept for the rest of the
  // test. Both also fit Gradle 8.10, so 21 is picked until a choice is made.
  fake_jdk(jvm / "jdk-21", "21.0.5");
  fake_jdk(jvm / "jdk-17", "17.0.9");
  fake_gradle_wrapper(project.path(), "app", "https://x/gradle-8.10.2-all.zip");
  EXPECT_EQ(resolve_build_java(project.path(), std::nullopt).java->major, 21u);
  EXPECT_EQ(jdk_tool_path("keytool"), (jvm / "jdk-21/bin/keytool").string());

  // The blanks around the path are trimmed before it is stored.
  set_chosen_java("  " + (jvm / "jdk-17").string() + " ");
  EXPECT_EQ(chosen_java_home(), (jvm / "jdk-17").string());
  auto choice = resolve_build_java(project.path(), std::nullopt);
  ASSERT_TRUE(choice.java);
  EXPECT_EQ(choice.java->major, 17u);
  EXPECT_EQ(choice.java->source, "Installed");
  EXPECT_TRUE(choice.notes.empty());
  // The fake JDK has no jarsigner, so the path is put together from the home without checking that
  // the tool exists.
  EXPECT_EQ(jdk_tool_path("jarsigner"), (jvm / "jdk-17/bin/jarsigner").string());

  // A chosen folder the scan does not know is probed and labelled "Chosen"; the
  // tools use it whatever its version.
  fake_jdk(home / "own/jdk-11", "11.0.2");
  set_chosen_java((home / "own/jdk-11").string());
  EXPECT_EQ(java_for_builds()->source, "Chosen");
  EXPECT_EQ(jdk_tool_path("keytool"), (home / "own/jdk-11/bin/keytool").string());
  // The build does check the version: Java 11 is below 17, so it falls back to the installed 21
  // and says why, while the tools above stay with 11.
  choice = resolve_build_java(project.path(), std::nullopt);
  EXPECT_EQ(choice.java->major, 21u);
  ASSERT_EQ(choice.notes.size(), 1u);
  EXPECT_TRUE(choice.notes[0].starts_with("The Java picked in Brightquay: Java 11 is too old"));

  // A chosen folder that is no JDK any more falls back without a note.
  set_chosen_java((home / "gone").string());
  choice = resolve_build_java(project.path(), std::nullopt);
  EXPECT_EQ(choice.java->major, 21u);
  EXPECT_TRUE(choice.notes.empty());
}

TEST_F(JavaForBuilds, TheProjectsJavaHomeIsProbedAfresh) {
  fake_jdk(jvm / "jdk-21", "21.0.5");
  fake_jdk(home / "env-jdk", "17.0.1");
  // The env-jdk folder lies outside the scanned places and is found only through this argument.
  // Its 17 fits the assumed Gradle 8.10, so it wins over the installed 21 that would otherwise be
  // picked.
  auto choice = resolve_build_java(project.path(), (home / "env-jdk").string());
  ASSERT_TRUE(choice.java);
  EXPECT_EQ(choice.java->source, "JAVA_HOME");
  EXPECT_EQ(choice.java->major, 17u);
  EXPECT_EQ(resolve_build_java(project.path(), "").java->major, 21u);
  // A JAVA_HOME without a JDK in it does not stop the build; the pick among installed JDKs
  // applies.
  EXPECT_EQ(resolve_build_java(project.path(), (home / "nothing").string()).java->major, 21u);
}

TEST(DioxusVersion, FromDxAndFromTheLockFile) {
  using Dx = DxVersion;
  // The first word must be dioxus and a second must follow as the version, with any blanks between
  // them. Other output counts as a foreign tool named by its first word, even a lone dioxus; blank
  // or missing output means that no dx was found.
  const std::pair<std::optional<std::string>, Dx> dx[] = {
      {"dioxus 0.7.1 (c0ffee1)\n", DxDioxus{"0.7.1"}},
      {"  dioxus\t0.6.3", DxDioxus{"0.6.3"}},
      {"dioxus", DxForeign{"dioxus"}},
      {"dx-tool 2.0 by someone", DxForeign{"dx-tool"}},
      {" \n ", DxNotFound{}},
      {std::nullopt, DxNotFound{}},
  };
  for (const auto& [output, expected] : dx)
    EXPECT_EQ(parse_dx_version(output), expected) << output.value_or("(none)");

  // The version has to stand on the line right after the exact name, so dioxus-core is passed over
  // and a source line in between gives nothing. The first match settles the result: an empty
  // version there is not made good by a complete entry further down. Quotes around the version,
  // indentation and Windows line ends make no difference.
  const std::pair<const char*, std::optional<std::string>> locks[] = {
      {"[[package]]\nname = \"dioxus-core\"\nversion = \"0.6.0\"\n\n[[package]]\nname = "
       "\"dioxus\"\nversion = \"0.7.1\"\n",
       "0.7.1"},
      {"[[package]]\r\nname = \"dioxus\"\r\nversion = \"0.7.0\"\r\n", "0.7.0"},
      {"  name = \"dioxus\"  \n  version = 0.7.2\n", "0.7.2"},
      {"name = \"dioxus\"\nsource = \"registry\"\nversion = \"0.7.1\"\n", std::nullopt},
      {"name = \"dioxus\"\nversion = \nname = \"dioxus\"\nversion = \"0.7.1\"\n", std::nullopt},
      {"name = \"dioxus\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : locks)
    EXPECT_EQ(read_dioxus_version_from_lock(text), expected) << text;
}

}  // namespace
}  // namespace bq::doctor
