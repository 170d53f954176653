#include "stores/asc_listing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "stores/asc_job_fixture.hpp"
#include "stores/asc_screenshots.hpp"
#include "stores/store_request.hpp"

namespace bq::stores {
namespace {

using bq::testing::AscJobFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

StoreText texts(std::string description, std::string whats_new = "", std::string keywords = "",
                std::string promo = "") {
  return {std::move(description), std::move(keywords), std::move(promo), std::move(whats_new), ""};
}

struct ListingRun : AscJobFixture {
  AppStoreListingInput input() {
    return {.project_dir = key.dir(),
            .bundle_id = "com.example.app",
            .version = "1.0.0",
            .app_name = "",
            .locales = {"en-US"},
            .support_url = "",
            .screenshots = {},
            .ios_screenshot_folder = key.dir() / "fastlane" / "screenshots" / "ios",
            .store_texts = {},
            .state = jobs.asc_listing_job,
            .log = jobs.asc_listing_log,
            .record = record};
  }
  void run(AppStoreListingInput in) {
    jobs.asc_listing_job.set(jobs::ListingJobState::running());
    ui::spawn(harness.scope(), upload_app_store_listing(std::move(in)));
    harness.run_until_idle();
  }
  jobs::ListingJobState state() const { return jobs.asc_listing_job.peek(); }
};

TEST(AscListing, UploadsTextsLanguagesNameAndScreenshotsAndRecordsIt) {
  ListingRun t;
  t.store.add_app("com.example.app", "app-1");
  t.store.add_version("app-1", "0.9.0", "READY_FOR_SALE", {"en-US"});
  auto version =
      t.store.add_version("app-1", "1.0.0", "PREPARE_FOR_SUBMISSION", {"en-US", "de-DE"});
  t.store.add_app_info("app-1", "info-live", "READY_FOR_DISTRIBUTION", {"en-US"});
  t.store.add_app_info("app-1", "info-next", "PREPARE_FOR_SUBMISSION", {"en-US", "de-DE"});
  std::string en_loc;
  for (const auto& loc : t.store.localizations())
    if (loc.version == version && loc.locale == "en-US") en_loc = loc.id;
  auto old_set = t.store.add_screenshot_set(en_loc, "APP_IPHONE_67");
  t.store.add_screenshot(old_set, "someone-elses.png");
  t.store.add_screenshot(old_set, "older.png");
  t.store.refuse_whats_new = true;
  t.store.chunk_size = 7;

  auto in = t.input();
  in.app_name = "Acme";
  in.locales = {"en-US", "fr-FR"};
  in.support_url = " https://example.com/help ";
  in.store_texts["en-US"] = texts("  Best app  ", "Bug fixes", "a,b", " ");
  in.store_texts["fr-FR"] = texts("Meilleure");
  std::string a = "first image bytes!!", b = "second image, a little longer", d = "fr";
  in.screenshots = {
      {"iOS iPhone 6.9\" Display [en-US] #1", t.write_image("shots/a.png", a).string()},
      {"iOS iPhone 6.9\" Display [en-US] #2", t.write_image("shots/b.png", b).string()},
      {"iOS iPhone 6.7\" Display [en-US] #1", t.write_image("shots/c.png", "c").string()},
      {"iOS iPhone 6.5\" Display [fr-FR] #1", t.write_image("shots/d.png", d).string()},
      {"iOS iPhone 6.5\" Display [en-US] #1", (t.key.dir() / "shots/gone.png").string()},
  };
  // The exporter's own file names are the fallback when nothing was exported.
  t.write_image("fastlane/screenshots/ios/en-US/ios_ipad_129-02.png", "ipad two");
  t.write_image("fastlane/screenshots/ios/en-US/ios_ipad_129-01.png", "ipad one");
  t.write_image("fastlane/screenshots/ios/en-US/ios_ipad_129-03.PNG", "upper case");
  t.write_image("fastlane/screenshots/ios/en-US/iPad Pro (12.9-inch)-01.png", "label name");
  t.run(in);

  ASSERT_EQ(t.state(), jobs::ListingJobState::done()) << t.state().message;
  EXPECT_THAT(t.store.violations(), IsEmpty());
  std::string fr_loc;
  for (const auto& loc : t.store.localizations())
    if (loc.locale == "fr-FR") fr_loc = loc.id;
  auto lines = t.log(t.jobs.asc_listing_log);
  ASSERT_GT(lines.size(), 8u);
  EXPECT_TRUE(lines[7] == "   Found localizations: en-US, de-DE" ||
              lines[7] == "   Found localizations: de-DE, en-US")
      << lines[7];
  lines.erase(lines.begin() + 7);
  EXPECT_THAT(
      lines,
      ElementsAre(
          "🔑 Authenticating with App Store Connect…", "✅ Authenticated",
          "🔍 Looking up app: com.example.app", "   App ID: app-1",
          "🔍 Finding (or creating) app version…", "   Version ID: " + version,
          "🌐 Fetching localizations…",
          "✏️  Setting app name to \"Acme\" on all localizations…",
          "📝 [en-US] Updating store text…",
          "   ⚠️  [en-US] What's New not accepted (first version?) — the rest was saved",
          "🌐 [fr-FR] Adding language to App Store Connect…",
          "─── Locale: en-US (loc_id: " + en_loc + ") ───",
          "   📱 iPhone 6.9\" Display — 2 screenshot(s)", "   ⬆  a.png…", "   ✅ a.png",
          "   ⬆  b.png…", "   ✅ b.png",
          "   ⏭  iPhone 6.7\" Display [en-US] — skipping, the iPhone 6.9\" Display images fill "
          "this size",
          "   ⏭  No files for iPhone 6.5\" Display [en-US] — skipping",
          "   📱 iPad Pro (12.9-inch) — 2 screenshot(s)", "   ⬆  ios_ipad_129-01.png…",
          "   ✅ ios_ipad_129-01.png", "   ⬆  ios_ipad_129-02.png…", "   ✅ ios_ipad_129-02.png",
          "─── Locale: fr-FR (loc_id: " + fr_loc + ") ───",
          "   ⏭  No files for iPhone 6.9\" Display [fr-FR] — skipping",
          "   ⏭  No files for iPhone 6.7\" Display [fr-FR] — skipping",
          "   📱 iPhone 6.5\" Display — 1 screenshot(s)", "   ⬆  d.png…", "   ✅ d.png",
          "   ⏭  No files for iPad Pro (12.9-inch) [fr-FR] — skipping",
          "🎉 App Store listing uploaded (store text + screenshots)"));

  // Texts: trimmed, blank ones left out, What's New dropped on the retry.
  for (const auto& loc : t.store.localizations()) {
    if (loc.id == en_loc) {
      EXPECT_EQ(loc.attributes, (nlohmann::json{{"description", "Best app"},
                                                {"keywords", "a,b"},
                                                {"supportUrl", "https://example.com/help"}}));
    }
    if (loc.id == fr_loc) {
      EXPECT_EQ(loc.attributes, (nlohmann::json{{"description", "Meilleure"},
                                                {"supportUrl", "https://example.com/help"}}));
    }
  }
  // The name went to the editable app info, for each of its languages.
  for (const auto& loc : t.store.app_info_localizations())
    EXPECT_EQ(loc.name, loc.info == "info-next" ? "Acme" : "") << loc.locale;

  // The old screenshots are gone; the new ones arrived whole, in order, committed.
  auto iphone = t.store.screenshots_of("en-US", "APP_IPHONE_67");
  ASSERT_EQ(iphone.size(), 2u);
  EXPECT_EQ(iphone[0].file_name, "a.png");
  EXPECT_EQ(iphone[0].bytes, a);
  EXPECT_EQ(iphone[1].bytes, b);
  EXPECT_TRUE(iphone[0].uploaded && iphone[1].uploaded);
  auto ipad = t.store.screenshots_of("en-US", "APP_IPAD_PRO_3GEN_129");
  ASSERT_EQ(ipad.size(), 2u);
  EXPECT_EQ(ipad[0].bytes, "ipad one");
  EXPECT_EQ(t.store.screenshots_of("fr-FR", "APP_IPHONE_65").at(0).bytes, d);
  // Several byte ranges per file (7 bytes each), none with the bearer token.
  int puts = 0;
  for (const auto& seen : t.store.requests())
    if (seen.method == "PUT") {
      ++puts;
      EXPECT_EQ(seen.authorization, "");
    }
  EXPECT_EQ(puts, 3 + 5 + 2 + 2 + 1);

  const auto& releases = t.record.state.peek().releases;
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].platform, "ios");
  EXPECT_EQ(releases[0].version, "1.0.0");
  EXPECT_EQ(releases[0].build, 0u);
  EXPECT_EQ(releases[0].action, "Listing uploaded");
}

