/*
 * Renders the Submit page of a project in a test harness and checks what its Google Play, history
 * and store status parts show and do. Most tests build a PlayPage, which prepares a project folder
 * and two mock stores and opens the page. They then click or set job signals on the workspace, and
 * compare the rendered page, the signals, the requests the mocks received and the project file on
 * disk. After a signal is set by hand, run_until_idle has to run before the page is read. The
 * history test renders its card alone, without a workspace.
 */
#include "steps/play_card.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "jobs/start_job.hpp"
#include "project/project_file.hpp"
#include "view/view_fixture.hpp"
#include "steps/play_starts.hpp"
#include "steps/release_history.hpp"
#include "steps/store_status_card.hpp"
#include "stores/asc_mock.hpp"
#include "stores/play_mock.hpp"
#include "stores/play_test_support.hpp"
#include "support/scoped_env.hpp"

namespace bq::steps {
namespace {

using bq::testing::MockAnswer;
using bq::testing::PlayCall;
using bq::testing::TempFolder;
using bq::testing::View;
using bq::testing::write_file;
using bq::testing::write_project;
using Lines = std::vector<std::string>;

// The Submit page of a project whose fastlane/.env names a Google service
// account and an App Store Connect key, both stores on loopback.
struct PlayPage {
  // The members argument is the JSON inside the project file, without its outer braces. Keys, .env
  // and mock answers are in place before the view opens the folder, so the first render already
  // sees them. The page is idle when the constructor returns.
  explicit PlayPage(const std::string& members) {
    env.set("BRIGHTQUAY_ASC_URL", store.url());
    // Both variables are removed from the process environment, so that values set on the machine
    // running the tests cannot take part.
    env.unset("GOOGLE_PLAY_JSON_KEY");
    env.unset("ANDROID_PACKAGE_NAME");
    store.add_app("com.acme.app", "app-1");
    store.add_version("app-1", "1.0.0", "READY_FOR_SALE", {"en-US"});
    auto key = folder / "AuthKey_K1.p8";
    // App Store Connect tokens are signed with ES256, which needs a private key on the P-256
    // curve. The key is generated for each page, so the openssl command must be available.
    bq::testing::sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                    bq::testing::shell_quoted(key.string()));
    write_file(folder / "play.json", bq::testing::service_account_json());
    write_file(folder / "fastlane" / ".env",
               "APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=I1\n"
               "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                   key.string() + "\nGOOGLE_PLAY_JSON_KEY=" + (folder / "play.json").string() +
                   "\n");
    // This one release is what the status card later shows as "internal: 1.1.0 build 11 ·
    // completed · versionCode 11".
    google.on("edits.tracks.list", [](const PlayCall&) {
      return MockAnswer{
          200, R"({"tracks":[{"track":"internal","releases":[)"
               R"({"name":"1.1.0 build 11","status":"completed","versionCodes":["11"]}]}]})"};
    });
    // The store, not the project, supplies the version code: this 12 comes back in the release
    // test as "1.2.0 (12)".
    google.on("edits.bundles.upload", [](const PlayCall&) {
      return MockAnswer{200, R"({"versionCode":12})"};
    });
    write_project(folder.path(), members);
    // The view is optional because it can only be built once the project file exists, which is
    // after the members are initialized.
    view.emplace(folder.path());
    workspace::go_to_step(view->ws(), workspace::WorkflowStep::Submit);
    page().run_until_idle();
  }
  ui::testing::Harness& page() { return view->page(); }
  const workspace::Ws& ws() { return view->ws(); }
  // Reads the project file again on each call, so a test that uses it proves that a change reached
  // the disk and not just the signal.
  ProjectState saved() const { return load_project_state(folder.path()); }
  // Gives "label|ok" or "label|bad" for each row of the last platform card. The rows are searched
  // across all platform cards, so a row is kept only if its HTML occurs inside that last card.
  Lines play_rows() {
    Lines out;
    auto card = page().find_all(".platform-card").back();
    for (const auto& row : page().find_all(".platform-card .check-row")) {
      if (card.html.find(row.html) == std::string::npos) continue;
      auto ok = row.has_class("check-ok") ? "ok" : "bad";
      // 13 is the length of the searched text, check-label with its closing quote and bracket. The
      // label then runs up to the next tag, so a label followed by a closing span gives just
      // "AAB".
      auto label = row.html.substr(row.html.find("check-label\">") + 13);
      label = label.substr(0, label.find('<'));
      out.push_back(label + "|" + ok);
    }
    return out;
  }
  // Finds the card by its title, since other cards share the same class. A missing card throws,
  // which ends the test at the lookup.
  ui::testing::Found status_card() {
    for (const auto& card : page().find_all(".card"))
      if (card.html.find("In the stores now") != std::string::npos) return card;
    throw std::logic_error("no store status card");
  }
  // Returns the first button on the page whose text contains the given words, so a label with a
  // spinner or an icon still matches. Tests look the button up again after the page has changed.
  ui::testing::Found button(const std::string& text) {
    for (const auto& found : page().find_all("button"))
      if (found.text.find(text) != std::string::npos) return found;
    throw std::logic_error("no button " + text);
  }

