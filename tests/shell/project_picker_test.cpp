/*
 * Drives the project picker through a UI harness and checks both what it renders and what it hands
 * back. Each page mounts picker_root, which feeds the seeded settings in as a context signal and
 * records every folder the picker opens. Because seeded is read while a page is being built, tests
 * fill it before they construct their Harness. Native dialogs are replaced by a script file with
 * one answer per line, so the order of the lines has to match the order of the clicks.
 */
#include "shell/project_picker.hpp"

#include <gtest/gtest.h>

#include "platform/dialogs.hpp"
#include "project/project_file.hpp"
#include "settings/settings.hpp"
#include "shell_env.hpp"
#include "ui/testing.hpp"
#include "ui/ui.hpp"

namespace bq::shell {
namespace {

using testing::read_file;
using testing::write_file;
using Harness = ui::testing::Harness;

// What the root under test gives the picker, and what the picker hands back.
Settings seeded;
// Paths passed to the picker's callback, in call order; an empty list proves that nothing was
// opened.
std::vector<std::string> opened;

// The signal starts as a copy of seeded, so a page does not see later changes to the global. That
// is why the recents test builds a second Harness after filling the list.
ui::Element picker_root(ui::Cx& cx) {
  auto settings = ui::use_signal(cx, [] { return seeded; });
  ui::provide_context(cx, settings);
  return ui::component(ProjectPicker,
                       ProjectPickerProps{[](const std::string& path) { opened.push_back(path); }});
}

// The globals and the dialog mode outlive a single test, so SetUp resets them all. TearDown puts
// the cancelling dialogs back before the base class finishes, so no later test reads this one's
// script.
class PickerTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    seeded = Settings{};
    opened.clear();
    platform::use_cancelling_dialogs();
  }
  void TearDown() override {
    platform::use_cancelling_dialogs();
    ShellTest::TearDown();
  }
  // The dialogs answer these lines, one per dialog.
  void answer_dialogs(const std::string& lines) {
    // Uses root, which ShellTest::SetUp assigns, so this can only be called once the fixture is
    // set up.
    auto script = root / "dialogs.txt";
    write_file(script, lines);
    platform::use_scripted_dialogs(script);
  }
};

TEST_F(PickerTest, RecentProjectsListInStoredOrderAndOpenOnClick) {
  Harness empty(picker_root);
  EXPECT_FALSE(empty.find(".picker-recents"));
  EXPECT_FALSE(empty.find_by_text("Recent Projects"));

  // A trailing slash still yields the name "first", while "/" has no last component and shows an
  // empty name beside its path.
  seeded.recent_projects = {"/home/dev/apps/second", "/home/dev/apps/first/", "/"};
  Harness page(picker_root);
  EXPECT_EQ(page.text(".picker-recents-label"), "Recent Projects");
  auto rows = page.find_all(".picker-recent-item");
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::pair<std::string, std::string>> shown;
  // Names and paths are queried separately and joined by index, which relies on each row holding
  // exactly one of both.
  for (const auto& name : page.find_all(".picker-recent-item .picker-recent-name"))
    shown.emplace_back(name.text, "");
  auto paths = page.find_all(".picker-recent-item .picker-recent-path");
  for (std::size_t i = 0; i < paths.size(); ++i) shown[i].second = paths[i].text;
  EXPECT_EQ(
      shown,
      (std::vector<std::pair<std::string, std::string>>{
          {"second", "/home/dev/apps/second"}, {"first", "/home/dev/apps/first/"}, {"", "/"}}));

  // The click hands back the path exactly as stored, trailing slash included.
  page.click_id(rows[1].id);
  EXPECT_EQ(opened, std::vector<std::string>{"/home/dev/apps/first/"});
}

TEST_F(PickerTest, PlaceholdersFollowNameAndSlugAtEveryKeystroke) {
  Harness page(picker_root);
  page.click(".picker-new-btn");
  auto inputs = page.find_all(".new-project-panel input");
  ASSERT_EQ(inputs.size(), 3u);
  // Looks the inputs up again on each call to read the current attributes. Index 0 is the app
  // name, 1 the slug and 2 the bundle ID; a missing attribute reads as "".
  auto placeholders = [&] {
    auto now = page.find_all(".new-project-panel input");
    return std::pair{now[1].attribute("placeholder").value_or(""),
                     now[2].attribute("placeholder").value_or("")};
  };
  EXPECT_EQ(placeholders(), (std::pair<std::string, std::string>{"", "com.company.app"}));

  page.input("input[placeholder=My App]", "My App");
  EXPECT_EQ(placeholders(), (std::pair<std::string, std::string>{"myapp", "com.veldtorn.myapp"}));

  // The slug field is found by the placeholder derived from the name. Typing "custom" there
  // changes the bundle ID's suggestion, but the slug's own placeholder still follows the name.
  page.input("input[placeholder=myapp]", "custom");
  EXPECT_EQ(placeholders(), (std::pair<std::string, std::string>{"myapp", "com.veldtorn.custom"}));
}

