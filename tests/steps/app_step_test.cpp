#include "steps/app_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "core/percent.hpp"
#include "platform/dialogs.hpp"
#include "project/project_file.hpp"
#include "view/view_fixture.hpp"
#include "steps/app_icon.hpp"
#include "steps/check_row_view.hpp"
#include "ui/local_image.hpp"

namespace bq::steps {
namespace {

using bq::testing::make_pushed_repo;
using bq::testing::read_file;
using bq::testing::sh;
using bq::testing::TempFolder;
using bq::testing::View;
using bq::testing::write_file;
using bq::testing::write_project;

std::vector<std::string> labels(ui::testing::Harness& page) {
  std::vector<std::string> out;
  for (const auto& label : page.find_all(".build-config-label")) out.push_back(label.text);
  return out;
}

TEST(AppStep, ShowsTheFieldsAndCardsOfThePlatform) {
  TempFolder desktop, ios, android;
  write_project(desktop.path(), R"("platform_type": "desktop")");
  write_project(ios.path(), R"("platform_type": "ios")");
  write_project(android.path(),
                R"("platform_type": "android", "android_bundle_id": "com.acme.app")");

  View d(desktop.path());
  EXPECT_EQ(labels(d.page()), (std::vector<std::string>{"App Name", "Project Slug"}));
  EXPECT_FALSE(d.page().find_by_text("Android package across the project").has_value());
  EXPECT_TRUE(d.page().find_by_text("Source code").has_value());
  EXPECT_EQ(d.page().text(".platform-hint"),
            "Desktop projects only use the screenshot steps — there is nothing to sign, build or "
            "submit here.");
  EXPECT_EQ(d.page().text(".platform-btn-active"), "Desktop");
  EXPECT_EQ(d.page().find_all(".logo-upload-row button").size(), 1u);  // no icon yet

  View i(ios.path());
  EXPECT_EQ(labels(i.page()),
            (std::vector<std::string>{"App Name", "Project Slug", "iOS Bundle ID"}));
  EXPECT_FALSE(i.page().find_by_text("Android package across the project").has_value());

  View a(android.path());
  EXPECT_EQ(labels(a.page()),
            (std::vector<std::string>{"App Name", "Project Slug", "Android Package"}));
  EXPECT_TRUE(a.page().find_by_text("Android package across the project").has_value());
  EXPECT_EQ(a.page().text(".platform-hint"),
            "Decides which bundles you build, which screenshot sizes you export and which stores "
            "you submit to.");
}

TEST(AppStep, EveryKeystrokeIsSavedAsTyped) {
  TempFolder folder;
  write_project(folder.path(), R"("platform_type": "android")");
  View view(folder.path());
  auto& page = view.page();
  page.input("input[placeholder=Tovik]", " My App ");
  EXPECT_NE(read_file(project_file_path(folder.path())).find("\"app_name\": \" My App \""),
            std::string::npos);
  EXPECT_EQ(page.text(".ws-proj-name"), "My App");
  page.input("input[placeholder=com.company.app]", " com.acme.app");
  EXPECT_EQ(view.ws().project.peek().android_bundle_id, " com.acme.app");
}

// Each identifier field marks a value its store would refuse, while it is typed.
TEST(AppStep, IdentifiersTheStoresWouldRefuseAreMarked) {
  TempFolder folder;
  write_project(folder.path(), R"("platform_type": "ios_android", "ios_bundle_id": "com.acme.café",
                "android_bundle_id": "com.acme.app")");
  View view(folder.path());
  auto& page = view.page();
  auto marks = [&] {
    std::vector<std::string> out;
    for (const auto& mark : page.find_all(".build-config-field .hint-error"))
      out.push_back(mark.text);
    return out;
  };
  const std::string apple =
      "App Store Connect accepts only letters, digits, hyphens (-) and periods (.) in a bundle ID.";
  const std::string android =
      "Android needs a package of two or more parts separated by periods, each starting with a "
      "letter and holding only letters, digits and underscores (_).";
  EXPECT_EQ(marks(), std::vector<std::string>{apple});
  page.input("input[placeholder=com.company.app]", " com.acme.cafe ");  // the iOS field
  EXPECT_TRUE(marks().empty());
  workspace::update_project(view.ws(),
                            [](ProjectState& p) { p.android_bundle_id = "com.acme.cafe-app"; });
  page.run_until_idle();
  EXPECT_EQ(marks(), std::vector<std::string>{android});
}

TEST(AppStep, PlatformButtonsSetBothExportFlags) {
  TempFolder folder;
  write_project(folder.path(), R"("export_ios": false)");
  View view(folder.path());
  auto& page = view.page();
  struct Case {
    const char* label;
    PlatformType platform;
    bool ios, android;
  };
  for (auto c : {Case{"Desktop", PlatformType::Desktop, false, false},
                 Case{"Android", PlatformType::Android, false, true},
                 Case{"iOS", PlatformType::Ios, true, false},
                 Case{"iOS + Android", PlatformType::IosAndroid, true, true},
                 Case{"iOS + Android", PlatformType::IosAndroid, true, true}}) {
    page.click_id(page.find_by_text(c.label, "button").value().id);
    auto saved = load_project_state(folder.path());
    EXPECT_EQ(saved.platform_type, c.platform) << c.label;
    EXPECT_EQ(saved.export_ios, c.ios) << c.label;
    EXPECT_EQ(saved.export_android, c.android) << c.label;
    EXPECT_EQ(page.text(".platform-btn-active"), c.label);
  }
}

TEST(AppStep, IconPreviewAndRemoval) {
  TempFolder folder;
  auto logo = folder.path() / "my icons" / "Ikon ä.png";
  write_file(logo, "png");
  write_project(folder.path(), R"("logo_path": ")" + logo.string() + R"(")");
  View view(folder.path());
  auto& page = view.page();
  auto thumb = page.get(".logo-thumb");
  EXPECT_EQ(thumb.attributes.at("src"),
            ui::local_image_src("/localimg/" + core::percent_encode(logo.string())));
  EXPECT_NE(thumb.attributes.at("src").find("my%20icons%2FIkon%20%C3%A4.png"), std::string::npos);
  EXPECT_EQ(page.text(".logo-path"), logo.string());

  page.click(".btn-remove");
  EXPECT_FALSE(page.find(".logo-preview").has_value());
  EXPECT_FALSE(load_project_state(folder.path()).logo_path.has_value());
  EXPECT_TRUE(std::filesystem::exists(logo));
}

TEST(AppIcon, CopiesIntoAssetsWithoutReplacingAnotherFile) {
  TempFolder folder;
  auto project = folder.path() / "app";
  auto first = folder.path() / "a" / "icon.png";
  auto second = folder.path() / "b" / "icon.png";
  write_file(first, "first");
  write_file(second, "second");

  auto copy = copy_logo_into_assets(project, first);
  EXPECT_EQ(copy, project / "assets" / "icon.png");
  EXPECT_EQ(read_file(copy), "first");
  // Another file of the same name gets a free name; the first copy stays.
  auto other = copy_logo_into_assets(project, second);
  EXPECT_EQ(other, project / "assets" / "icon-2.png");
  EXPECT_EQ(read_file(copy), "first");
  EXPECT_EQ(read_file(other), "second");
  // A file that already is the one in assets is used as it is, untouched.
  EXPECT_EQ(copy_logo_into_assets(project, copy), copy);
  EXPECT_EQ(read_file(copy), "first");
  // Nothing to copy.
  EXPECT_EQ(copy_logo_into_assets(project, folder.path() / "gone.png"), folder.path() / "gone.png");
}

// Choosing an icon again reuses or replaces the project's own copy instead of
// adding icon-2, icon-3 ...; a file of the user's is still never replaced.
TEST(AppIcon, ChoosingAgainReusesOrReplacesTheProjectsOwnCopy) {
  TempFolder folder;
  auto project = folder.path() / "app";
  auto picked = folder.path() / "downloads" / "icon.png";
  auto assets = project / "assets";
  write_file(picked, "v1");

  auto first = copy_logo_into_assets(project, picked);
  EXPECT_EQ(first, assets / "icon.png");
  // The same bytes again, current icon or not: the copy there is used.
  EXPECT_EQ(copy_logo_into_assets(project, picked, first), first);
  EXPECT_EQ(copy_logo_into_assets(project, picked), first);
  // New bytes over the current icon: replaced in place.
  write_file(picked, "v2");
  EXPECT_EQ(copy_logo_into_assets(project, picked, first), first);
  EXPECT_EQ(read_file(first), "v2");
  // New bytes while another file is current: the user's icon.png stays.
  write_file(picked, "v3");
  auto second = copy_logo_into_assets(project, picked, project / "elsewhere.png");
  EXPECT_EQ(second, assets / "icon-2.png");
  EXPECT_EQ(read_file(first), "v2");
  // That copy is now current: the next choice replaces it, and nothing piles up.
  write_file(picked, "v4");
  EXPECT_EQ(copy_logo_into_assets(project, picked, second), second);
  EXPECT_EQ(read_file(second), "v4");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(assets))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"icon-2.png", "icon.png"}));
}

