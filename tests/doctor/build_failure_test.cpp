/*
 * Feeds build log lines to the classifier that decides whether Java caused a failed build, then
 * checks the sentence shown for each verdict and the installed Java chosen to cure it. A verdict
 * is JavaIncompatible with the version in use, JavaNeeded with the lowest version that will do, or
 * JavaMissing; no value means that the log doesn't put the blame on Java.
 */
#include "doctor/build_failure.hpp"

#include <gtest/gtest.h>

namespace bq::doctor {
namespace {

using Lines = std::vector<std::string>;

TEST(BuildFailure, GradlesJavaPhrasesAreClassified) {
  struct Case {
    const char* name;
    Lines log;
    std::optional<JavaProblem> expected;
  };
  // Class file major 65 means Java 21, as 65 - 44 = 21; 40 would fall below zero and gives 0. In
  // rows that name both a required and a current version, the required one is reported: "requires
  // Java 17" with "using Java 11" gives 17.
  const Case cases[] = {
      {"class file version",
       {"> Task :app:compileDebugKotlin", "FAILURE: Build failed with an exception.",
        "* What went wrong:",
        "Could not open cp_settings generic class cache for settings file '/p/settings.gradle'.",
        "> BUG! exception in phase 'semantic analysis' in source unit '_BuildScript_' "
        "Unsupported class file major version 65"},
       JavaIncompatible{21}},
      {"old class file", {"Unsupported class file major version 40"}, JavaIncompatible{0}},
      {"incompatible with a dotted version",
       {"Your build is currently configured to use incompatible Java 21.0.1 and Gradle 8.3."},
       JavaIncompatible{21}},
      {"unsupported java",
       {"Unsupported Java. Your build is currently configured to use Java 22 and Gradle 8.5."},
       JavaIncompatible{22}},
      {"plugin requires",
       {"     > Android Gradle plugin requires Java 17 to run. You are currently using Java 11."},
       JavaNeeded{17}},
      {"requires without the current java",
       {"Android Gradle plugin requires Java 17 to run."},
       std::nullopt},
      {"requires without a number falls through to the later rules",
       {"requires Java to run. You are currently using Java 11. JAVA_HOME is set to an invalid "
        "directory: /x"},
       JavaMissing{}},
      {"jvm runtime",
       {"> Dependency requires at least JVM runtime version 17. This build uses a Java 11 JVM."},
       JavaNeeded{17}},
      {"gradle requires jvm",
       {"Gradle requires JVM 17 or later to run. Your build is using 11."},
       JavaNeeded{17}},
      {"macos runtime",
       {"The operation couldn’t be completed. Unable to locate a Java Runtime."},
       JavaMissing{}},
      {"no java command",
       {"ERROR: JAVA_HOME is not set and no 'java' command could be found in your PATH."},
       JavaMissing{}},
      {"the earliest line decides",
       {"ERROR: JAVA_HOME is set to an invalid directory: /opt/none", "Gradle requires JVM 17"},
       JavaMissing{}},
      {"other failures",
       {"error[E0425]: cannot find value `x` in this scope", "BUILD FAILED"},
       std::nullopt},
      {"empty log", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_build_java_error(c.log), c.expected) << c.name;
}

TEST(BuildFailure, NumbersAfterPhrases) {
  EXPECT_EQ(number_after("requires Java   17.0.2", "requires Java"), 17u);
  // The number has to follow the phrase directly, with just spaces between; the x prevents a
  // match. A number too big to hold gives nothing.
  EXPECT_EQ(number_after("requires Java x17", "requires Java"), std::nullopt);
  EXPECT_EQ(number_after("requires Java 99999999999", "requires Java"), std::nullopt);
  EXPECT_EQ(number_after("needs Java 17", "requires Java"), std::nullopt);
  EXPECT_EQ(leading_digits("65abc"), "65");
  EXPECT_EQ(leading_digits("abc"), "");
}

TEST(BuildFailure, ExplanationsAndTheJavaThatCures) {
  // Java 21 is above the limit of 20 for Gradle 8.3, so the text can name that limit. Gradle 8.5
  // does run on Java 21, so blaming a limit would be false and the plainer sentence is used.
  EXPECT_EQ(
      explain_build_java_failure(JavaIncompatible{21}, 8, 3),
      "The build failed because Java 21 is too new for Gradle 8.3 (it runs on Java up to 20).");
  EXPECT_EQ(explain_build_java_failure(JavaIncompatible{21}, 8, 5),
            "The build failed because Gradle can't run on Java 21.");
  EXPECT_EQ(explain_build_java_failure(JavaNeeded{17}, 8, 10),
            "The build failed because it needs Java 17 or newer.");
  EXPECT_EQ(explain_build_java_failure(JavaMissing{}, 8, 10),
            "The build failed because it couldn't find Java.");

  auto j = [](std::uint32_t major, std::string source) {
    return JavaInstall{"/jdk/" + std::to_string(major), std::to_string(major) + ".0.1",
                       std::move(source), major};
  };
  const std::vector<JavaInstall> installs = {j(21, "Android Studio"), j(17, "Installed"),
                                             j(11, "Installed")};
  // Gradle 8.3 rules out the 21 that heads the list, so 17 is taken. With Gradle 8.10 and a need
  // for 17, the first entry, 21, already fits; in the two-entry list after that, 11 is passed over
  // as too old.
  EXPECT_EQ(pick_java_among(installs, 8, 3, JavaIncompatible{21}), j(17, "Installed"));
  EXPECT_EQ(pick_java_among(installs, 8, 10, JavaNeeded{17}), j(21, "Android Studio"));
  EXPECT_EQ(pick_java_among({j(11, "Installed"), j(17, "Installed")}, 8, 10, JavaNeeded{17}),
            j(17, "Installed"));
  EXPECT_EQ(pick_java_among(installs, 8, 10, JavaNeeded{22}), std::nullopt);
  EXPECT_EQ(pick_java_among({}, 8, 10, JavaMissing{}), std::nullopt);
}

}  // namespace
}  // namespace bq::doctor
