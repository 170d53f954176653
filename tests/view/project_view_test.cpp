/*
 * Renders the whole project view for a temporary folder and checks what a user would see against
 * the workspace signals behind it. A test first writes the project files, since constructing View
 * opens the folder and runs the page until idle. It then clicks or changes the workspace and reads
 * the page by CSS selector. Changes made directly through the workspace need a run_until_idle
 * before the page is read again.
 */
#include "view/project_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "project/project_file.hpp"
#include "support/scoped_env.hpp"
#include "view_fixture.hpp"

namespace bq::view {
namespace {

using bq::testing::make_pushed_repo;
using bq::testing::read_file;
using bq::testing::TempFolder;
using bq::testing::View;
using bq::testing::write_file;
using bq::testing::write_project;

std::vector<std::string> texts(const std::vector<ui::testing::Found>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.text);
  return out;
}

// Returns the full class attribute, so comparisons also catch an extra or missing class. An index
// past the last step throws.
std::string mark_class(ui::testing::Harness& page, int index) {
  auto marks = page.find_all(".ws-step .ws-step-mark");
  return marks.at(static_cast<std::size_t>(index)).attributes.at("class");
}

// A desktop project keeps App, Languages and Screenshots, and a group left without steps loses its
// label too.
TEST(ProjectView, ListsEightStepsInTheirGroupsAndADesktopProjectThree) {
  TempFolder both, desktop;
  write_project(both.path(), R"("app_name": "Tovik")");
  write_project(desktop.path(), R"("platform_type": "desktop")");

  View mobile(both.path());
  EXPECT_EQ(texts(mobile.page().find_all(".ws-step-label")),
            (std::vector<std::string>{"App", "Accounts", "Version", "Build", "Languages",
                                      "Screenshots", "Store text", "Submit"}));
  EXPECT_EQ(texts(mobile.page().find_all(".ws-group-label")),
            (std::vector<std::string>{"Setup", "Build", "Store listing", "Release"}));

  View three(desktop.path());
  EXPECT_EQ(texts(three.page().find_all(".ws-step-label")),
            (std::vector<std::string>{"App", "Languages", "Screenshots"}));
  EXPECT_EQ(texts(three.page().find_all(".ws-group-label")),
            (std::vector<std::string>{"Setup", "Store listing"}));
  // Numbered by their place in the list; a pending step shows its number.
  EXPECT_EQ(three.page().find_all(".ws-step-mark").at(2).text, "3");
  EXPECT_EQ(three.page().get(".ws-step-active").attributes.at("aria-current"), "step");
  // The attribute is absent on a step that is not current, rather than present with a false value.
  EXPECT_FALSE(three.page().find_all(".ws-step").at(1).attribute("aria-current").has_value());
}

TEST(ProjectView, HeaderNameFallsBackToTheFolderAndThePathKeepsItsOrderMark) {
  TempFolder home;
  auto dir = home.path() / "My App";
  // A name of three spaces counts as blank, so the header uses the last part of the folder path.
  write_project(dir, R"("app_name": "   ")");
  View view(dir);
  EXPECT_EQ(view.page().text(".ws-proj-name"), "My App");
  auto path = view.page().get(".ws-proj-path");
  // The visible path starts with U+200E, the left-to-right mark, while the title attribute holds
  // the plain path.
  EXPECT_EQ(path.text, "\u200E" + dir.string());
  EXPECT_EQ(path.attributes.at("title"), dir.string());
}

TEST(ProjectView, OpensAtTheFirstUnfinishedStep) {
  TempFolder folder;
  // The project is a subfolder so that the bare remote can lie beside it and stay out of the
  // commit.
  auto dir = folder.path() / "app";
  write_project(dir, R"("app_name": "Tovik", "project_slug": "tovik",
      "ios_bundle_id": "com.acme.tovik", "android_bundle_id": "com.acme.tovik")");
  // Runs after write_project because the commit needs at least one file to succeed.
  make_pushed_repo(dir, folder.path() / "remote.git");

  View view(dir);
  EXPECT_EQ(view.ws().step.peek(), WorkflowStep::Accounts);
  EXPECT_EQ(view.page().text(".step-eyebrow"), "Step 2 of 8 · Setup");
  EXPECT_EQ(view.page().text(".step-head h1"), "Accounts & signing");
  EXPECT_EQ(view.page().text(".step-nav-next"), "Continue to Version");
  // The first button leads back and is named after the previous step, here App.
  EXPECT_EQ(view.page().find_all(".step-nav .btn").front().text, "App");
  // The App step is complete, so its mark is the check.
  EXPECT_EQ(mark_class(view.page(), 0), "ws-step-mark mark-done");
  EXPECT_TRUE(view.page().find(".ws-step .mark-done svg path").has_value());
}

// With no unfinished step left to open at, the view starts from the first one.
TEST(ProjectView, AllStepsDoneOpensTheAppPage) {
  TempFolder folder;
  auto dir = folder.path() / "app";
  auto shot = dir / "shots" / "1.png";
  write_file(shot, "png");
  // The raw string is broken off twice to splice in the screenshot path. The same existing file
  // serves as the source for en-US and as the finished output.
  write_project(dir, R"("platform_type": "desktop", "app_name": "Tovik", "project_slug": "tovik",
      "locale_sources": {"en-US": [")" +
                         shot.string() + R"("]},
      "output_paths": [["Desktop x", ")" +
                         shot.string() + R"("]])");
  make_pushed_repo(dir, folder.path() / "remote.git");

  View view(dir);
  EXPECT_EQ(view.ws().step.peek(), WorkflowStep::AppIdentity);
  EXPECT_EQ(view.page().find_all(".mark-done").size(), 3u);
  EXPECT_EQ(view.page().text(".step-eyebrow"), "Step 1 of 3 · Setup");
  // The first page has no step before it, so the forward button is the only one.
  EXPECT_EQ(texts(view.page().find_all(".step-nav .btn")),
            (std::vector<std::string>{"Continue to Languages"}));
}

TEST(ProjectView, StepButtonsAndNavigationMoveBetweenPages) {
  TempFolder folder;
  write_project(folder.path(), R"("platform_type": "desktop")");
  View view(folder.path());
  auto& page = view.page();

  page.click(".step-nav-next");
  EXPECT_EQ(page.text(".step-eyebrow"), "Step 2 of 3 · Store listing");
  // A step change asks the browser to scroll to the top, and this must be the last script sent.
  EXPECT_EQ(page.scripts().back(), "window.scrollTo(0, 0);");
  page.click(".step-nav-next");
  EXPECT_EQ(page.text(".step-eyebrow"), "Step 3 of 3 · Store listing");
  EXPECT_FALSE(page.find(".step-nav-next").has_value());
  // On the last step the forward button is gone, so the selector finds the one leading back to
  // Languages.
  EXPECT_EQ(page.text(".step-nav .btn"), "Languages");

  page.click(".ws-step");  // the first: App
  EXPECT_EQ(page.text(".step-head h1"), "App identity");
  EXPECT_EQ(page.text(".step-nav-next"), "Continue to Languages");
}

// The chosen step and the shown step can differ. Build is not in the desktop list, so App is shown
// while the signal keeps Build, and Build returns once the platform has that step again.
TEST(ProjectView, SwitchingToDesktopShowsAppWithoutForgettingTheStep) {
  TempFolder folder;
  write_project(folder.path(), "");
  View view(folder.path());
  auto& page = view.page();
  workspace::go_to_step(view.ws(), WorkflowStep::Build);
  page.run_until_idle();
  EXPECT_EQ(page.text(".step-eyebrow"), "Step 4 of 8 · Build");

  workspace::update_project(view.ws(),
                            [](ProjectState& p) { p.platform_type = PlatformType::Desktop; });
  page.run_until_idle();
  EXPECT_EQ(page.text(".step-head h1"), "App identity");
  EXPECT_EQ(page.text(".ws-step-active .ws-step-label"), "App");
  EXPECT_EQ(view.ws().step.peek(), WorkflowStep::Build);

  workspace::update_project(view.ws(),
                            [](ProjectState& p) { p.platform_type = PlatformType::Ios; });
  page.run_until_idle();
  EXPECT_EQ(page.text(".step-head h1"), "Build");
}

TEST(ProjectView, StartsWithTheFirstLanguage) {
  TempFolder folder;
  // French comes first here, so a fixed choice of en-US would not pass.
  write_project(folder.path(), R"("locales": ["fr-FR", "en-US"])");
  View view(folder.path());
  EXPECT_EQ(view.ws().language.peek(), "fr-FR");
}

TEST(ProjectView, SettingsButtonOpensAndClosesTheDialogAndLocksScrolling) {
  TempFolder folder;
  write_project(folder.path(), "");
  View view(folder.path());
  auto& page = view.page();
  EXPECT_FALSE(page.find(".settings-popup").has_value());
  page.click(".ws-settings-btn");
  EXPECT_TRUE(page.find(".settings-popup").has_value());
  // Counts over the whole script log since the view was made, so the expected numbers are running
  // totals and not counts for one click.
  auto ran = [&](const std::string& script) {
    return std::count(page.scripts().begin(), page.scripts().end(), script);
  };
  EXPECT_EQ(ran("document.body.style.overflow = 'hidden';"), 1);
  page.click(".ws-settings-btn");
  EXPECT_FALSE(page.find(".settings-popup").has_value());
  EXPECT_EQ(ran("document.body.style.overflow = '';"), 2);  // at the first render and now
}

TEST(ProjectView, StepMarksFollowJobsAndKeyTests) {
  TempFolder folder;
  auto dir = folder.path() / "app";
  auto key_file = folder.path() / "play.json";
  auto keystore = folder.path() / "upload.jks";
  write_file(key_file, "{}");
  write_file(keystore, "x");
  // Both paths name files written above, so checks that look for the files on disk can succeed.
  write_file(dir / ".env", "GOOGLE_PLAY_JSON_KEY=" + key_file.string() +
                               "\nANDROID_KEYSTORE_PATH=" + keystore.string() +
                               "\nANDROID_KEYSTORE_PASSWORD=pw\n");
  write_project(dir, R"("platform_type": "android")");
  Settings settings;
  // A backup dated this far ahead is later than the key files just written, whenever the test
  // runs.
  settings.last_backup_at = "2099-01-01 00:00";
  settings.keys_dir = (folder.path() / "keys").string();

  View view(dir, settings);
  auto& page = view.page();
  // Accounts (second) is done with every check passing; a failed key test needs attention.
  EXPECT_EQ(mark_class(page, 1), "ws-step-mark mark-done");
  // Sets the outcome of the key test directly, so no request to the store is needed. This one
  // failure outweighs the checks that still pass.
  view.ws().play_test.set(jobs::MessageJobState::failed("401 Unauthorized"));
  page.run_until_idle();
  EXPECT_EQ(mark_class(page, 1), "ws-step-mark mark-attn");
  EXPECT_EQ(page.find_all(".ws-step-mark").at(1).text, "!");
  EXPECT_EQ(page.find_all(".ws-step").at(1).attributes.at("title"), "Accounts — needs attention");

  // A running build turns the Build mark into the spinner.
  view.ws().build_job.set(jobs::BuildJobState::running("build_android_release.sh"));
  page.run_until_idle();
  // Index 3 is the fourth step, Build, as index 1 above is Accounts.
  auto build = page.find_all(".ws-step").at(3);
  EXPECT_EQ(build.attributes.at("title"), "Build — running");
  EXPECT_EQ(mark_class(page, 3), "ws-step-mark mark-run");
  EXPECT_TRUE(page.find(".mark-run .spinner.spinner-dark").has_value());
}

TEST(ProjectView, BackToProjectsEndsTheJobTasksOfTheView) {
  TempFolder folder;
  write_project(folder.path(), "");
  View view(folder.path());
  auto& page = view.page();
  // Shared ownership keeps the flag readable after the task's frame is destroyed.
  auto reached = std::make_shared<bool>(false);
  // The flag is passed as a parameter because parameters are copied into the coroutine frame. A
  // capture would live in the temporary lambda, which is gone before the task wakes.
  ui::spawn(view.ws().view_scope, [](std::shared_ptr<bool> flag) -> ui::Task<> {
    co_await ui::sleep_for(std::chrono::seconds(5));
    *flag = true;
  }(reached));
  // Lets the task reach its sleep, so that closing the view ends a waiting task and not one that
  // never began.
  page.run_until_idle();

  page.click(".btn-back");
  EXPECT_EQ(page.text(".picker-screen"), "picker");
  // Ten seconds go well past the five second sleep; a surviving task would have set the flag.
  page.advance(std::chrono::seconds(10));
  EXPECT_FALSE(*reached);
}

TEST(ProjectView, AFailedSaveShowsALastingWarningUntilASaveSucceeds) {
  TempFolder folder;
  write_project(folder.path(), "");
  View view(folder.path());
  auto& page = view.page();
  EXPECT_FALSE(page.find(".save-warning").has_value());

  auto file = project_file_path(folder.path());
  // The file must go first, since a directory cannot be created where a file of that name exists.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // the save cannot replace a folder
  workspace::update_project(view.ws(), [](ProjectState& p) { p.app_name = "A"; });
  page.run_until_idle();
  ASSERT_TRUE(page.find(".save-warning").has_value());
  EXPECT_NE(page.text(".save-warning").find(file.string()), std::string::npos);
  workspace::update_project(view.ws(), [](ProjectState& p) { p.app_name = "B"; });  // still failing
  page.run_until_idle();
  EXPECT_TRUE(page.find(".save-warning").has_value());
  // A failed save does not roll back the edit: the workspace holds "B" although the disk never
  // received it.
  EXPECT_EQ(view.ws().project.peek().app_name, "B");

  // Removing the empty folder clears the way, and the next edit then both saves and takes the
  // warning down.
  std::filesystem::remove(file);
  workspace::update_project(view.ws(), [](ProjectState& p) { p.app_name = "C"; });
  page.run_until_idle();
  EXPECT_FALSE(page.find(".save-warning").has_value());
  EXPECT_NE(read_file(file).find("\"app_name\": \"C\""), std::string::npos);
}

// The open put back a record that an interrupted save had cut short: the view
// says so while the project is open; the next open has nothing to say.
TEST(ProjectView, ARestoredRecordIsNotedUntilTheNextSave) {
  TempFolder folder, data;
  // Points the user data folder at a temporary one, so that the test neither reads nor changes the
  // real one.
  bq::testing::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  const std::string whole = R"({"app_name": "Kept", "project_slug": "kept"})";
  // The object closes after "Ne" and more text follows, so this does not parse as one JSON value.
  // It looks like a short record written over the start of a longer one.
  write_file(folder.path() / "brightquay.json", R"({"app_name": "Ne"} "project_slug": "kept"})");
  write_file(interrupted_save_copy(folder.path()), whole);

  {
    // The enclosing block destroys this view, and with it the key lock it holds, before the second
    // view opens the same folder.
    View view(folder.path());
    auto& page = view.page();
    EXPECT_EQ(view.ws().project.peek().app_name, "Kept");
    ASSERT_TRUE(page.find(".restore-notice").has_value());
    EXPECT_NE(page.text(".restore-notice").find("interrupted"), std::string::npos);
    workspace::update_project(view.ws(), [](ProjectState& p) { p.app_name = "Changed"; });
    page.run_until_idle();
    // The edit has been saved by now, yet the notice stays for as long as this view is open.
    EXPECT_TRUE(page.find(".restore-notice").has_value());
  }
  View again(folder.path());
  EXPECT_EQ(again.ws().project.peek().app_name, "Changed");
  EXPECT_FALSE(again.page().find(".restore-notice").has_value());
}

// What the open repairs (old screenshot paths moved, blank fields filled) is
// saved after the view shows, and the file then holds the record as shown.
TEST(ProjectView, TheRepairsOfTheOpenReachTheDisk) {
  TempFolder folder;
  // Gives the open two things to repair: a path in the old source_paths member and a missing
  // version.
  write_project(folder.path(), R"("app_name": "Old", "source_paths": ["/s/a.png"])");
  View view(folder.path());
  EXPECT_EQ(view.page().text(".step-head h1"), "App identity");
  const auto& shown = view.ws().project.peek();
  EXPECT_TRUE(shown.source_paths.empty());
  EXPECT_FALSE(shown.version.empty());
  auto saved = parse_project_state(read_file(project_file_path(folder.path())));
  // Must stop the test on failure, as the next check dereferences the parsed record.
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, shown);
  EXPECT_FALSE(view.page().find(".save-warning").has_value());
}

// The open's save fails: its standard-error line is printed once and the lasting
// warning shows, as for an edit.
TEST(ProjectView, AFailedSaveOfTheOpenShowsTheWarning) {
  TempFolder folder;
  auto file = project_file_path(folder.path());
  std::filesystem::create_directory(file);  // the save cannot replace a folder
  ::testing::internal::CaptureStderr();
  // The open and its first save both happen inside this constructor, so the capture needs to
  // surround nothing else.
  View view(folder.path());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "[Brightquay] \u26A0\uFE0F  Failed to save project state to " + file.string() + ": ";
  // Only the start of the line is compared, because the reason after the colon comes from the
  // failed save and may differ between systems.
  EXPECT_TRUE(err.starts_with(line)) << err;
  // Searching from offset 1 skips the match at the start, so any hit would be a second printing.
  EXPECT_EQ(err.find(line, 1), std::string::npos) << err;
  ASSERT_TRUE(view.page().find(".save-warning").has_value());
  EXPECT_NE(view.page().text(".save-warning").find(file.string()), std::string::npos);
}

}  // namespace
}  // namespace bq::view