  // Members are destroyed in reverse order: the view goes first, while its folder and the mock
  // stores still exist, and the environment overrides go last. Keep this order when adding
  // members.
  bq::testing::EnvOverrides env;
  bq::testing::AscMock store;
  bq::testing::PlayMock google;
  TempFolder folder;
  std::optional<View> view;
};

// fr-FR starts with a short description of only white space, which counts as missing, hence 2 of
// 3. FEATURE is no existing file, hence 0 files. The second half repairs each of these and reads
// the same rows again.
TEST(PlayCard, ChecksWhatGooglePlayNeedsAndCountsOnlyFullyDescribedLanguages) {
  PlayPage p(R"("platform_type": "android", "android_bundle_id": "com.acme.app",
                "locales": ["en-US", "de-DE", "fr-FR"],
                "store_texts": {"en-US": {"description": "Hi", "short_description": "Short"},
                                "de-DE": {"description": "Hallo", "short_description": "Kurz"},
                                "fr-FR": {"description": "Salut", "short_description": " \n"}},
                "output_paths": [["Android Feature [en-US] #1", "FEATURE"]])");
  EXPECT_EQ(p.page().find_all(".platform-card").size(), 1u);
  EXPECT_EQ(p.page().text(".platform-card h2"), "Google Play");
  auto details = p.page().find_all(".platform-card .check-detail");
  ASSERT_EQ(details.size(), 4u);
  EXPECT_EQ(details[0].text, "com.acme.app");
  EXPECT_EQ(details[1].text, "2 of 3 languages described");
  EXPECT_EQ(details[2].text, "0 files");
  EXPECT_EQ(details[3].text, "Not built yet");
  EXPECT_EQ(p.play_rows(), (Lines{"Account|ok", "Store text|bad", "Screenshots|bad", "AAB|bad"}));
  // The missing AAB is what blocks this button. Missing texts and screenshots do not: the release
  // test below clicks it successfully with neither complete.
  EXPECT_TRUE(p.button("Release AAB").attribute("disabled").has_value());

  auto feature = p.folder / "feature.png";
  write_file(feature, "png");
  write_file(p.folder / "acme_release.aab", "PK");
  workspace::update_project(p.ws(), [&](ProjectState& project) {
    project.output_paths[0].second = feature.string();
    project.store_texts["fr-FR"].short_description = "Court";
  });
  // Writing the AAB to disk changes no signal, so the page has to be told to look at the folder
  // again.
  workspace::raise_recheck(p.ws());
  p.page().run_until_idle();
  details = p.page().find_all(".platform-card .check-detail");
  EXPECT_EQ(details[1].text, "3 of 3 languages described");
  EXPECT_EQ(details[2].text, "1 files");
  EXPECT_TRUE(details[3].text.starts_with("acme_release.aab · ")) << details[3].text;
  // A fifth row appears only now that there is a bundle to check; before, the card had exactly
  // four.
  EXPECT_EQ(p.page().find_all(".platform-card .check-label").at(4).text, "Build checks");
  EXPECT_FALSE(p.button("Release AAB").attribute("disabled").has_value());

  // The count goes over the list as given, so a language listed twice counts twice. A language
  // without an entry in the texts counts as not described and is no error.
  EXPECT_EQ(count_described_languages({"en-US", "en-US"}, {{"en-US", {"d", "", "", "", "s"}}}), 2u);
  EXPECT_EQ(count_described_languages({"en-US"}, {}), 0u);
}

TEST(PlayCard, TrackAndStatusAreSavedAtOnceAndAnUnknownValueSelectsNothing) {
  PlayPage p(R"("platform_type": "android", "play_track": "weekly")");
  auto selects = p.page().find_all(".release-options select");
  ASSERT_EQ(selects.size(), 2u);
  // The unknown track "weekly" marks no option in the first select, so the single mark belongs to
  // the status select.
  EXPECT_EQ(p.page().find_all(".release-options option[selected]").size(), 1u);  // Draft only
  EXPECT_EQ(p.page().text(".release-options select option"), "Internal test");

  // The file is read straight after each change, with no save step between, and the labels below
  // show which option each stored value stands for.
  p.page().change("select[aria-label=Track]", "alpha");
  EXPECT_EQ(p.saved().play_track, "alpha");
  p.page().change("select[aria-label=Status]", "completed");
  EXPECT_EQ(p.saved().play_release_status, "completed");
  auto selected = p.page().find_all(".release-options option[selected]");
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].text, "Closed test");
  EXPECT_EQ(selected[1].text, "Roll out");
}