TEST(AscListing, ASecondReleaseGetsANewVersionAndASpentVersionAsksForAHigherOne) {
  for (auto [project_version, expected] :
       std::vector<std::pair<std::string, std::string>>{{"1.1.0", ""},
                                                        {"1.0.0",
                                                         "Version lookup failed: Version "
                                                         "1.0.0 is already in App Store "
                                                         "Connect and can't be changed — "
                                                         "raise the version in the "
                                                         "Version step."}}) {
    SCOPED_TRACE(project_version);
    ListingRun t;
    t.store.add_app("com.example.app", "app-1");
    auto released = t.store.add_version("app-1", "1.0.0", "READY_FOR_SALE", {"en-US"});
    auto in = t.input();
    in.version = project_version;
    in.store_texts["en-US"] = texts("Second release", "New things");
    t.run(in);
    EXPECT_THAT(t.store.violations(), IsEmpty());
    auto versions = t.store.versions();
    if (!expected.empty()) {
      EXPECT_EQ(t.state(), jobs::ListingJobState::failed(expected));
      EXPECT_EQ(versions.size(), 1u);
      continue;
    }
    ASSERT_EQ(t.state(), jobs::ListingJobState::done()) << t.state().message;
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[1].version_string, "1.1.0");
    for (const auto& loc : t.store.localizations()) {
      if (loc.version == released) {
        EXPECT_EQ(loc.attributes, nlohmann::json::object());
      }
      if (loc.version == versions[1].id) {
        EXPECT_EQ(loc.attributes,
                  (nlohmann::json{{"description", "Second release"}, {"whatsNew", "New things"}}));
      }
    }
  }
}

