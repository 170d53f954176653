/*
 * Checks how store answers turn into the rows of a status card, how a refresh fills the card's row
 * and status signals, and how a Play connection is tried out. The row tests feed parsed JSON
 * straight to the row functions, while the refresh tests share a fixture with a fake App Store, a
 * mock of Google Play and the two signals. Refreshes and connection tests are spawned as tasks, so
 * signals and recorded calls are read only after the harness has run until idle. The recorded
 * calls matter as much as the rows: an edit opened on Google Play must be deleted again, whatever
 * happened in between.
 */
#include "stores/store_status.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "stores/asc_job_fixture.hpp"
#include "stores/play_connection_test.hpp"
#include "stores/play_mock.hpp"
#include "stores/play_test_support.hpp"

namespace bq::stores {
namespace {

using bq::testing::MockAnswer;
using bq::testing::PlayCall;
using bq::testing::PlayMock;
using jobs::MessageJobState;
using Json = nlohmann::ordered_json;
using Rows = std::vector<StoreStatusRow>;

TEST(StoreStatusRows, VersionsAndReleasesReadAsTheCardShowsThem) {
  // The second version has no attributes at all, so both its number and its state must fall back
  // to "?" instead of throwing.
  auto versions = app_store_version_rows(Json::parse(R"([
      {"id":"v1","attributes":{"versionString":"1.2.0","appStoreState":"READY_FOR_SALE"}},
      {"id":"v2"}])"));
  Rows rows;
  app_store_status_rows(versions, rows);
  // Covers the odd shapes of a release: codes given as strings and as numbers, a missing name
  // (shown as a dash), and no codes, which leaves the trailing space after "versionCode". A track
  // with an empty release list adds no row, and a track without a name reads "?".
  play_status_rows(play_release_pairs(Json::parse(R"({"tracks":[
      {"track":"internal","releases":[
          {"name":"1.2.0 [12]","status":"draft","versionCodes":["12", 11]},
          {"status":"completed"}]},
      {"track":"beta","releases":[]}, {"releases":[{"name":"x","status":"halted","versionCodes":[]}]}]})")),
                   rows);
  // Both functions append to the same vector, so the order of the calls is the order on the card.
  EXPECT_EQ(rows, (Rows{{"App Store", "1.2.0 — ready for sale"},
                        {"App Store", "? — ?"},
                        {"Google Play", "internal: 1.2.0 [12] · draft · versionCode 12, 11"},
                        {"Google Play", "internal: — · completed · versionCode "},
                        {"Google Play", "?: x · halted · versionCode "}}));