TEST(PlayCard, ReleaseRunsWithASpinnerAndLandsInTheHistory) {
  PlayPage p(R"("platform_type": "android", "android_bundle_id": "com.acme.app", "version": "1.2.0",
                "project_slug": "acme", "locales": ["en-US"],
                "store_texts": {"en-US": {"whats_new": "Faster"}})");
  write_file(p.folder / "acme_release.aab", "PK bundle");
  workspace::raise_recheck(p.ws());
  p.page().run_until_idle();
  EXPECT_EQ(p.page().text(".output-empty"), "Uploads and releases will be listed here.");

  // The state is set by hand with no job behind it, which holds the page in the running state long
  // enough to inspect it.
  p.ws().play_release_job.set(jobs::MessageJobState::running("Releasing to internal…"));
  p.page().run_until_idle();
  auto running = p.button("Releasing…");
  EXPECT_EQ(running.text, " Releasing…");
  EXPECT_TRUE(running.attribute("disabled").has_value());
  // A start of a running kind is ignored.
  start_play_release(p.ws());
  EXPECT_TRUE(p.google.calls().empty());
  // Leaving the running state enables the button again. The real release below then replaces this
  // old message.
  p.ws().play_release_job.set(jobs::MessageJobState::failed("earlier"));
  p.page().run_until_idle();

  p.page().click_id(p.button("Release AAB").id);
  // The parts come from three places: 1.2.0 from the project, 12 from the mock's upload answer,
  // and internal as the track used when the project names none.
  EXPECT_EQ(p.ws().play_release_job.peek(), jobs::MessageJobState::done("1.2.0 (12) on internal"));
  EXPECT_EQ(p.ws().drawer_kind.peek(), jobs::JobKind::PlayRelease);
  EXPECT_TRUE(p.google.undeclared().empty());
  auto track = nlohmann::json::parse(p.google.calls_of("edits.tracks.update").at(0).request.body);
  EXPECT_EQ(track["releases"][0]["releaseNotes"][0]["text"], "Faster");
  auto cells = p.page().find_all("table.history tbody td");
  // Four cells are one row: time, store, version and action. The time depends on when the test
  // runs, so cell 0 is not compared.
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[1].text, "Google Play");
  EXPECT_EQ(cells[2].text, "1.2.0 (12)");
  EXPECT_EQ(cells[3].text, "Released to internal (draft)");
  EXPECT_EQ(p.saved().releases.at(0).action, "Released to internal (draft)");
}

TEST(PlayCard, WithoutAnAabTheReleaseIsRefusedAndTheListingStartsUnchecked) {
  PlayPage p(R"("platform_type": "android")");
  // The start is called directly because the button is disabled without an AAB. It refuses at
  // once, before the page runs again, and still opens the drawer so the reason is seen.
  start_play_release(p.ws());
  EXPECT_EQ(p.ws().play_release_job.peek(),
            jobs::MessageJobState::failed("No AAB yet — build one in the Build step."));
  EXPECT_TRUE(p.ws().drawer_open.peek());
  p.page().click_id(p.button("Upload listing").id);
  // The job fails in the job, not at the click: the App step has no package.
  EXPECT_EQ(p.ws().play_listing_job.peek().phase, jobs::ListingJobState::Phase::Failed);
  EXPECT_TRUE(
      p.ws().play_listing_job.peek().message.starts_with("Cannot determine Android package name."));
  // The single log line shows how far the job came: it began authenticating and stopped at the
  // missing package name.
  EXPECT_EQ(p.ws().play_listing_log.peek(), (Lines{"🔑 Authenticating with Google…"}));
}

TEST(ReleaseHistory, ShowsTheTwentyNewestRecords) {
  ProjectState project;
  // Builds 21 records, newest first, dated from January 30 down to January 10, one more than the
  // table shows. The build number cycles through 0, 1 and 2, so record 0 covers the case where no
  // number is shown in parentheses.
  for (int i = 0; i < 21; ++i)
    project.releases.push_back({fmt::format("2026-01-{:02} 10:00", 30 - i),
                                i % 2 ? "ios" : "android", "1.0." + std::to_string(i),
                                static_cast<std::uint32_t>(i % 3), "Listing uploaded"});
  project.releases[1].platform = "iOS";
  // The card reads the project by reference, so the project has to outlive the harness and is
  // declared before it.
  ui::testing::Harness page([&] { return history_card(project); });
  auto rows = page.find_all("table.history tbody tr");
  ASSERT_EQ(rows.size(), 20u);
  auto cells = page.find_all("table.history tbody td");
  EXPECT_EQ(cells[0].text, "2026-01-30 10:00");
  EXPECT_EQ(cells[1].text, "Google Play");
  EXPECT_EQ(cells[2].text, "1.0.0");
  // With four cells a row, index 5 is the store of record 1, index 6 its version, and index 13 the
  // store of record 3. The platform is matched by exact case.
  EXPECT_EQ(cells[5].text, "Google Play");  // "iOS" is not "ios"
  EXPECT_EQ(cells[6].text, "1.0.1 (1)");
  EXPECT_EQ(cells[13].text, "App Store");
  EXPECT_EQ(page.text("table.history thead"), "When (UTC)StoreVersionWhat");
}