TEST_F(PickerTest, PlatformButtonsSelectOne) {
  Harness page(picker_root);
  page.click(".picker-new-btn");
  // Collects every highlighted button rather than the first, so a selection that failed to clear
  // the previous one would show up as two entries.
  auto active = [&] {
    std::vector<std::string> out;
    for (const auto& button : page.find_all(".platform-btn"))
      if (button.has_class("platform-btn-active")) out.push_back(button.text);
    return out;
  };
  std::vector<std::string> labels;
  for (const auto& button : page.find_all(".platform-btn")) labels.push_back(button.text);
  EXPECT_EQ(labels, (std::vector<std::string>{"iOS + Android", "iOS", "Android", "Desktop"}));
  EXPECT_EQ(active(), std::vector<std::string>{"iOS + Android"});
  page.click_id(page.find_by_text("Desktop", ".platform-btn")->id);
  EXPECT_EQ(active(), std::vector<std::string>{"Desktop"});
}

TEST_F(PickerTest, ValidationMessagesInOrderAndTheToggleClearsThem) {
  Harness page(picker_root);
  page.click(".picker-new-btn");
  auto create = [&] { page.click_id(page.find_by_text("Create Project", "button")->id); };

  // A name made only of spaces counts as missing.
  page.input("input[placeholder=My App]", "   ");
  create();
  EXPECT_EQ(page.text(".new-project-error"), "App Name is required.");

  // The name is no longer blank, but "!!!" has no character a slug can use, so the second check
  // answers.
  page.input("input[placeholder=My App]", "!!!");
  create();
  EXPECT_EQ(page.text(".new-project-error"),
            "Could not derive a slug — please fill in Project Slug.");

  // "My App" yields the slug "myapp", which leaves the missing parent folder as the next
  // complaint.
  page.input("input[placeholder=My App]", "My App");
  create();
  EXPECT_EQ(page.text(".new-project-error"), "Please choose a parent folder.");
  EXPECT_TRUE(opened.empty());

  // "Cancel" keeps the values and drops the message.
  EXPECT_EQ(page.text(".picker-new-btn"), "Cancel");
  page.click(".picker-new-btn");
  EXPECT_FALSE(page.find(".new-project-panel"));
  EXPECT_EQ(page.text(".picker-new-btn"), "New Project…");
  page.click(".picker-new-btn");
  EXPECT_FALSE(page.find(".new-project-error"));
  EXPECT_EQ(page.get("input[placeholder=My App]").value, "My App");
}

TEST_F(PickerTest, DialogsPickTheParentAndOpenExistingFolders) {
  auto parent = root / "projects";
  std::filesystem::create_directories(parent);
  // Four answers in click order: an empty line cancels, then the parent folder, then the existing
  // project, then another empty line cancels.
  answer_dialogs("\n" + parent.string() + "\n" + "/elsewhere/existing\n\n");
  Harness page(picker_root);
  page.click(".picker-new-btn");
  page.click_id(page.find_by_text("Choose Folder…", "button")->id);  // cancelled
  EXPECT_EQ(page.text(".folder-pick-hint"), "No folder selected");
  page.click_id(page.find_by_text("Choose Folder…", "button")->id);
  EXPECT_EQ(page.text(".folder-pick-path"), parent.string());

  page.click(".picker-open-btn");
  EXPECT_EQ(opened, std::vector<std::string>{"/elsewhere/existing"});
  page.click(".picker-open-btn");  // cancelled: nothing happens
  EXPECT_EQ(opened.size(), 1u);
}