TEST(AscListing, FatalStepsEndTheJobWithTheirMessages) {
  struct Case {
    std::string name;
    std::function<void(ListingRun&)> arrange;
    std::string failure;
  };
  std::vector<Case> cases = {
      {"unknown app", [](ListingRun&) {},
       "App lookup failed: App with bundle ID 'com.example.app' not found in App Store Connect"},
      {"refused localization list",
       [](ListingRun& t) {
         t.store.add_app("com.example.app", "app-1");
         t.store.add_version("app-1", "1.0.0", "PREPARE_FOR_SUBMISSION", {"en-US"});
         t.store.refuse_localization_list = true;
       },
       "Localization fetch failed: HTTP 403 Forbidden \u00b7 Forbidden: no access"},
      {"store text refused twice",
       [](ListingRun& t) {
         t.store.add_app("com.example.app", "app-1");
         t.store.add_version("app-1", "1.0.0", "PREPARE_FOR_SUBMISSION", {"en-US"});
         t.store.refuse_whats_new = true;
         t.store.refuse_texts = true;
       },
       "[en-US] Store text: HTTP 409 Conflict \u00b7 Invalid attribute: An attribute value is not "
       "acceptable for the current resource state: whatsNew"},
      {"no key", [](ListingRun& t) { t.key.write_env(""); },
       "Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListingRun t;
    c.arrange(t);
    auto in = t.input();
    in.store_texts["en-US"] = texts("D", "W");
    t.run(in);
    EXPECT_THAT(t.store.violations(), IsEmpty());
    EXPECT_EQ(t.state(), jobs::ListingJobState::failed(c.failure));
    EXPECT_TRUE(t.record.state.peek().releases.empty());
  }
}

TEST(AscListing, RangesAreCheckedBeforeAnyByteGoesOutAndTheOldScreenshotsStay) {
  ListingRun t;
  t.store.add_app("com.example.app", "app-1");
  t.store.add_version("app-1", "1.0.0", "PREPARE_FOR_SUBMISSION", {"en-US"});
  std::string loc = t.store.localizations().at(0).id;
  auto set = t.store.add_screenshot_set(loc, "APP_IPHONE_65");
  auto old = t.store.add_screenshot(set, "old.png");
  t.store.overlong_last_operation = true;
  t.store.chunk_size = 4;
  auto in = t.input();
  in.screenshots = {
      {"iOS iPhone 6.5\" Display [en-US] #1", t.write_image("shots/a.png", "0123456789").string()}};
  t.run(in);

  EXPECT_EQ(t.state(),
            jobs::ListingJobState::failed("[en-US] iPhone 6.5\" Display a.png: Chunk out of range: "
                                          "offset=8 length=3 file_size=10"));
  for (const auto& seen : t.store.requests()) {
    EXPECT_NE(seen.method, "PUT");
    EXPECT_NE(seen.method, "DELETE");
  }
  // The new file could not go up, so the set keeps what it had.
  EXPECT_EQ(t.store.screenshots_of("en-US", "APP_IPHONE_65").at(0).id, old);
  EXPECT_TRUE(t.record.state.peek().releases.empty());
  EXPECT_THAT(t.store.violations(), IsEmpty());
}

TEST(AscListing, RefusedDeletesAreLoggedAndTheUploadGoesOn) {
  ListingRun t;
  t.store.add_app("com.example.app", "app-1");
  t.store.add_version("app-1", "1.0.0", "PREPARE_FOR_SUBMISSION", {"en-US"});
  std::string loc = t.store.localizations().at(0).id;
  auto old = t.store.add_screenshot(t.store.add_screenshot_set(loc, "APP_IPHONE_65"), "old.png");
  t.store.refuse_deletes = true;
  auto in = t.input();
  in.screenshots = {
      {"iOS iPhone 6.5\" Display [en-US] #1", t.write_image("shots/a.png", "0123456789").string()}};
  t.run(in);

  EXPECT_EQ(t.state(), jobs::ListingJobState::done()) << t.state().message;
  auto lines = t.log(t.jobs.asc_listing_log);
  EXPECT_TRUE(ListingRun::has_line(lines, "   ⚠️  Could not delete old screenshot " + old +
                                              ": HTTP 409 Conflict \u00b7 Not deletable: The "
                                              "screenshot is in use."));
  // The delete came after the new screenshot's reservation and before its bytes.
  auto calls = t.store.calls();
  auto at = [&](const std::string& prefix) {
    return std::find_if(calls.begin(), calls.end(),
                        [&](const std::string& c) { return c.starts_with(prefix); }) -
           calls.begin();
  };
  EXPECT_LT(at("POST /v1/appScreenshots"), at("DELETE /v1/appScreenshots/" + old));
  EXPECT_LT(at("DELETE /v1/appScreenshots/" + old), at("PUT /upload/"));
  EXPECT_THAT(t.store.violations(), IsEmpty());
}

// Without the list of what the set holds, the old screenshots would stay
// beside the new ones: nothing is reserved, deleted or sent then.
TEST(AscListing, ASetWhoseScreenshotsCannotBeListedIsLeftAsItWas) {
  for (int status : {429, 500}) {
    ListingRun t;
    t.store.add_app("com.example.app", "app-1");
    t.store.add_version("app-1", "1.0.0", "PREPARE_FOR_SUBMISSION", {"en-US"});
    std::string loc = t.store.localizations().at(0).id;
    auto old = t.store.add_screenshot(t.store.add_screenshot_set(loc, "APP_IPHONE_65"), "old.png");
    t.store.screenshot_list_status = status;
    auto in = t.input();
    in.screenshots = {{"iOS iPhone 6.5\" Display [en-US] #1",
                       t.write_image("shots/a.png", "0123456789").string()}};
    t.run(in);

    EXPECT_EQ(t.state(), jobs::ListingJobState::failed(fmt::format(
                             "[en-US] iPhone 6.5\" Display: Could not clear existing screenshots: "
                             "HTTP {} \u00b7 Slow down: Too many requests.",
                             status_with_reason(status))));
    for (const auto& seen : t.store.requests()) {
      EXPECT_FALSE(seen.method == "POST" && seen.path == "/v1/appScreenshots");
      EXPECT_NE(seen.method, "DELETE");
      EXPECT_NE(seen.method, "PUT");
    }
    auto kept = t.store.screenshots_of("en-US", "APP_IPHONE_65");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, old);
    EXPECT_TRUE(t.record.state.peek().releases.empty());
    EXPECT_THAT(t.store.violations(), IsEmpty());
  }
}