  // A null document and one without tracks count as empty answers. Each store then adds its own
  // placeholder row, so the card does not stay blank.
  Rows empty;
  app_store_status_rows(app_store_version_rows(Json()), empty);
  play_status_rows(play_release_pairs(Json::parse("{}")), empty);
  EXPECT_EQ(empty, (Rows{{"App Store", "No versions yet"},
                         {"Google Play", "No releases on any track yet"}}));
}

// A project whose two stores both answer: two App Store versions and one draft release on the
// internal track. The base class is built before the members, so its harness already exists when
// the signals are created from its scope.
struct Refresh : bq::testing::AscJobFixture {
  Refresh() {
    bq::testing::write_file(key.dir() / "play.json", bq::testing::service_account_json());
    // write_env replaces the whole file, so the App Store keys already there are read back and
    // kept in front of the Play key.
    key.write_env(bq::testing::read_file(key.dir() / "fastlane" / ".env") +
                  "GOOGLE_PLAY_JSON_KEY=" + (key.dir() / "play.json").string() + "\n");
    store.add_app("com.example.app", "app-1");
    store.add_version("app-1", "1.1.0", "READY_FOR_SALE", {"en-US"});
    store.add_version("app-1", "1.2.0", "WAITING_FOR_REVIEW", {"en-US"});
    google.on("edits.tracks.list", [](const PlayCall&) {
      return MockAnswer{200, R"({"tracks":[{"track":"internal","releases":[{"name":"1.2.0 [12]",)"
                             R"("status":"draft","versionCodes":["12"]}]}]})"};
    });
  }
  // Spawns one refresh and lets it finish. It can be called again on the same fixture, and the
  // signals then still hold the result of the previous run.
  void run(PlatformType platform) {
    StoreStatusInput input{"com.example.app", "com.example.app", key.dir(), rows, status, platform};
    ui::spawn(harness.scope(), refresh_store_status(input));
    harness.run_until_idle();
  }
  PlayMock google;
  // Starts with a stale row, so a refresh that appended to the old rows or left them in place
  // would fail the comparisons.
  ui::Signal<Rows> rows = ui::create_signal(harness.scope(), Rows{{"Google Play", "old row"}});
  ui::Signal<MessageJobState> status =
      ui::create_signal(harness.scope(), MessageJobState::running("Asking the stores…"));
};

TEST(StoreStatusRefresh, BothStoresRowsForAnIosAndAndroidProject) {
  Refresh r;
  r.run(PlatformType::IosAndroid);
  EXPECT_EQ(r.rows.peek(),
            (Rows{{"App Store", "1.1.0 — ready for sale"},
                  {"App Store", "1.2.0 — waiting for review"},
                  {"Google Play", "internal: 1.2.0 [12] · draft · versionCode 12"}}));
  EXPECT_EQ(r.status.peek().phase, MessageJobState::Phase::Done);
  // The text carries the time of day, so only its shape can be compared.
  EXPECT_TRUE(std::regex_match(r.status.peek().text, std::regex("Updated [0-2][0-9]:[0-5][0-9]")))
      << r.status.peek().text;
  EXPECT_TRUE(r.store.violations().empty());
  EXPECT_EQ(r.store.calls(),
            (std::vector<std::string>{"GET /v1/apps", "GET /v1/apps/app-1/appStoreVersions"}));
  // The last request is the one for versions; its query must ask for just the two fields the rows
  // use and at most five versions.
  auto versions = r.store.requests().back();
  EXPECT_EQ(versions.query,
            (std::multimap<std::string, std::string>{
                {"fields[appStoreVersions]", "versionString,appStoreState"}, {"limit", "5"}}));
  // Tracks can only be listed inside an edit, so a plain read also opens one and has to delete it.
  EXPECT_EQ(r.google.operations(), (std::vector<std::string>{"token", "edits.insert",
                                                             "edits.tracks.list", "edits.delete"}));
  EXPECT_TRUE(r.google.undeclared().empty());
}

TEST(StoreStatusRefresh, EachFailingStoreGivesOneLineAndTheOtherStillShows) {
  Refresh r;
  // Overwrites .env with the Play key alone, which takes the App Store keys away and makes that
  // store fail before it is asked.
  r.key.write_env("GOOGLE_PLAY_JSON_KEY=" + (r.key.dir() / "play.json").string() + "\n");
  r.run(PlatformType::IosAndroid);
  EXPECT_EQ(r.rows.peek(),
            (Rows{{"Google Play", "internal: 1.2.0 [12] · draft · versionCode 12"}}));
  // One failing store is enough for a failed status, even though the other store's row is shown.
  EXPECT_EQ(r.status.peek(),
            MessageJobState::failed("App Store: Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env"));

  // Replaces the fixture's answer for the same operation, so now both stores fail.
  r.google.on("edits.tracks.list", [](const PlayCall&) {
    return MockAnswer{403, R"({"error":{"message":"The caller does not have permission"}})"};
  });
  r.run(PlatformType::IosAndroid);
  // The Play row from the first run must be gone: a failed refresh doesn't keep old results.
  EXPECT_EQ(r.rows.peek(), Rows{});
  EXPECT_EQ(r.status.peek(),
            MessageJobState::failed(
                "App Store: Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env\n"
                "Google Play: HTTP 403 Forbidden · The caller does not have permission"));
  // The edit was opened before the listing failed, so it still has to be deleted.
  EXPECT_EQ(r.google.operations().back(), "edits.delete");
}

TEST(StoreStatusRefresh, ThePlatformAloneDecidesWhichStoresAreAsked) {
  {
    Refresh r;
    r.run(PlatformType::Desktop);
    // With no store to ask, the old row is still cleared and the status still ends as done.
    EXPECT_EQ(r.rows.peek(), Rows{});
    EXPECT_EQ(r.status.peek().phase, MessageJobState::Phase::Done);
    EXPECT_TRUE(r.store.calls().empty());
    EXPECT_TRUE(r.google.calls().empty());
  }
  {
    Refresh r;
    r.run(PlatformType::Ios);
    EXPECT_TRUE(r.google.calls().empty());
    EXPECT_EQ(r.rows.peek().size(), 2u);
  }
  {
    Refresh r;
    r.run(PlatformType::Android);
    EXPECT_TRUE(r.store.calls().empty());
    EXPECT_EQ(r.rows.peek().size(), 1u);
  }
}

TEST(StoreStatusRefresh, ACardThatWentAwayMeanwhileIsLeftAlone) {
  Refresh r;
  // The signals belong to the card's scope but the task to the harness's, so disposing the card
  // ends the signals and leaves the refresh running.
  auto card = r.harness.scope().child();
  auto rows = ui::create_signal(card, Rows{});
  auto status = ui::create_signal(card, MessageJobState::running("Asking the stores…"));
  ui::spawn(r.harness.scope(),
            refresh_store_status({"com.example.app", "com.example.app", r.key.dir(), rows, status,
                                  PlatformType::IosAndroid}));
  card.dispose();  // the user left the Submit step
  r.harness.run_until_idle();
  // The refresh must run to its end without its signals, or the edit would stay open on Google
  // Play.
  EXPECT_EQ(r.google.operations().back(), "edits.delete");
  EXPECT_FALSE(rows.alive());
}

TEST(PlayConnectionTest, AuthenticatesOpensAndDeletesAnEditOfThePackageInUse) {
  struct Case {
    std::string env_package;  // ANDROID_PACKAGE_NAME in fastlane/.env
    MockAnswer insert;
    MessageJobState status;
    std::vector<std::string> operations;
  };
  // An empty env_package leaves the variable out, and the package passed by the caller is used;
  // otherwise the one from .env wins. When the insert is refused, no edit exists, so no delete may
  // follow.
  const std::vector<Case> cases = {
      {"",
       {200, R"({"id":"e1"})"},
       MessageJobState::done("Connected · can edit com.example.app"),
       {"token", "edits.insert", "edits.delete"}},
      {"com.example.other",
       {200, R"({"id":"e1"})"},
       MessageJobState::done("Connected · can edit com.example.other"),
       {"token", "edits.insert", "edits.delete"}},
      {"",
       {403, R"({"error":{"message":"The caller does not have permission"}})"},
       MessageJobState::failed(
           "Authenticated, but cannot edit com.example.app: HTTP 403 Forbidden: "
           "The caller does not have permission"),
       {"token", "edits.insert"}},
  };
  // Mock, project and harness are new for each case, so the recorded operations start empty.
  for (const auto& c : cases) {
    PlayMock google;
    bq::testing::PlayProject project(
        c.env_package.empty() ? "" : "ANDROID_PACKAGE_NAME=" + c.env_package + "\n");
    google.on("edits.insert", [answer = c.insert](const PlayCall&) { return answer; });
    ui::testing::Harness harness;
    auto status = ui::create_signal(harness.scope(), MessageJobState::running("Connecting…"));
    ui::spawn(harness.scope(), test_play_connection(project.path(), "com.example.app", status));
    harness.run_until_idle();
    EXPECT_EQ(status.peek(), c.status);
    EXPECT_EQ(google.operations(), c.operations);
    if (!c.env_package.empty()) {
      EXPECT_EQ(google.calls_of("edits.insert").at(0).params.at("packageName"), c.env_package);
    }
  }
}

}  // namespace
}  // namespace bq::stores