// A folder whose path is not UTF-8 could never be written to the settings file:
// it is refused with a message wherever it comes in, and nothing is opened.
TEST_F(PickerTest, FoldersWhosePathIsNotTextAreRefusedWhereTheyComeIn) {
  // The byte E9 opens a multi-byte UTF-8 sequence that never continues, so the path is invalid.
  // The expected message shows U+FFFD in its place.
  const std::string bad = (root / "caf\xE9").string();
  // Two answers, one for the open button and one for the parent folder; clicking a recent row uses
  // no dialog.
  answer_dialogs(bad + "\n" + bad + "\n");
  seeded.recent_projects = {bad, "/home/dev/apps/good"};
  Harness page(picker_root);
  const std::string message =
      "The path of this folder is not valid UTF-8 text, so Brightquay cannot keep it in its "
      "settings: " +
      (root / "caf\uFFFD").string() + ". Rename the folder, then choose it again.";

  page.click(".picker-open-btn");
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(page.text(".new-project-error"), message);
  page.click_id(page.find_all(".picker-recent-item")[0].id);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(page.text(".new-project-error"), message);
  // A successful open also removes the message left by the refused folder.
  page.click_id(page.find_all(".picker-recent-item")[1].id);
  EXPECT_EQ(opened, std::vector<std::string>{"/home/dev/apps/good"});
  EXPECT_FALSE(page.find(".new-project-error"));

  page.click(".picker-new-btn");
  page.click_id(page.find_by_text("Choose Folder…", "button")->id);
  EXPECT_EQ(page.text(".folder-pick-hint"), "No folder selected");
  // With the form open, the message appears inside its panel, and the refused folder is not kept
  // as the parent.
  EXPECT_EQ(page.text(".new-project-panel .new-project-error"), message);
}

// A typed bundle ID that a store of the chosen platforms would refuse is marked
// at once; a blank one takes the default and is not.
TEST_F(PickerTest, ATypedBundleIdTheStoresWouldRefuseIsMarked) {
  Harness page(picker_root);
  page.click(".picker-new-btn");
  auto marks = [&] {
    std::vector<std::string> texts;
    for (const auto& mark : page.find_all(".new-project-panel .hint-error"))
      texts.push_back(mark.text);
    return texts;
  };
  const std::string apple =
      "App Store Connect accepts only letters, digits, hyphens (-) and periods (.) in a bundle ID.";
  const std::string android =
      "Android needs a package of two or more parts separated by periods, each starting with a "
      "letter and holding only letters, digits and underscores (_).";
  page.input("input[placeholder=My App]", "Café Tracker");
  EXPECT_EQ(page.find_all(".new-project-panel input")[2].attribute("placeholder"),
            "com.veldtorn.cafetracker");
  EXPECT_TRUE(marks().empty());

  // This placeholder depends on name and slug only, so the selector keeps matching while the
  // bundle ID itself is edited.
  const std::string bundle = "input[placeholder='com.veldtorn.cafetracker']";
  // The "é" breaks both rules. The hyphen in the next value is allowed by the Apple rule but not
  // by the Android one, so one mark remains.
  page.input(bundle, "com.acme.café");
  EXPECT_EQ(marks(), (std::vector<std::string>{apple, android}));
  page.input(bundle, "com.acme.cafe-tracker");
  EXPECT_EQ(marks(), (std::vector<std::string>{android}));
  // Switching platform re-evaluates the text already typed: without Android, the hyphen is
  // acceptable.
  page.click_id(page.find_by_text("iOS", "button")->id);
  EXPECT_TRUE(marks().empty());
  page.input(bundle, "com.acme.cafe");
  page.click_id(page.find_by_text("iOS + Android", "button")->id);
  EXPECT_TRUE(marks().empty());
}

TEST_F(PickerTest, CreateProjectScaffoldsAndOpensTheNewFolder) {
  auto parent = root / "projects";
  std::filesystem::create_directories(parent / "taken");
  // One file makes the folder non-empty, so creating "Taken", whose slug is "taken", must fail and
  // leave that file as it was.
  write_file(parent / "taken" / "README", "mine");
  answer_dialogs(parent.string() + "\n");
  Harness page(picker_root);
  page.click(".picker-new-btn");
  page.click_id(page.find_by_text("Choose Folder…", "button")->id);
  page.input("input[placeholder=My App]", "Taken");
  page.click_id(page.find_by_text("Create Project", "button")->id);
  EXPECT_NE(page.text(".new-project-error").find("not empty"), std::string::npos);
  EXPECT_EQ(read_file(parent / "taken" / "README"), "mine");

  // The failed attempt keeps the form and its chosen parent, so only the name changes and one
  // dialog answer is enough.
  page.input("input[placeholder=My App]", "My App");
  page.click_id(page.find_by_text("Android", ".platform-btn")->id);
  page.click_id(page.find_by_text("Create Project", "button")->id);
  // Stops here on a mismatch, since the checks below read the new folder from disk.
  ASSERT_EQ(opened, std::vector<std::string>{(parent / "myapp").string()});
  EXPECT_FALSE(page.find(".new-project-panel"));
  EXPECT_TRUE(std::filesystem::exists(parent / "myapp" / "Cargo.toml"));
  EXPECT_FALSE(std::filesystem::exists(parent / "myapp" / "Entitlements.plist"));
  EXPECT_EQ(load_project_state(parent / "myapp").platform_type, PlatformType::Android);
}

}  // namespace
}  // namespace bq::shell