// One set of three iPhone 6.5" images, of which the store processes ios_iphone_65-02.png as told.
struct DeliveryRun : ListingRun {
  DeliveryRun() {
    store.add_app("com.example.app", "app-1");
    store.add_version("app-1", "1.0.0", "PREPARE_FOR_SUBMISSION", {"en-US"});
    for (const char* name :
         {"ios_iphone_65-01.png", "ios_iphone_65-02.png", "ios_iphone_65-03.png"})
      write_image(std::string("fastlane/screenshots/ios/en-US/") + name, name);
  }
  void start() {
    jobs.asc_listing_job.set(jobs::ListingJobState::running());
    ui::spawn(harness.scope(), upload_app_store_listing(input()));
    harness.run_until_idle();
  }
  int looks_at(const std::string& file_name) {
    for (const auto& shot : store.screenshots())
      if (shot.file_name == file_name) return shot.looked;
    return -1;
  }
};

TEST(AscListing, AScreenshotTheStoreCannotProcessFailsTheJobNamingFileAndCode) {
  struct Case {
    int processing_looks;
    std::string code, description;
  };
  for (const auto& c : std::vector<Case>{
           {0, "IMAGE_INCORRECT_CHECKSUM", "The uploaded file does not match the checksum."},
           {1, "IMAGE_INCORRECT_DIMENSIONS",
            "The dimensions of one or more screenshots are wrong for the display type."}}) {
    SCOPED_TRACE(c.code);
    DeliveryRun t;
    t.store.delivery["ios_iphone_65-02.png"] = {c.processing_looks, "FAILED", c.code,
                                                c.description};
    t.start();
    t.harness.advance(std::chrono::minutes(1));

    EXPECT_EQ(t.state(), jobs::ListingJobState::failed("[en-US] iPhone 6.5\" Display "
                                                       "ios_iphone_65-02.png: " +
                                                       c.code + " — " + c.description));
    auto lines = t.log(t.jobs.asc_listing_log);
    EXPECT_TRUE(ListingRun::has_line(lines, "   ✅ ios_iphone_65-01.png"));
    EXPECT_FALSE(ListingRun::has_line(lines, "   ✅ ios_iphone_65-02.png"));
    EXPECT_FALSE(ListingRun::has_line(lines,
                                      "🎉 App Store listing uploaded (store text + "
                                      "screenshots)"));
    EXPECT_TRUE(t.record.state.peek().releases.empty());
    EXPECT_THAT(t.store.violations(), IsEmpty());
  }
}

