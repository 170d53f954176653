/*
 * Runs the whole App component on a simulated page and checks what its parts do together: theme
 * button, consent, update and notice banners, project picker and the save warning. State is seeded
 * as files under the test's root before a Harness is built, and results are read from both the
 * page and those files. Time moves only as page.advance is called in tests that wait for polling
 * or network banners. The maker's host is played by a loopback server whose address goes into an
 * environment variable before the app starts.
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include "platform/dialogs.hpp"
#include "settings/settings.hpp"
#include "shell_env.hpp"
#include "telemetry/telemetry_state.hpp"
#include "telemetry/test_env.hpp"
#include "ui/style_sheet.hpp"
#include "ui/testing.hpp"
#include "ui/ui.hpp"

namespace bq::shell {
namespace {

using telemetry::testing::LoopbackServer;
using testing::read_file;
using testing::write_file;
using Harness = ui::testing::Harness;
using namespace std::chrono_literals;

class AppTest : public testing::ShellTest {
 protected:
  // Scripted dialogs are swapped out before the base class cleans up, so that no later test takes
  // answers from this test's script.
  void TearDown() override {
    platform::use_cancelling_dialogs();
    ShellTest::TearDown();
  }
  // One line answers one dialog, in order; a test that opens a project twice writes two lines.
  void answer_dialogs(const std::string& lines) {
    write_file(root / "dialogs.txt", lines);
    platform::use_scripted_dialogs(root / "dialogs.txt");
  }
  std::filesystem::path telemetry_file() const {
    return root / "data" / "veldtorn" / "telemetry" / "brightquay" / "telemetry.json";
  }
  std::filesystem::path events_file() const {
    return root / "data" / "veldtorn" / "telemetry" / "brightquay" / "events.jsonl";
  }
};

TEST_F(AppTest, ThemeButtonSwitchesTheBodyClassAndStopsFollowingTheSystem) {
  Harness page(App);
  page.run_until_idle();
  // The start theme follows the system the test runs on, so both outcomes are allowed for. The
  // button's title names the theme a click would switch to: "Switch to dark mode" means the page
  // is light now.
  bool light = page.get(".btn-theme").attribute("title") == "Switch to dark mode";
  ASSERT_FALSE(page.scripts().empty());
  EXPECT_EQ(page.scripts().back(),
            light ? "document.body.className = 'light';" : "document.body.className = '';");

  page.click(".btn-theme");
  EXPECT_EQ(page.scripts().back(),
            light ? "document.body.className = '';" : "document.body.className = 'light';");
  auto button = page.get(".btn-theme");
  const char* label = light ? "Switch to light mode" : "Switch to dark mode";
  EXPECT_EQ(button.attribute("title"), label);
  EXPECT_EQ(button.attribute("aria-label"), label);
  // Moon in the light theme (one path), sun in the dark one (nine).
  EXPECT_EQ(page.find_all(".btn-theme path").size(), light ? 9u : 1u);

  page.advance(5s);  // the follower no longer changes anything
  EXPECT_EQ(page.get(".btn-theme").attribute("title"), label);
}

TEST_F(AppTest, ConsentBannerMarksInformedAndRecordsTheAnswer) {
  Harness page(App);
  ASSERT_TRUE(page.find(".consent-banner"));
  // Showing the banner is enough to record informed; the answer is stored separately, and only
  // after the click.
  EXPECT_NE(read_file(telemetry_file()).find("\"informed\": true"), std::string::npos);
  EXPECT_EQ(page.text(".consent-banner strong"), "Brightquay shares anonymous usage statistics. ");
  page.click_id(page.find_by_text("OK", ".consent-banner button")->id);
  EXPECT_FALSE(page.find(".consent-banner"));
  EXPECT_EQ(telemetry::load_telemetry_state(telemetry_file().parent_path()).consent, true);

  // A second app over the same files, as after a restart.
  Harness again(App);  // decided: not asked again
  EXPECT_FALSE(again.find(".consent-banner"));
}

TEST_F(AppTest, TurnOffDeletesTheQueue) {
  // A null consent means undecided, so the banner appears although informed is already true. The
  // queue gets an event first, so that its deletion can be seen.
  write_file(telemetry_file(),
             R"({"consent": null, "informed": true, "install_id": "ab", "first_seen": ""})");
  write_file(events_file(), R"({"n":"app_started","t":1,"l":"x","av":"0.1.25"})"
                            "\n");
  Harness page(App);
  page.click_id(page.find_by_text("Turn off", ".consent-banner button")->id);
  EXPECT_FALSE(page.find(".consent-banner"));
  EXPECT_FALSE(std::filesystem::exists(events_file()));
  EXPECT_EQ(telemetry::load_telemetry_state(telemetry_file().parent_path()).consent, false);
}

TEST_F(AppTest, OpeningAProjectMovesItToTheFrontAndBackReturnsToThePicker) {
  write_file(
      settings_file(),
      R"({"fal_key": "", "inference_steps": 28, "recent_projects": ["/p/one", "/p/two", "/p/three/"]})");
  Harness page(App);
  auto rows = page.find_all(".picker-recent-item");
  ASSERT_EQ(rows.size(), 3u);
  // The third row is /p/three/. It moves ahead of the other two, which keep their order, and its
  // trailing slash stays. The new order has to be in the file at once and in the picker on the way
  // back.
  page.click_id(rows[2].id);
  EXPECT_FALSE(page.find(".picker-recents"));
  EXPECT_TRUE(page.find("button[aria-label=Back to projects]"));
  auto stored = settings_from_json(read_file(settings_file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->recent_projects, (std::vector<std::string>{"/p/three/", "/p/one", "/p/two"}));

  page.click("button[aria-label=Back to projects]");
  std::vector<std::string> paths;
  for (const auto& path : page.find_all(".picker-recent-path")) paths.push_back(path.text);
  EXPECT_EQ(paths, (std::vector<std::string>{"/p/three/", "/p/one", "/p/two"}));
}

// A settings save that fails says so on the page, whatever page is shown, until
// a save succeeds.
TEST_F(AppTest, AFailedSettingsSaveShowsUntilASaveSucceeds) {
  // A folder, and not an empty one, takes the place of the settings file, so that saves fail with
  // "Is a directory".
  std::filesystem::create_directories(settings_file() / "in-the-way");
  write_file(root / "p" / "one" / "Cargo.toml", "");
  Harness page(App);
  EXPECT_FALSE(page.find(".settings-save-warning"));
  page.click(".picker-new-btn");
  page.click(".picker-new-btn");
  // The path is already blocked here, yet no warning shows: it must come from a save that failed,
  // not from the state of the disk.
  EXPECT_FALSE(page.find(".settings-save-warning"));

  // Two answers, one for the open click just below and one for the click after the path has been
  // cleared.
  answer_dialogs((root / "p" / "one").string() + "\n" + (root / "p" / "one").string() + "\n");
  page.click(".picker-open-btn");
  ASSERT_TRUE(page.find(".settings-save-warning"));
  EXPECT_EQ(page.text(".settings-save-warning"),
            "Settings could not be saved: Is a directory. The changes stay in effect until a save "
            "succeeds. (" +
                settings_file().string() + ")");

  // Moving to another page neither hides the warning nor counts as a successful save.
  page.click("button[aria-label=Back to projects]");
  EXPECT_TRUE(page.find(".settings-save-warning"));
  std::filesystem::remove_all(settings_file());
  // Opening the project again triggers a save, which now succeeds and takes the warning away.
  page.click(".picker-open-btn");
  EXPECT_FALSE(page.find(".settings-save-warning"));
  EXPECT_TRUE(std::filesystem::is_regular_file(settings_file()));
  // Its colours come from a sheet of its own, embedded after the base sheet.
  EXPECT_NE(ui::style_sheet().find(".settings-save-warning {"), std::string_view::npos);
}

TEST_F(AppTest, UpdateAndNoticeBannersFromTheMakersHost) {
  // The handlers are registered before the server starts, and the address is set before the
  // Harness, since the app looks for updates soon after it starts.
  LoopbackServer maker;
  maker.server.Get("/downloads/brightquay/latest/latest.json", [&](const httplib::Request&,
                                                                   httplib::Response& response) {
    response.set_content(
        R"({"version":"v0.2.0","tag":"v0.2.0","platforms":{"linux":{"deb":{"url":"https://dl.example/b.deb"}}}})",
        "application/json");
  });
  maker.server.Get("/downloads/brightquay/notice.json", [&](const httplib::Request&,
                                                            httplib::Response& response) {
    response.set_content(
        R"({"id":"n1","text":"<b>{app}</b> news","link_text":"Read","url":"https://m.example/n"})",
        "application/json");
  });
  maker.start();
  setenv("BRIGHTQUAY_MAKER_URL", maker.url().c_str(), 1);
  // Consent is given beforehand, because the test later looks for the click event in the queue
  // file.
  telemetry::set_telemetry_consent(true);

  Harness page(App);
  EXPECT_FALSE(page.find(".update-banner"));
  // The update banner has arrived after three simulated seconds, the notice after one more. The
  // next test therefore advances by 4 s at once.
  page.advance(3s);
  ASSERT_TRUE(page.find(".update-banner"));
  EXPECT_EQ(page.text(".update-banner .update-banner-text"),
            "Brightquay v0.2.0 is available (you have 0.1.25).");
  // The app adds src=updater to the address from the server, both in the link and in what a click
  // opens.
  EXPECT_EQ(page.get(".update-banner a").attribute("href"), "https://dl.example/b.deb?src=updater");
  EXPECT_EQ(page.get(".update-banner a").attribute("target"), "_blank");

  page.advance(1s);
  auto notice = page.get(".notice-banner");
  EXPECT_TRUE(notice.has_class("update-banner"));
  // {app} is replaced by the app's name, while the tags are shown as typed. The search for a b
  // element below proves that they did not become markup.
  EXPECT_EQ(page.text(".notice-banner .update-banner-text"),
            "<b>Brightquay</b> news");  // text, not markup
  EXPECT_FALSE(page.find(".notice-banner b"));
  EXPECT_EQ(page.text(".notice-banner a"), "Read");
  // Banners come first, then the theme button and the page, as siblings.
  auto all = page.find_all(".update-banner");
  // The notice carries the update-banner class as well, so this selector counts both banners.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_LT(page.html().find("update-banner-dismiss"), page.html().find("btn-theme"));

  page.click(".update-banner a");
  EXPECT_EQ(page.opened_links().back(), "https://dl.example/b.deb?src=updater");
  EXPECT_EQ(page.find_all(".update-banner").size(), 2u);  // the link leaves the banner up
  EXPECT_NE(read_file(events_file()).find(R"("n":"update_clicked")"), std::string::npos);
  EXPECT_NE(read_file(events_file()).find(R"("p":{"to":"v0.2.0"})"), std::string::npos);

  page.click(".notice-banner button");
  EXPECT_FALSE(page.find(".notice-banner"));
  // The id of a dismissed notice is stored as a JSON list, in the folder above the app's own
  // telemetry files.
  EXPECT_EQ(read_file(root / "data" / "veldtorn" / "dismissed-notices.json"), R"(["n1"])");

  page.click("button[aria-label=Dismiss update notice]");
  EXPECT_FALSE(page.find(".update-banner"));
  unsetenv("BRIGHTQUAY_MAKER_URL");
}

TEST_F(AppTest, NoticeLinkOnlyWithAUrl) {
  struct Case {
    const char* body;
    std::optional<std::string> link;
  };
  // The address alone decides whether there is a link: without link_text the label is "Open", and
  // link_text without an address gives no link.
  const Case cases[] = {
      {R"({"id":"a","text":"T","url":"https://m.example/a"})", "Open"},
      {R"({"id":"b","text":"T","link_text":"Read"})", std::nullopt},
      {R"({"id":"c","text":"T"})", std::nullopt},
  };
  // The handler reads this by reference, so one server can answer differently on every turn of the
  // loop. It is declared before the server and therefore destroyed after it.
  std::string body;
  LoopbackServer maker;
  maker.server.Get("/downloads/brightquay/notice.json",
                   [&](const httplib::Request&, httplib::Response& response) {
                     response.set_content(body, "application/json");
                   });
  maker.start();
  setenv("BRIGHTQUAY_MAKER_URL", maker.url().c_str(), 1);
  for (const auto& c : cases) {
    body = c.body;
    Harness page(App);
    page.advance(4s);
    ASSERT_TRUE(page.find(".notice-banner")) << c.body;
    EXPECT_EQ(page.text(".notice-banner .update-banner-text"), "T");
    auto link = page.find(".notice-banner a");
    EXPECT_EQ(link.has_value(), c.link.has_value()) << c.body;
    // The expectation above does not stop the test, so both sides are checked before they are
    // read.
    if (link && c.link) {
      EXPECT_EQ(link->text, *c.link);
    }
    EXPECT_EQ(page.text(".notice-banner button"), "×");
  }
  unsetenv("BRIGHTQUAY_MAKER_URL");
}

}  // namespace
}  // namespace bq::shell
