/*
 * Checks how the Java card, the doctor's rows and the build status card of the Build page agree on
 * one question: which Java builds will use, and what to do when that Java can't build. A test
 * first lays out JDK folders, a Gradle wrapper or scripted tools, then opens the page, clicks or
 * feeds it a failed build, and reads back the page text, the stored settings and the Java chosen
 * for the process. The order matters, since the page looks at the machine when it opens. The last
 * test calls the functions behind the doctor's rows directly, without a page.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "doctor/java_fixtures.hpp"
#include "doctor/java_for_builds.hpp"
#include "settings/settings.hpp"
#include "steps/doctor_card.hpp"
#include "support/android_fakes.hpp"
#include "support/scoped_env.hpp"
#include "view/view_fixture.hpp"

namespace bq::steps {
namespace {

using bq::testing::fake_gradle_wrapper;
using bq::testing::fake_jdk;
using bq::testing::TempFolder;
using bq::testing::write_script;

// The Build page of an Android project on a machine of fakes, settings kept in
// a temporary home.
class BuildCards : public ::testing::Test {
 protected:
  // Points the places where tools, settings and JDKs are looked up into the temporary root, so
  // results don't depend on the machine's own home or JAVA_HOME. This has to come before open(),
  // because the page reads the environment while it loads. Dropping the Java scan last keeps a
  // result from an earlier test in the same process from being reused.
  void SetUp() override {
    env.set("HOME", (root / "home").string());
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("CARGO_HOME", (root / "cargo").string());
    // The temporary bin comes first so that its rustup wins over an installed one; the system
    // folders stay because the scripts and the login shell need ordinary tools.
    env.set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    env.set("ANDROID_HOME", (root / "sdk").string());
    env.unset("JAVA_HOME");
    env.set("BRIGHTQUAY_JAVA_DIRS", (root / "jvm").string());
    env.set("BRIGHTQUAY_STUDIO_DIRS", "");
    write_script(root / "cargo/bin/dx", "echo 'dioxus 0.7.1'");
    write_script(root / "bin/rustup", "exit 0");
    bq::testing::write_project(project.path(), R"("platform_type": "android")");
    doctor::forget_java_scan();
  }
  // The chosen Java and the scan belong to the process, not to the view, so without this a pin
  // made in one test would still hold in the next.
  void TearDown() override {
    doctor::set_chosen_java("");
    doctor::forget_java_scan();
  }
  // Shows the project at the Build step and lets the pending work finish, so a test can read the
  // page straight away. JDKs, wrapper, scripts and .env must already be in place. A pin passed in
  // the settings is in force from the start.
  void open(Settings settings = {}) {
    view.emplace(project.path(), settings);
    workspace::go_to_step(ws(), workspace::WorkflowStep::Build);
    page().run_until_idle();
  }
  ui::testing::Harness& page() { return view->page(); }
  const workspace::Ws& ws() { return view->ws(); }
  std::string jdk(const std::string& name) { return (root / "jvm" / name).string(); }
  // The detail of the doctor's row with this label.
  std::string doctor_detail(const std::string& label) {
    // Takes the first row whose text starts with the label, so a label that begins another one
    // could match the wrong row.
    for (const auto& row : page().find_all(".doctor .check-row"))
      if (row.text.starts_with(label)) {
        // Cuts the detail out of the raw HTML: from the class name on to the next '>', then up to
        // the next '<'. For example, check-detail">Java 17</span> gives "Java 17". A nested tag
        // would end the text early, and a row without a detail makes substr throw.
        auto detail = row.html.substr(row.html.find("check-detail"));
        detail = detail.substr(detail.find('>') + 1);
        return detail.substr(0, detail.find('<'));
      }
    // Returning a text that names the label makes a failed comparison say which row was absent.
    return "(no row " + label + ")";
  }
  // The Java card's warning about the pinned Java, empty when it is not shown.
  std::string pinned_warning() {
    // The install options share this box class, so the warning is told apart by its opening words.
    // The box text joins title, body and button without separators, which is why the expected
    // strings run words together.
    for (const auto& box : page().find_all(".java-card .install-option"))
      if (box.text.starts_with("The Java you picked can't build this project")) return box.text;
    return {};
  }
  // Puts the page in the state after a failed build without running one. The log and the job state
  // are both set before the page runs, so it draws from the pair and not from a failure with the
  // previous log.
  void fail_build(std::vector<std::string> log) {
    ws().build_log.set(std::move(log));
    ws().build_job.set(jobs::BuildJobState::failed("Build failed"));
    page().run_until_idle();
  }

  // Members are destroyed in reverse order: the view goes first, then the environment overrides,
  // then the folders they point into. The view is optional because it can be built only after
  // SetUp has prepared the environment.
  TempFolder root, project;
  bq::testing::EnvOverrides env;
  std::optional<bq::testing::View> view;
};

// Gradle 8.3 runs on Java up to 20, so of the two JDKs the 21 causes the failure and the 17 cures
// it. The test follows the card from absent, to shown with a disabled button, to pinning the 17,
// to gone again.
TEST_F(BuildCards, TheJavaFixAppearsOnlyForAJavaFailureAndPinsTheCure) {
  fake_jdk(root / "jvm/jdk-21", "21.0.5");
  fake_jdk(root / "jvm/jdk-17", "17.0.9");
  fake_gradle_wrapper(project.path(), "acme", "https://x/gradle-8.3-bin.zip");
  open();
  auto fix_card = [&] { return page().find(".build-status-card .hint-error"); };
  EXPECT_FALSE(fix_card());
  // A Rust compile error is a failed build too, but no other Java would help, so the card must
  // stay away.
  fail_build({"error[E0308]: mismatched types"});
  EXPECT_FALSE(fix_card());

  // Class file major versions are the Java version plus 44, so 65 means Java 21, the version the
  // card is expected to name.
  fail_build({"> Task :app:compileReleaseKotlin", "Unsupported class file major version 65"});
  ASSERT_TRUE(fix_card());
  EXPECT_EQ(
      fix_card()->text,
      " The build failed because Java 21 is too new for Gradle 8.3 (it runs on Java up to 20).");
  EXPECT_EQ(page().text(".build-status-card .check-detail"),
            "Java 17.0.9 (Installed) is installed and works with Gradle 8.3.");
  auto button = page().find_by_text("Build again with Java 17", "button");
  ASSERT_TRUE(button);
  EXPECT_TRUE(button->attribute("disabled")) << "no build was started since the project opened";

  // Names a script to run again, which is what enables the button. It is looked up once more
  // afterwards so that the attribute and the id come from the redrawn page.
  ws().build_script.set("build_android_release.sh");
  page().run_until_idle();
  button = page().find_by_text("Build again with Java 17", "button");
  EXPECT_FALSE(button->attribute("disabled"));
  page().click_id(button->id);
  // The pin has to reach three places: the workspace's settings, the stored settings that a later
  // start would load, and the choice held by the process.
  EXPECT_EQ(ws().settings.peek().java_home, jdk("jdk-17"));
  EXPECT_EQ(load_settings().java_home, jdk("jdk-17"));
  EXPECT_EQ(doctor::chosen_java_home(), jdk("jdk-17"));

  // The card belongs to the failed state, so a running job takes it off the page.
  ws().build_job.set(jobs::BuildJobState::running("build_android_release.sh"));
  page().run_until_idle();
  EXPECT_FALSE(fix_card());
}

// The one JDK here is the 21 that caused the failure. The card must ask for a Java 17 instead of
// offering to build again with the same 21.
TEST_F(BuildCards, WithoutACuringJavaTheFixCardAsksForAnInstall) {
  fake_jdk(root / "jvm/jdk-21", "21.0.5");
  fake_gradle_wrapper(project.path(), "acme", "https://x/gradle-8.3-bin.zip");
  open();
  fail_build({"Unsupported class file major version 65"});
  EXPECT_EQ(page().text(".build-status-card .check-detail"),
            "No installed Java fits — install Java 17 in the Java card above, then build again.");
  EXPECT_FALSE(page().find_by_text("Build again with Java 21", "button"));
}

// Java 24 is pinned while Gradle 8.10 goes up to Java 23. The pin is undone twice, first through
// the doctor's row and then through the Java card, and both ways must leave the settings without a
// pin.
TEST_F(BuildCards, ThePinnedJavaThatCannotBuildIsReportedAndUndone) {
  fake_jdk(root / "jvm/jdk-24", "24.0.1");
  fake_jdk(root / "jvm/jdk-21", "21.0.5");
  Settings settings;
  settings.java_home = jdk("jdk-24");
  open(settings);
  // Checked before any click, so the value can come only from the settings passed to open().
  EXPECT_EQ(doctor::chosen_java_home(), jdk("jdk-24")) << "restored when the project opened";

  // The doctor: builds fall back to the 21, and the row offers to go back to automatic.
  auto java_row = page().find_by_text("Java", ".check-label");
  ASSERT_TRUE(java_row);
  EXPECT_EQ(doctor_detail("Java"),
            "The Java picked in Brightquay: Java 24 is too new for Gradle 8.10 (up to Java 23); "
            "building with Java 21.0.5 (Installed) instead");
  auto use = page().find_by_text("Use Java 21", ".check-fix");
  ASSERT_TRUE(use);
  page().click_id(use->id);
  EXPECT_EQ(page().text(".doctor .conn-test .publish-success"), "Builds now use Java 21");
  // Automatic choice is written as an empty string in the settings and as no value in the process.
  EXPECT_EQ(ws().settings.peek().java_home, "");
  EXPECT_EQ(doctor::chosen_java_home(), std::nullopt);
  EXPECT_FALSE(page().find_by_text("Use Java 21", ".check-fix"));
  EXPECT_EQ(doctor_detail("Java"), "Java 21.0.5 · Installed · works with Gradle 8.10");

  // The Java card: the same warning with its own button.
  page().change(".java-select", jdk("jdk-24"));
  // Picking from the list stores the 24 although it can't build this project; the card warns about
  // the choice instead of refusing it.
  EXPECT_EQ(load_settings().java_home, jdk("jdk-24"));
  EXPECT_EQ(pinned_warning(),
            "The Java you picked can't build this projectJava 24 is too new for Gradle 8.10 (up to "
            "Java 23). Builds use Java 21.0.5 "
            "(Installed) instead until you switch.Use Java 21");
  auto options = page().find_all(".java-select option");
  // Two JDKs give three options, and index 1 is the 24. The assertion also guards the indexing
  // below.
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[1].text, "Java 24.0.1 · Installed · " + jdk("jdk-24") +
                                 " — Java 24 is too new for Gradle 8.10 (up to Java 23)");
  EXPECT_TRUE(options[1].attribute("selected"));
  // The selector keeps to the card's own button, because the doctor's fix carries the same words.
  page().click_id(page().find_by_text("Use Java 21", ".java-card .install-actions button")->id);
  EXPECT_EQ(load_settings().java_home, "");
  EXPECT_EQ(pinned_warning(), "");
}

// The pinned folder is never created. Marking another option as selected would suggest that the
// user picked it, so none is marked, and the summary names the 21 that builds use.
TEST_F(BuildCards, APinnedJavaThatIsGoneSelectsNoOption) {
  fake_jdk(root / "jvm/jdk-21", "21.0.5");
  Settings settings;
  settings.java_home = (root / "removed-jdk").string();
  open(settings);
  for (const auto& option : page().find_all(".java-select option"))
    EXPECT_FALSE(option.attribute("selected")) << option.text;
  EXPECT_EQ(pinned_warning(), "");
  EXPECT_EQ(page().text(".java-card summary"), "Java for builds: 21.0.5 (Installed)");
}

// The 17 lies outside the scanned jvm folder and JAVA_HOME is unset in the environment, so it can
// be found only through the .env file. MY_JAVA_HOME comes first to prove that the whole key is
// matched, not its ending.
TEST_F(BuildCards, TheCardAndTheDoctorNameTheJavaHomeOfTheProjectsEnvFile) {
  fake_jdk(root / "jvm/jdk-21", "21.0.3");
  fake_jdk(root / "elsewhere/jdk-17", "17.0.15");
  bq::testing::write_file(project.path() / ".env", "MY_JAVA_HOME=/nowhere\nJAVA_HOME=" +
                                                       (root / "elsewhere/jdk-17").string() + "\n");
  open();
  EXPECT_EQ(page().text(".java-card summary"), "Java for builds: 17.0.15 (JAVA_HOME)");
  EXPECT_EQ(doctor_detail("Java"), "Java 17.0.15 · JAVA_HOME · works with Gradle 8.10");
}

// No JDK is laid out, so the install help must already be unfolded, and the offer to use this Java
// in the terminal must be absent because there is none to use.
TEST_F(BuildCards, NoJavaAtAllOpensTheInstallHelp) {
  open();
  EXPECT_TRUE(
      page().text(".java-card .hint-error").starts_with("No Java installed. Android Studio"));
  auto install = page().get(".java-card details.inline-form");
  EXPECT_TRUE(install.attribute("open"));
  EXPECT_TRUE(page().find_by_text("Install Java 21", "summary"));
  EXPECT_FALSE(page().find_by_text("Use this Java in my terminal too"));
}

// "Copy command" says what the page's clipboard answered, not that it asked.
TEST_F(BuildCards, CopyingAnInstallCommandShowsWhetherTheClipboardTookIt) {
  open();
  auto wait_for = [&](const std::function<bool()>& done) {
    // Each round sleeps 5 ms of real time and moves the page's clock by 25 ms, so 400 rounds cover
    // 10 seconds of page time in about 2 real ones. The condition is asked once more at the end,
    // which counts a success in the last round.
    for (int i = 0; i < 400 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      page().advance(std::chrono::milliseconds(25));
      page().run_until_idle();
    }
    return done();
  };
  auto copy = page().find_by_text("Copy command", ".java-card button");
  // Which install options exist depends on the tools of the machine running the test, so having
  // none skips the test rather than failing it.
  if (!copy) GTEST_SKIP() << "no install option to run in a terminal on this machine";
  auto command = page().text(".java-card .install-command");
  ASSERT_FALSE(command.empty());
  // The number of the page's answer that the last script waits for.
  auto reply_number = [&] {
    // Takes the text between the first '(' and the next ',', so a script starting with f(7, gives
    // "7". It reads the newest script, so it must be called after the click and before the page
    // runs another one.
    const auto& script = page().scripts().back();
    auto start = script.find('(') + 1;
    return script.substr(start, script.find(',') - start);
  };

  page().click_id(copy->id);
  ASSERT_NE(page().scripts().back().find("navigator.clipboard.writeText(\"" + command + "\")"),
            std::string::npos);
  EXPECT_FALSE(page().find_by_text("Command copied")) << "shown before the page answered";
  // Plays the page's side of the exchange: n ties the answer to the request, and error holds the
  // message, or null when the copy worked.
  page().change("[data-bq-reply]",
                R"({"n":)" + reply_number() + R"(,"error":"Write permission denied."})");
  EXPECT_TRUE(wait_for([&] {
    return page()
        .find_by_text("Could not copy: Write permission denied.", ".java-card .publish-error")
        .has_value();
  }));
  EXPECT_FALSE(page().find_by_text("Command copied"));

  page().click_id(page().find_by_text("Copy command", ".java-card button")->id);
  page().change("[data-bq-reply]", R"({"n":)" + reply_number() + R"(,"error":null})");
  EXPECT_TRUE(wait_for([&] {
    return page().find_by_text("Command copied", ".java-card .publish-success").has_value();
  }));

  // A page that never answers is not taken for one that copied.
  page().click_id(page().find_by_text("Copy command", ".java-card button")->id);
  // No answer is sent this time, so the message has to appear within the 10 seconds of page time
  // that wait_for covers.
  EXPECT_TRUE(wait_for([&] {
    return page()
        .find_by_text("Could not copy: The page did not answer", ".java-card .publish-error")
        .has_value();
  }));
}

TEST_F(BuildCards, AFailingFixShowsItsLogAndTheToolsErrorLineAndChecksAgain) {
  fake_jdk(root / "jvm/jdk-21", "21.0.5");
  // Replaces the rustup from SetUp. Listing succeeds but prints nothing, so the Android targets
  // count as missing; other calls write to stderr and exit with 1.
  write_script(root / "bin/rustup",
               "if [ \"$2\" = list ]; then exit 0; fi\n"
               "echo 'info: syncing channel updates' >&2\n"
               "echo 'error: could not download component' >&2\n"
               "echo 'stack backtrace:' >&2; echo '  15: <unknown>' >&2\nexit 1");
  open();
  // No SDK here: the SDK, NDK, platform, build tools and targets rows fail.
  EXPECT_EQ(page().text(".doctor summary"), "5 thing(s) to fix before building");
  page().click_id(page().find_by_text("Install", ".check-fix")->id);
  // The fix runs a script in a process of its own, so its result has to be waited for.
  bq::testing::drive(page(), [&] { return page().find(".doctor .conn-test .publish-error"); });
  page().run_until_idle();
  // The message shown is the line starting with "error:", not the last line of output, which here
  // is a stack frame that explains nothing.
  EXPECT_EQ(page().text(".doctor .conn-test .publish-error"),
            "error: could not download component");
  std::vector<std::string> shown;
  for (const auto& line : page().find_all(".doctor .fix-log .log-line")) shown.push_back(line.text);
  EXPECT_EQ(shown, (std::vector<std::string>{"info: syncing channel updates",
                                             "error: could not download component",
                                             "stack backtrace:", "  15: <unknown>"}));
  // The row is still there with its missing targets after the failed fix, and the buttons below
  // must be usable again for another try.
  EXPECT_EQ(doctor_detail("Rust Android targets"),
            "Missing: aarch64-linux-android, armv7-linux-androideabi, x86_64-linux-android, "
            "i686-linux-android");
  for (const auto& button : page().find_all(".doctor .check-fix"))
    EXPECT_FALSE(button.attribute("disabled")) << button.text;
}

TEST_F(BuildCards, TheTerminalVerdictComesFromWhatALoginShellRuns) {
  fake_jdk(root / "jvm/jdk-21", "21.0.5");
  fake_jdk(root / "home/old-jdk", "11.0.2");
  // A login shell reads .profile from HOME, which puts the Java 11 first on its PATH. Builds use
  // the 21 at the same time, so the terminal's answer can't be derived from the build's Java.
  bq::testing::write_file(root / "home/.profile",
                          "export JAVA_HOME=" + (root / "home/old-jdk").string() +
                              "\nexport PATH=\"$JAVA_HOME/bin:$PATH\"\n");
  open();
  EXPECT_EQ(page().text(".java-card details.inline-form summary"), "Install another Java");
  auto hints = page().find_all(".java-card details.inline-form .settings-hint");
  ASSERT_FALSE(hints.empty());
  bool reported = false;
  for (const auto& hint : hints)
    reported = reported || hint.text ==
                               "~/.profile also sets JAVA_HOME on line 1 — Brightquay "
                               "leaves it alone; whichever comes later wins.";
  EXPECT_TRUE(reported);

  page().click_id(page().find_by_text("Check my terminal", "button")->id);
  EXPECT_EQ(page().text(".terminal-check"), "JAVA_HOME" + (root / "home/old-jdk").string() +
                                                "javaopenjdk version \"11.0.2\" 2024-10-15");
  EXPECT_EQ(page().text(".java-card .hint-error"),
            " New terminals run Java 11: Java 11 is too old — Android builds need 17 or newer. "
            "Click \"Add to my terminal\" to switch them to Java 21.");
}

// Both a run that failed and a run that returned no rows must count as something to fix. Otherwise
// an empty list, having no failed row, would read as ready.
TEST(DoctorCardRows, ARunThatFailedAsAWholeIsNeverReady) {
  auto failed = detail::shown_doctor_rows(std::unexpected(Error{"Thread panic: out of memory"}));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_FALSE(failed[0].ok);
  EXPECT_EQ(failed[0].detail, "The checks could not run: Thread panic: out of memory");
  EXPECT_EQ(detail::doctor_summary_text(failed), "1 thing(s) to fix before building");
  EXPECT_EQ(
      detail::doctor_summary_text(detail::shown_doctor_rows(std::vector<doctor::DoctorRow>{})),
      "1 thing(s) to fix before building");
  EXPECT_EQ(
      detail::doctor_summary_text({{"Tools", "dx matches the project", true, "dx 0.7.1", {}}}),
      "Build tools ready");
}

}  // namespace
}  // namespace bq::steps