TEST(AscListing, ProcessingScreenshotsArePolledUntilComplete) {
  DeliveryRun t;
  t.store.delivery["ios_iphone_65-02.png"] = {1, "COMPLETE"};
  t.start();
  // Still waiting for the store: not done, nothing recorded.
  EXPECT_EQ(t.state(), jobs::ListingJobState::running());
  t.harness.advance(std::chrono::minutes(1));

  ASSERT_EQ(t.state(), jobs::ListingJobState::done()) << t.state().message;
  EXPECT_EQ(t.looks_at("ios_iphone_65-02.png"), 2);
  EXPECT_EQ(t.looks_at("ios_iphone_65-01.png"), 0);
  auto lines = t.log(t.jobs.asc_listing_log);
  auto tail = std::vector<std::string>(lines.end() - 7, lines.end() - 1);
  EXPECT_THAT(tail, ElementsAre("   ⬆  ios_iphone_65-02.png…", "   ⬆  ios_iphone_65-03.png…",
                                "   ✅ ios_iphone_65-03.png",
                                "   ⏳ Waiting for App Store Connect to process "
                                "ios_iphone_65-02.png…",
                                "   ✅ ios_iphone_65-02.png",
                                "   ⏭  No files for iPad Pro (12.9-inch) [en-US] — skipping"));
  EXPECT_EQ(t.record.state.peek().releases.size(), 1u);
  EXPECT_THAT(t.store.violations(), IsEmpty());
}

