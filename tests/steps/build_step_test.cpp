/*
 * Checks what the Build page shows for a project's platform, its build job, its finished bundles
 * and the checks made on them. Each test writes its own project file, opens the page, and then
 * mostly sets the workspace's signals directly, as a job would, before letting the page run and
 * reading it again. Clicks are checked the other way round, by the step, drawer or log they change
 * in the workspace.
 */
#include "steps/build_step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "doctor/java_discovery.hpp"
#include "doctor/java_for_builds.hpp"
#include "view/view_fixture.hpp"
#include "support/scoped_env.hpp"

namespace bq::steps {
namespace {

using bq::testing::TempFolder;
using bq::testing::write_file;
using bq::testing::write_script;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The Build page of a project opened on a machine of fakes.
class BuildPage : public ::testing::Test {
 protected:
  // Prepares the machine but not the project, which open() writes because its members differ from
  // test to test. The environment must be ready before the view exists.
  void SetUp() override {
    env.set("HOME", (root / "home").string());
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("CARGO_HOME", (root / "cargo").string());
    env.set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    env.set("ANDROID_HOME", (root / "sdk").string());
    env.unset("JAVA_HOME");
    // Keystore settings from the developer's own shell would make the upload key look set up, and
    // the tests that expect it to be absent would fail.
    for (const char* name : {"ANDROID_KEYSTORE_PATH", "ANDROID_KEYSTORE_PASSWORD"}) env.unset(name);
    env.set("BRIGHTQUAY_JAVA_DIRS", (root / "jvm").string());
    env.set("BRIGHTQUAY_STUDIO_DIRS", "");
    write_script(root / "cargo/bin/dx", "echo 'dioxus 0.7.1'");
    write_script(root / "bin/rustup", "exit 0");
    doctor::forget_java_scan();
  }
  void TearDown() override { doctor::forget_java_scan(); }

  // The members are JSON text for the project file. They are written before the view is made,
  // since the view loads the project from that folder.
  void open(const std::string& members) {
    bq::testing::write_project(project.path(), members);
    view.emplace(project.path());
    workspace::go_to_step(ws(), workspace::WorkflowStep::Build);
    page().run_until_idle();
  }
  ui::testing::Harness& page() { return view->page(); }
  const workspace::Ws& ws() { return view->ws(); }
  // Keeps the order in which the page lists the elements, so a comparison checks order and count
  // as well as wording.
  std::vector<std::string> texts(const std::string& selector) {
    std::vector<std::string> out;
    for (const auto& found : page().find_all(selector)) out.push_back(found.text);
    return out;
  }