TEST(StoreStatusCard, RefreshShowsBothStoresAndTheConsoleLinksFollowThePlatform) {
  PlayPage p(R"("platform_type": "ios_android", "ios_bundle_id": "com.acme.app",
                "android_bundle_id": "com.acme.app")");
  EXPECT_EQ(p.page().text(".conn-test .publish-status"),
            "Version states from App Store Connect, tracks from Google Play");
  // Until the first refresh the card has no rows, only the sentence saying what it will show.
  EXPECT_EQ(p.status_card().html.find("check-list"), std::string::npos);
  auto hint = p.page().find_all(".settings-hint").back();
  EXPECT_EQ(
      hint.text,
      "Not available through the APIs — check in the consoles: Play Console (upload key reset, "
      "policy inbox, developer verification) · App Store Connect (review messages)");

  p.page().click_id(p.button("Refresh from the stores").id);
  EXPECT_FALSE(p.ws().drawer_open.peek());
  auto status = p.page().text(".conn-test .publish-status");
  // The clock time differs from run to run, so only its form is checked; regex_match requires the
  // whole text to fit.
  EXPECT_TRUE(std::regex_match(status, std::regex("Updated [0-9]{2}:[0-9]{2}"))) << status;
  auto card = p.status_card().html;
  EXPECT_NE(
      card.find("<span class=\"check-label\">App Store</span><span class=\"check-detail\">1.0.0 — "
                "ready for sale</span>"),
      std::string::npos)
      << card;
  EXPECT_NE(card.find("internal: 1.1.0 build 11 · completed · versionCode 11"), std::string::npos);
  // These rows report what the stores hold and judge nothing, so they carry no mark.
  EXPECT_EQ(card.find("check-mark"), std::string::npos);
  EXPECT_TRUE(p.store.violations().empty());
  EXPECT_TRUE(p.google.undeclared().empty());

  // The hint depends on the platform alone and is there without a refresh, so these two pages are
  // only rendered.
  PlayPage ios(R"("platform_type": "ios")");
  EXPECT_EQ(ios.page().find_all(".settings-hint").back().text,
            "Not available through the APIs — check in the consoles: App Store Connect (review "
            "messages)");
  PlayPage android(R"("platform_type": "android")");
  EXPECT_EQ(
      android.page().find_all(".settings-hint").back().text,
      "Not available through the APIs — check in the consoles: Play Console (upload key reset, "
      "policy inbox, developer verification)");
}

TEST(PlayStarts, TheConnectionTestLeavesTheDrawerAlone) {
  PlayPage p(R"("platform_type": "android", "android_bundle_id": " com.acme.app ")");
  start_play_connection_test(p.ws());
  // The running state is set inside the call itself, before any job work. The spaces around the
  // bundle id are gone from the final message.
  EXPECT_EQ(p.ws().play_test.peek(), jobs::MessageJobState::running("Connecting…"));
  p.page().run_until_idle();
  EXPECT_FALSE(p.ws().drawer_open.peek());
  EXPECT_EQ(p.ws().play_test.peek(),
            jobs::MessageJobState::done("Connected · can edit com.acme.app"));
}

TEST(PlayStarts, AConnectionTestOrRefreshIsNotStartedTwice) {
  PlayPage p(R"("platform_type": "android", "android_bundle_id": "com.acme.app")");
  p.ws().play_test.set(jobs::MessageJobState::running("Connecting…"));
  start_play_connection_test(p.ws());
  // The refresh takes its result and status signals from the caller. Passing a status that is
  // already running is what makes this second start do nothing.
  auto rows = ui::create_signal(p.page().scope(), std::vector<stores::StoreStatusRow>{});
  auto status = ui::create_signal(p.page().scope(), jobs::MessageJobState::running("Asking…"));
  start_store_status_refresh(p.ws(), rows, status);
  p.page().run_until_idle();
  EXPECT_TRUE(p.google.calls().empty());
  EXPECT_EQ(p.ws().play_test.peek(), jobs::MessageJobState::running("Connecting…"));
  EXPECT_EQ(status.peek(), jobs::MessageJobState::running("Asking…"));
}

}  // namespace
}  // namespace bq::steps