TEST(AscListing, AScreenshotStuckInProcessingFailsAfterTenMinutes) {
  DeliveryRun t;
  t.store.delivery["ios_iphone_65-02.png"] = {-1};
  t.start();
  t.harness.advance(std::chrono::minutes(9));
  EXPECT_EQ(t.state(), jobs::ListingJobState::running());
  t.harness.advance(std::chrono::minutes(2));

  EXPECT_EQ(t.state(),
            jobs::ListingJobState::failed(
                "[en-US] iPhone 6.5\" Display: App Store Connect is still processing "
                "ios_iphone_65-02.png after 10 minutes — check the screenshots in App Store "
                "Connect and upload again if they stay unprocessed."));
  EXPECT_TRUE(ListingRun::has_line(t.log(t.jobs.asc_listing_log),
                                   "   ⚠️  Still processing after 10 minutes: "
                                   "ios_iphone_65-02.png"));
  EXPECT_TRUE(t.record.state.peek().releases.empty());
  EXPECT_THAT(t.store.violations(), IsEmpty());
}

TEST(AscListing, TheTokenIsRenewedWithinADisplayTypeBeforeItRunsOut) {
  // Two sets that each wait 9 minutes for the store: the token made at the
  // start has less than 5 minutes left half-way through the second one.
  DeliveryRun t;
  for (const char* name : {"ios_ipad_129-01.png"})
    t.write_image(std::string("fastlane/screenshots/ios/en-US/") + name, name);
  t.store.delivery["ios_iphone_65-02.png"] = {26, "COMPLETE"};
  t.store.delivery["ios_ipad_129-01.png"] = {26, "COMPLETE"};
  t.start();
  t.harness.advance(std::chrono::minutes(30));

  ASSERT_EQ(t.state(), jobs::ListingJobState::done()) << t.state().message;
  auto seen = t.store.requests();
  std::erase_if(seen, [](const auto& request) { return request.path.starts_with("/upload/"); });
  std::string first = seen.front().authorization;
  std::size_t renewed = 0;
  while (renewed < seen.size() && seen[renewed].authorization == first) ++renewed;
  ASSERT_LT(renewed, seen.size()) << "one token for the whole run";
  // The new token first went out with a look at the iPad image, inside its set.
  EXPECT_EQ(seen[renewed].method, "GET");
  EXPECT_TRUE(seen[renewed].path.starts_with("/v1/appScreenshots/")) << seen[renewed].path;
  EXPECT_THAT(t.store.violations(), IsEmpty());
}

TEST(AscScreenshots, TheFolderFallbackStaysInsideTheScreenshotFolder) {
  bq::testing::TempFolder folder;
  auto ios = folder / "ios";
  bq::testing::write_file(ios / "en-US" / "ios_iphone_65-01.png", "x");
  bq::testing::write_file(folder / "elsewhere" / "ios_iphone_65-01.png", "secret");
  const auto& display = app_store_display_types[2];
  EXPECT_EQ(find_display_type_files({}, ios, display, "en-US"),
            std::vector<std::filesystem::path>{ios / "en-US" / "ios_iphone_65-01.png"});
  for (std::string code : {"../elsewhere", "..", ".", "", "en/US"}) {
    EXPECT_FALSE(core::is_plain_component(code)) << code;
    EXPECT_TRUE(find_display_type_files({}, ios, display, code).empty()) << code;
  }
  EXPECT_TRUE(core::is_plain_component("zh-Hans"));
}

}  // namespace
}  // namespace bq::stores
