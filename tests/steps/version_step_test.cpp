#include "steps/version_step.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/project_file.hpp"
#include "view/view_fixture.hpp"

namespace bq::steps {
namespace {

using bq::testing::TempFolder;
using bq::testing::View;
using bq::testing::write_project;

// The Version page of a project with the given record members.
struct VersionPage {
  explicit VersionPage(const std::string& members) {
    write_project(folder.path(), members);
    view.emplace(folder.path());
    workspace::go_to_step(view->ws(), workspace::WorkflowStep::Version);
    page().run_until_idle();
  }
  ui::testing::Harness& page() { return view->page(); }
  ProjectState saved() const { return load_project_state(folder.path()); }
  std::vector<std::string> bump_titles() {
    std::vector<std::string> titles;
    for (const auto& button : page().find_all(".number-row button"))
      titles.push_back(button.attributes.at("title"));
    return titles;
  }

  TempFolder folder;
  std::optional<View> view;
};

TEST(VersionStep, AVersionIsStoredAsTypedAndBumpedFromItsTrimmedForm) {
  VersionPage v(R"("version": "1.0.0", "platform_type": "ios_android")");
  auto& page = v.page();
  page.input("input[placeholder=1.0.0]", " 1.2 ");
  EXPECT_EQ(v.saved().version, " 1.2 ");
  EXPECT_EQ(v.bump_titles(),
            (std::vector<std::string>{"Bump to 2.0.0", "Bump to 1.3.0", "Bump to 1.2.1"}));
  EXPECT_EQ(page.text(".settings-field .settings-hint"),
            "What users see in the stores. Used as CFBundleShortVersionString and the App Store "
            "Connect version, and Android versionName.");

  page.click_id(page.find_by_text("Minor", "button").value().id);
  EXPECT_EQ(v.saved().version, "1.3.0");
  EXPECT_EQ(page.get("input[placeholder=1.0.0]").value, "1.3.0");
}

TEST(VersionStep, AnInvalidVersionIsMarkedAndHasNoBumps) {
  VersionPage v(R"("version": "1.0.0")");
  auto& page = v.page();
  for (std::string text : {"1.2.3.4", "1..2", "1.1234567890", ""}) {
    page.input("input[placeholder=1.0.0]", text);
    EXPECT_EQ(v.saved().version, text);
    EXPECT_TRUE(page.get("input[placeholder=1.0.0]").has_class("input-invalid")) << text;
    EXPECT_TRUE(v.bump_titles().empty()) << text;
    EXPECT_EQ(page.text(".hint-error"),
              "Use one to three numbers separated by dots, e.g. 1.2 or 1.2.0.");
  }
}

TEST(VersionStep, TheHintAndFieldsFollowThePlatform) {
  VersionPage ios(R"("version": "1", "platform_type": "ios")");
  EXPECT_EQ(ios.page().text(".settings-field .settings-hint"),
            "What users see in the stores. Used as CFBundleShortVersionString and the App Store "
            "Connect version.");
  EXPECT_EQ(ios.page().text(".build-config-grid label"), "iOS build (CFBundleVersion)");
  EXPECT_EQ(ios.page().find_all(".build-config-grid input").size(), 1u);

  VersionPage android(R"("version": "1", "platform_type": "android")");
  EXPECT_EQ(android.page().text(".settings-field .settings-hint"),
            "What users see in the stores. Used as Android versionName.");
  EXPECT_EQ(android.page().text(".build-config-grid label"), "Android versionCode");
  EXPECT_EQ(android.page().find_all(".build-config-grid input").size(), 1u);
}

TEST(VersionStep, BuildNumberInputStoresOnlyPositiveNumbers) {
  VersionPage v(R"("version": "1.0.0", "ios_build_number": 5, "android_version_code": 9)");
  auto& page = v.page();
  auto fields = page.find_all(".build-config-grid input");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].attributes.at("type"), "number");
  EXPECT_EQ(fields[0].attributes.at("min"), "1");
  EXPECT_EQ(fields[0].value, "5");

  const std::pair<std::string, std::uint32_t> typed[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"007", 7},
      {"0", 7},
      {"+", 7},
      {"", 7},
      {"4294967296", 7},
      {"1.5", 7},
      {"1e3", 7},
      {"-3", 7},
      {"4294967295", 4294967295u},
  };
  for (const auto& [text, expected] : typed) {
    page.input(".build-config-grid input", text);  // the first: iOS
    EXPECT_EQ(v.saved().ios_build_number, expected) << text;
    EXPECT_EQ(v.saved().android_version_code, 9u) << text;
  }
}

TEST(VersionStep, TheToggleStoresTheCheckedState) {
  VersionPage v(R"("version": "1.0.0", "auto_increment_build": true)");
  auto& page = v.page();
  EXPECT_EQ(page.get(".toggle-row input").checked, true);
  page.check(".toggle-row input", false);
  EXPECT_FALSE(v.saved().auto_increment_build);
  page.check(".toggle-row input", true);
  EXPECT_TRUE(v.saved().auto_increment_build);
}

}  // namespace
}  // namespace bq::steps