TEST(AppIcon, TheChooserSetsTheLogoAndCancellingChangesNothing) {
  TempFolder folder;
  auto project = folder.path() / "app";
  auto picked = folder.path() / "icon.png";
  write_file(picked, "png");
  write_project(project, "");
  auto script = folder.path() / "dialogs.txt";
  write_file(script, "\n" + picked.string() + "\n");
  platform::use_scripted_dialogs(script);

  View view(project);
  auto& page = view.page();
  auto file = project_file_path(project);
  auto before = std::filesystem::last_write_time(file);
  auto text_before = read_file(file);
  page.click_id(page.find_by_text("Choose Icon…", "button").value().id);
  for (int i = 0; i < 50 && page.find(".logo-preview") == std::nullopt; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    page.run_until_idle();
  }
  EXPECT_EQ(std::filesystem::last_write_time(file), before);  // the first answer cancels
  EXPECT_EQ(read_file(file), text_before);

  page.click_id(page.find_by_text("Choose Icon…", "button").value().id);
  for (int i = 0; i < 200 && !page.find(".logo-preview").has_value(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    page.run_until_idle();
  }
  auto stored = (project / "assets" / "icon.png").string();
  EXPECT_EQ(page.text(".logo-path"), stored);
  EXPECT_EQ(load_project_state(project).logo_path, stored);
  EXPECT_EQ(read_file(stored), "png");
  platform::use_cancelling_dialogs();
}

TEST(IdentifiersCard, ListsOtherPackagesAndRewritesThemAll) {
  TempFolder folder;
  write_project(folder.path(),
                R"("platform_type": "android", "android_bundle_id": " com.acme.app ")");
  write_file(
      folder.path() / "src" / "main.rs",
      "const STORE: &str = \"https://play.google.com/store/apps/details?id=com.old.app\";\n");
  write_file(folder.path() / ".env", "ANDROID_PACKAGE_NAME=com.old.app\n");
  View view(folder.path());
  auto& page = view.page();

  auto rows = page.find_all(".check-row.check-bad .check-detail");
  std::vector<std::string> details;
  for (const auto& row : rows) details.push_back(row.text);
  EXPECT_EQ(details,
            (std::vector<std::string>{"src/main.rs:1 — com.old.app", ".env:1 — com.old.app",
                                      "Not a git repository — nothing backs this code up"}));
  page.click_id(page.find_by_text("Use com.acme.app everywhere", "button").value().id);

  EXPECT_NE(read_file(folder.path() / "src" / "main.rs").find("details?id=com.acme.app"),
            std::string::npos);
  EXPECT_EQ(read_file(folder.path() / ".env"), "ANDROID_PACKAGE_NAME=com.acme.app\n");
  EXPECT_TRUE(page.find_by_text("Code and .env agree").has_value());
  EXPECT_EQ(
      page.find_by_text("Store links, data paths and overrides all use com.acme.app").has_value(),
      true);
  EXPECT_FALSE(page.find_by_text("Different package").has_value());
}

TEST(IdentifiersCard, AFailedRewriteShowsTheErrorAndWhatIsLeft) {
  TempFolder folder;
  write_project(folder.path(),
                R"("platform_type": "android", "android_bundle_id": "com.acme.app")");
  auto source = folder.path() / "src" / "main.rs";
  write_file(source, "const S: &str = \"/data/data/com.old.app/files\";\n");
  write_file(folder.path() / ".env", "ANDROID_PACKAGE_NAME=com.old.app\n");
  View view(folder.path());
  auto& page = view.page();
  ASSERT_EQ(page.find_all(".check-row.check-bad").size(), 3u);  // two places and the git row
  write_file(source, "\xff\xfe not text");  // the first file of the fix can no longer be read

  page.click_id(page.find_by_text("Use com.acme.app everywhere", "button").value().id);
  EXPECT_EQ(page.text(".publish-status.publish-error"), "stream did not contain valid UTF-8");
  EXPECT_TRUE(page.find_by_text(".env:1 — com.old.app").has_value());
}

TEST(SourceCard, ReadsTheRealRepository) {
  TempFolder folder;
  auto dir = folder.path() / "app";
  write_project(dir, R"("platform_type": "desktop")");
  View outside(dir);
  EXPECT_TRUE(outside.page().find_by_text("Not safe from a lost Mac").has_value());
  EXPECT_TRUE(
      outside.page()
          .find_by_text(
              "Put the project in git and push it to a private repository (GitHub, GitLab…).")
          .has_value());

  make_pushed_repo(dir, folder.path() / "remote.git");
  write_file(dir / "notes.txt", "new");
  auto& page = outside.page();
  page.click_id(page.find_by_text("Check again", "button").value().id);
  EXPECT_TRUE(page.find_by_text("Pushed").has_value());
  auto detail = page.get(".check-row.check-ok .check-detail").text;
  EXPECT_NE(detail.find("everything committed is pushed · 1 uncommitted file(s)"),
            std::string::npos)
      << detail;
  EXPECT_FALSE(page.find_by_text("Push your commits: git push").has_value());

  // A new commit that is not pushed yet.
  sh("git -C '" + dir.string() + "' add -A && git -C '" + dir.string() + "' commit -q -m second");
  page.click_id(page.find_by_text("Check again", "button").value().id);
  EXPECT_TRUE(page.find_by_text("Not safe from a lost Mac").has_value());
  EXPECT_TRUE(page.find_by_text("Push your commits: git push").has_value());
}

TEST(CheckRow, FixButtonOnlyOnAFailedRowWithAStep) {
  ui::testing::Harness page;
  workspace::Ws ws;
  ws.step = ui::create_signal(page.scope(), workspace::WorkflowStep::AppIdentity);
  ui::testing::Harness rows([ws] {
    namespace h = ui::html;
    return h::ul(
        render_check_row(ws, false, "Failed with step", "", workspace::WorkflowStep::Metadata),
        render_check_row(ws, true, "Passing with step", "fine", workspace::WorkflowStep::Build),
        render_check_row(ws, false, "Failed without step", "why"));
  });
  auto items = rows.find_all("li");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].attributes.at("class"), "check-row check-bad");
  EXPECT_EQ(items[1].attributes.at("class"), "check-row check-ok");
  auto fixes = rows.find_all(".check-fix");
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_EQ(fixes[0].text, "Store text →");
  EXPECT_EQ(fixes[0].attributes.at("title"), "Go to the Store text step");
  EXPECT_EQ(rows.text("li .check-label"), "Failed with step");  // an empty detail still renders
  rows.click(".check-fix");
  EXPECT_EQ(ws.step.peek(), workspace::WorkflowStep::Metadata);
}