  TempFolder root;
  TempFolder project;
  bq::testing::EnvOverrides env;
  std::optional<bq::testing::View> view;
};

// The blanks around the version are deliberate: the page must show "2.1.0", trimmed, next to the
// version code 5.
constexpr const char* android_project =
    R"("platform_type": "android", "app_name": "Tovik", "project_slug": "tovik",
       "android_bundle_id": "com.acme.tovik", "version": "  2.1.0 ", "android_version_code": 5)";

TEST_F(BuildPage, AndroidProjectWithNothingBuiltYet) {
  open(android_project);
  EXPECT_FALSE(page().find(".build-ios-title"));
  EXPECT_EQ(page().text(".build-status-card .publish-idle"),
            "Ready — build scripts are regenerated in the project folder before each build.");
  EXPECT_FALSE(page().find_by_text("Show log", "button"));
  EXPECT_THAT(texts(".next-build span"), ElementsAre("Next: 2.1.0 (5)"));
  auto absent = page().find_all(".artifact-line");
  // The AAB and the APK each keep a line while nothing is built. Those lines have no title,
  // because there is no file whose path it could give.
  ASSERT_EQ(absent.size(), 2u);
  EXPECT_EQ(absent[0].text, "No AAB built yet");
  EXPECT_EQ(absent[1].text, "No APK built yet");
  for (const auto& line : absent) {
    EXPECT_TRUE(line.has_class("artifact-none"));
    EXPECT_FALSE(line.attribute("title"));
  }
  EXPECT_FALSE(page().find(".build-checks"));
  // No upload key yet: the warning row sends the user to Accounts.
  auto key = page().get(".platform-card .check-list .check-row");
  EXPECT_TRUE(key.has_class("check-bad"));
  EXPECT_THAT(key.text, HasSubstr("Not set up yet — the AAB can't be signed without it"));
  // The key can't be set up on this page, so the fix leads to the step where it can.
  page().click(".platform-card .check-fix");
  EXPECT_EQ(ws().step.peek(), workspace::WorkflowStep::Accounts);
}

// The iOS button is disabled while no job runs and stays so during one, and its label tells what
// it would build.
TEST_F(BuildPage, IosOnlyProjectShowsADisabledIosCard) {
  open(R"("platform_type": "ios", "version": "1.0", "ios_build_number": 7)");
  EXPECT_FALSE(page().find(".build-android-title"));
  EXPECT_THAT(texts(".next-build span"), ElementsAre("Next: 1.0 (7)"));
  EXPECT_EQ(page().text(".artifact-line"), "No IPA built yet");
  auto button = page().get(".btn-build-ios");
  EXPECT_TRUE(button.attribute("disabled"));
  EXPECT_EQ(button.text, "Build iOS IPA");
  ws().build_job.set(jobs::BuildJobState::running("build_ios_distribution.sh"));
  page().run_until_idle();
  EXPECT_TRUE(page().get(".btn-build-ios").attribute("disabled"));
}

// The script name in the running state decides which button spins, while any of the two scripts
// used here belongs to the same card. Both buttons are disabled for the AAB script, so a second
// Android build can't be started beside it.
TEST_F(BuildPage, WhileABundleBuildsBothAndroidButtonsWaitAndOnlyItsOwnSpins) {
  open(android_project);
  ws().build_job.set(jobs::BuildJobState::running("build_android_release.sh"));
  page().run_until_idle();
  auto aab = page().get(".btn-build-android");
  auto apk = page().get(".btn-build-android-secondary");
  EXPECT_TRUE(aab.attribute("disabled"));
  EXPECT_TRUE(apk.attribute("disabled"));
  // The leading blank separates the label from the spinner in front of it.
  EXPECT_EQ(aab.text, " Building AAB…");
  EXPECT_TRUE(page().find(".btn-build-android .spinner"));
  EXPECT_EQ(apk.text, "Build APK (test device)");
  EXPECT_TRUE(page().find(".btn-build-android-secondary .icon"));
  EXPECT_EQ(page().text(".build-status-card .publish-running"),
            "Running build_android_release.sh…");
  EXPECT_TRUE(page().find(".build-status-card .spinner.spinner-dark"));

  // With the other script the spinner changes sides, and the AAB button gets its normal label
  // back.
  ws().build_job.set(jobs::BuildJobState::running("build_apk.sh"));
  page().run_until_idle();
  EXPECT_EQ(page().get(".btn-build-android-secondary").text, " Building APK…");
  EXPECT_TRUE(page().find(".btn-build-android-secondary .spinner.spinner-dark"));
  EXPECT_EQ(page().get(".btn-build-android").text, "Build AAB (Google Play)");
}

// Without an upload key the click ends in an error before anything is logged. Show log therefore
// has to stay hidden until the log has a line.
TEST_F(BuildPage, ARefusedBuildShowsInTheStatusLineAndShowLogFollowsTheLog) {
  open(android_project);
  page().click(".btn-build-android");
  EXPECT_EQ(page().text(".build-status-card .publish-error"),
            "The Android upload key isn't set up. Choose or create it in the Accounts step, under "
            "Android upload key.");
  EXPECT_FALSE(page().find_by_text("Show log", "button"));

  jobs::push_log_line(ws().build_log, "📝 Created build_apk.sh");
  // Sets the drawer to another job's log and closes it, so the click has to change both the kind
  // and the open state to pass.
  ws().drawer_kind.set(jobs::JobKind::PlayRelease);
  ws().drawer_open.set(false);
  page().run_until_idle();
  page().click(".build-status-card .btn-sm");
  EXPECT_TRUE(ws().drawer_open.peek());
  EXPECT_EQ(ws().drawer_kind.peek(), jobs::JobKind::Build);
  EXPECT_THAT(ws().build_log.peek(), ElementsAre("📝 Created build_apk.sh"));
}

TEST_F(BuildPage, BundleChecksOpenOnProblemsAndNeverOfferAFix) {
  open(R"("platform_type": "ios_android", "version": "1.0")");
  // Two of these five rows fail, Signed and Target API, which gives the count of 2 in the summary.
  // The rows are set directly, so no bundle file is needed.
  ws().android_bundle_checks.set(
      {check_row("Signed", "Not signed — Play rejects unsigned bundles", false),
       check_row("Package", "com.acme.tovik", true), check_row("Version", "1.0 (3)", true),
       check_row("Target API", "35 — Google Play requires 36", false),
       check_row("Build settings", "", true)});
  ws().ios_bundle_checks.set({check_row("Bundle ID", "com.acme.tovik", true)});
  page().run_until_idle();

  auto blocks = page().find_all(".build-checks");
  ASSERT_EQ(blocks.size(), 2u);
  // The iOS card comes first.
  EXPECT_FALSE(blocks[0].attribute("open"));
  // A block without problems stays folded and its summary says what was checked; one with problems
  // is unfolded and counts them.
  EXPECT_THAT(blocks[0].text, HasSubstr("Checked: signer, identifiers, version"));
  EXPECT_TRUE(blocks[1].attribute("open"));
  EXPECT_THAT(blocks[1].text, HasSubstr("2 problem(s) in this build"));
  std::vector<std::string> classes;
  for (const auto& row : page().find_all(".build-checks .check-row"))
    classes.push_back(row.has_class("check-ok") ? "ok" : "bad");
  // The first entry is the single iOS row; the other five are the Android rows in the order they
  // were set.
  EXPECT_THAT(classes, ElementsAre("ok", "bad", "ok", "ok", "bad", "ok"));
  // The rows look like the doctor's but describe a finished file, which a button here can't
  // repair.
  EXPECT_FALSE(page().find(".build-checks .check-fix"));
}

TEST_F(BuildPage, ANewBundleShowsItsLineAndChangeOpensTheVersionStep) {
  open(android_project);
  // 1572864 bytes are 1.5 × 1024 × 1024, shown as "1.5 MB".
  write_file(project.path() / "tovik_release.aab", std::string(1572864, 'x'));
  // The file appears after the page was opened, so the page has to be told to look at the folder
  // again.
  workspace::raise_recheck(ws());
  page().run_until_idle();
  auto line = page().get(".artifact-line");
  EXPECT_FALSE(line.has_class("artifact-none"));
  // The line shows the bare file name, and the title carries the full path.
  EXPECT_EQ(line.attribute("title"), (project.path() / "tovik_release.aab").string());
  EXPECT_EQ(line.text, "tovik_release.aab · 1.5 MB · just now");
  EXPECT_TRUE(page().find(".artifact-line .icon"));

  page().click(".next-build .btn-sm");
  EXPECT_EQ(ws().step.peek(), workspace::WorkflowStep::Version);
  // Changing the step also scrolls to the top, so the new page doesn't open halfway down.
  EXPECT_EQ(page().scripts().back(), "window.scrollTo(0, 0);");
}

}  // namespace
}  // namespace bq::steps