TEST(StatusLine, ShowsEachState) {
  using State = jobs::JobStatus::State;
  ui::testing::Harness page([] {
    namespace h = ui::html;
    return h::div(
        h::div(h::id("idle"), render_status_line({State::Idle, "old text"}, "Ready")),
        h::div(h::id("running"), render_status_line({State::Running, "Uploading…"}, "Ready")),
        h::div(h::id("done"), render_status_line({State::Done, "Uploaded"}, "Ready")),
        h::div(h::id("failed"), render_status_line({State::Failed, "HTTP 401"}, "Ready")));
  });
  EXPECT_EQ(page.text("#idle .publish-status.publish-idle"), "Ready");
  EXPECT_TRUE(page.find("#running .spinner.spinner-dark").has_value());
  EXPECT_EQ(page.text("#running .publish-running"), "Uploading…");
  EXPECT_FALSE(page.find("#running svg").has_value());
  EXPECT_EQ(page.text("#done .publish-success"), "Uploaded");
  EXPECT_EQ(page.find_all("#done .publish-success svg path").size(), 1u);
  EXPECT_EQ(page.text("#failed .publish-error"), "HTTP 401");
  EXPECT_EQ(page.find_all("#failed .publish-error svg path").size(), 3u);
}

}  // namespace
}  // namespace bq::steps
