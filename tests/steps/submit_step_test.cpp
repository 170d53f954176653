/*
 * Renders the Submit page of a project in a test harness and checks its App Store card and the
 * jobs started from it: listing upload, IPA upload, review and connection test. Each test builds a
 * SubmitPage, which prepares a project folder and a mock App Store Connect and opens the page.
 * Clicks and direct calls of the start functions then lead to job states, logs and drawer signals
 * on the workspace, which the tests compare with the rendered page. Many refusals are tested at
 * two levels, the disabled control and the start function behind it.
 */
#include "steps/submit_step.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/start_job.hpp"
#include "project/project_file.hpp"
#include "view/view_fixture.hpp"
#include "steps/app_store_starts.hpp"
#include "stores/asc_mock.hpp"
#include "support/scoped_env.hpp"

namespace bq::steps {
namespace {

using bq::testing::EnvOverrides;
using bq::testing::TempFolder;
using bq::testing::View;
using bq::testing::write_file;
using bq::testing::write_project;

// The Submit page of a project whose fastlane/.env names an App Store Connect key. The mock store
// knows the app com.acme.app but is given no version and no build.
struct SubmitPage {
  explicit SubmitPage(const std::string& members) {
    // The key must come from the project's .env, so the same names are removed from the process
    // environment first.
    for (const char* name :
         {"APP_STORE_CONNECT_API_KEY_KEY_ID", "APP_STORE_CONNECT_API_KEY_ISSUER_ID",
          "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH"})
      env.unset(name);
    env.set("BRIGHTQUAY_ASC_URL", store.url());
    env.set("BRIGHTQUAY_WAIT_SCALE", "0.001");
    store.add_app("com.acme.app", "app-1");
    auto key = folder / "AuthKey_K1.p8";
    bq::testing::sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                    bq::testing::shell_quoted(key.string()));
    write_file(folder / "fastlane" / ".env",
               "APP_STORE_CONNECT_API_KEY_KEY_ID=K1\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=I1\n"
               "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                   key.string() + "\n");
    // The view opens the folder as it finds it, so the project file has to be written before the
    // view is built.
    write_project(folder.path(), members);
    view.emplace(folder.path());
    workspace::go_to_step(view->ws(), workspace::WorkflowStep::Submit);
    page().run_until_idle();
  }
  ui::testing::Harness& page() { return view->page(); }
  const workspace::Ws& ws() { return view->ws(); }
  ProjectState saved() const { return load_project_state(folder.path()); }
  // "label|detail|ok" of every check row of the App Store card.
  std::vector<std::string> row_texts() {
    std::vector<std::string> out;
    auto labels = page().find_all(".platform-card .check-label");
    auto details = page().find_all(".platform-card .check-detail");
    auto rows = page().find_all(".platform-card .check-row");
    // Labels, details and rows are three separate page searches paired by index. This holds as
    // long as each row has one label and one detail and the page shows a single platform card.
    for (std::size_t i = 0; i < rows.size(); ++i)
      out.push_back(labels[i].text + "|" + details[i].text + "|" +
                    (rows[i].has_class("check-ok") ? "ok" : "bad"));
    return out;
  }
  ui::testing::Found button(const std::string& text) {
    for (const auto& found : page().find_all("button"))
      if (found.text.find(text) != std::string::npos) return found;
    throw std::logic_error("no button " + text);
  }

  // Destroyed in reverse order, so the view is gone before the folder and the mock store it works
  // with.
  EnvOverrides env;
  bq::testing::AscMock store;
  TempFolder folder;
  std::optional<View> view;
};

// Only visible text and existing files count: the blank de-DE description leaves 1 of 2 languages,
// and SHOT is not yet a path to a file. The version is shown without its surrounding spaces.
TEST(SubmitStep, AppStoreCardChecksWhatEachStoreStepNeeds) {
  SubmitPage p(R"("platform_type": "ios", "version": " 1.2.0 ", "ios_bundle_id": "com.acme.app",
                 "locales": ["en-US", "de-DE"],
                 "store_texts": {"en-US": {"description": "Hello"}, "de-DE": {"description": " "}},
                 "output_paths": [["iOS iPhone 6.7\" Display [en-US] #1", "SHOT"],
                                  ["iOS iPhone 6.7\" Display [de-DE] #1", "/nowhere/gone.png"],
                                  ["Android Phone [en-US] #1", "SHOT"]])");
  EXPECT_EQ(p.page().text(".platform-card h2"), "App Store");
  auto rows = p.row_texts();
  // The exported file does not exist yet in this folder: nothing counts.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Account|com.acme.app|ok", "Version|1.2.0|ok",
                      "Store text|1 of 2 languages described · no support URL|bad",
                      "Screenshots|0 files · 0 of 2 languages|bad", "IPA|Not built yet|bad"}));

  auto shot = p.folder / "shot.png";
  write_file(shot, "png");
  // Both SHOT entries now point to a real file, but the Android one does not count on this card.
  // The de-DE file is still missing, which gives 1 file and 1 of 2 languages.
  workspace::update_project(p.ws(), [&](ProjectState& project) {
    for (auto& entry : project.output_paths)
      if (entry.second == "SHOT") entry.second = shot.string();
    project.support_url = "https://acme.example/help";
    project.store_texts["de-DE"].description = "Hallo";
    project.version = "1.x";
    project.ios_bundle_id = " ";
  });
  p.page().run_until_idle();
  // One screenshot in one language is enough for that row to be fine. A blank bundle id fails its
  // row and is shown as it is stored.
  EXPECT_EQ(p.row_texts(),
            (std::vector<std::string>{"Account| |bad", "Version|Not a valid version|bad",
                                      "Store text|2 of 2 languages described|ok",
                                      "Screenshots|1 files · 1 of 2 languages|ok",
                                      "IPA|Not built yet|bad"}));
  // The IPA upload needs Apple's tools: never clickable.
  EXPECT_TRUE(p.button("Upload IPA").attribute("disabled").has_value());
  // The listing button stays clickable despite the invalid version and blank bundle id; the
  // refusal comes after the click, as the listing test below shows.
  EXPECT_FALSE(p.button("Upload listing").attribute("disabled").has_value());
}

TEST(SubmitStep, OnlyIosProjectsShowTheAppStoreCard) {
  SubmitPage p(R"("platform_type": "android")");
  EXPECT_FALSE(p.page().find(".build-ios-title"));
  // The container of the cards stays on the page; only the App Store card is left out.
  EXPECT_TRUE(p.page().find(".platform-cards"));
}

TEST(SubmitStep, ListingRefusalEmptiesTheLogAndRunningDisablesTheButton) {
  SubmitPage p(R"("platform_type": "ios", "version": "1.x")");
  // Stands for the output of an earlier run. A refused start must clear it, or the drawer would
  // show old lines beside the new reason.
  jobs::push_log_line(p.ws().asc_listing_log, "old line");
  p.page().click_id(p.button("Upload listing").id);
  EXPECT_EQ(p.ws().asc_listing_job.peek(),
            jobs::ListingJobState::failed("Set a valid version (e.g. 1.2.0) in the Version step."));
  EXPECT_TRUE(p.ws().asc_listing_log.peek().empty());
  EXPECT_TRUE(p.ws().drawer_open.peek());
  EXPECT_EQ(p.ws().drawer_kind.peek(), jobs::JobKind::AppStoreListing);

  // Set by hand, so no job runs and the page stays in this state while it is inspected.
  p.ws().asc_listing_job.set(jobs::ListingJobState::running());
  p.page().run_until_idle();
  auto running = p.button("Uploading…");
  EXPECT_TRUE(running.attribute("disabled").has_value());
  EXPECT_EQ(running.text, " Uploading…");
  // The jobs are independent: a running listing upload does not block the review button.
  EXPECT_FALSE(p.button("Submit for review").attribute("disabled").has_value());
}

TEST(SubmitStep, ReviewSubmitsTheUploadedBuildOrRefuses) {
  {
    // The build to submit comes from the release history, not from the project's version. The
    // newer Android record is passed over, so the job takes 1.0.0 (7) although the project is at
    // 1.1.0. Leaving the block destroys this page, with its job still waiting, before the next one
    // is built.
    SubmitPage p(R"("platform_type": "ios", "version": "1.1.0", "ios_bundle_id": " com.acme.app ",
                   "releases": [{"at": "2026-01-02 10:00", "platform": "android", "version": "1.1.0",
                                 "build": 9, "action": "Uploaded build"},
                                {"at": "2026-01-01 10:00", "platform": "ios", "version": "1.0.0",
                                 "build": 7, "action": "Uploaded build"}])");
    p.page().click_id(p.button("Submit for review").id);
    // The build has not reached the store: the job waits in its poll.
    EXPECT_EQ(p.ws().review_job.peek(), jobs::MessageJobState::running("Submitting 1.0.0 (7)…"));
    EXPECT_TRUE(p.button("Submitting…").attribute("disabled").has_value());
    EXPECT_EQ(p.ws().review_log.peek().at(1), "🔍 Looking for build 1.0.0 (7)…");
    EXPECT_TRUE(p.store.violations().empty());
  }
  {
    // Without any recorded upload there is nothing to submit, even though the project has a valid
    // version.
    SubmitPage p(R"("platform_type": "ios", "version": "1.1.0")");
    p.page().click_id(p.button("Submit for review").id);
    EXPECT_EQ(p.ws().review_job.peek(),
              jobs::MessageJobState::failed("No build to submit — upload an IPA first."));
    EXPECT_TRUE(p.ws().drawer_open.peek());
  }
}

TEST(SubmitStep, TheEncryptionToggleIsSavedAtOnce) {
  SubmitPage p(R"("platform_type": "ios")");
  // The toggle is tested in both directions, so that switching it off is shown to reach the file
  // too. No save step comes between the change and the read.
  p.page().check(".toggle-row input", true);
  EXPECT_TRUE(p.saved().exempt_encryption);
  EXPECT_EQ(p.page().get(".toggle-row input").checked, true);
  p.page().check(".toggle-row input", false);
  EXPECT_FALSE(p.saved().exempt_encryption);
}

TEST(AppStoreStarts, TheConnectionTestLeavesTheDrawerAlone) {
  SubmitPage p(R"("platform_type": "ios", "ios_bundle_id": "com.acme.app")");
  start_asc_connection_test(p.ws());
  EXPECT_FALSE(p.ws().drawer_open.peek());
  p.page().run_until_idle();
  EXPECT_EQ(p.ws().asc_test.peek(),
            jobs::MessageJobState::done("Connected \u00b7 com.acme.app found (app app-1)"));
  // No bundle was written to this folder. The missing IPA is reported ahead of the macOS
  // requirement, which the next test reaches by adding an IPA.
  start_ipa_upload(p.ws());
  EXPECT_EQ(p.ws().ipa_upload_job.peek(),
            jobs::MessageJobState::failed("No IPA yet — build one in the Build step."));
}

// The page may send the click of a disabled control (its attribute removed):
// the program refuses what the page refused.
TEST(SubmitStep, ClicksOnDisabledControlsAndStartsTheyStandForAreRefused) {
  SubmitPage p(R"("platform_type": "ios", "version": "1.0.0", "ios_bundle_id": "com.acme.app")");
  write_file(p.folder / "acme.ipa", "PK\x03\x04 ipa");
  workspace::raise_recheck(p.ws());
  p.page().run_until_idle();
  // Makes sure the IPA was found, so that the disabled button below is not explained by a missing
  // bundle.
  ASSERT_TRUE(p.ws().newest_bundles.peek().ipa);
  auto upload = p.button("Upload IPA");
  ASSERT_TRUE(upload.attribute("disabled").has_value());
  p.page().click_id(upload.id);
  // A default state means that the click was dropped before the start function ran: there is not
  // even a failure message.
  EXPECT_EQ(p.ws().ipa_upload_job.peek(), jobs::MessageJobState{});
  EXPECT_TRUE(p.ws().ipa_upload_log.peek().empty());
  // Called directly, the start names the reason.
  start_ipa_upload(p.ws());
  EXPECT_EQ(p.ws().ipa_upload_job.peek(),
            jobs::MessageJobState::failed("IPA upload needs macOS (xcrun altool)."));

  // A review already running: its disabled button starts nothing more.
  p.ws().review_job.set(jobs::MessageJobState::running("Submitting 1.0.0 (7)…"));
  p.page().run_until_idle();
  p.page().click_id(p.button("Submitting…").id);
  EXPECT_EQ(p.ws().review_job.peek(), jobs::MessageJobState::running("Submitting 1.0.0 (7)…"));
  // Covers the whole test: neither the clicks nor the direct start sent a request to the store.
  EXPECT_TRUE(p.store.requests().empty());
}

// While the IPA's checks run, their row offers the way to the Build step like
// every other row that is not fine.
TEST(SubmitStep, BuildChecksStillRunningOfferTheBuildStep) {
  SubmitPage p(R"("platform_type": "ios", "version": "1.0.0")");
  write_file(p.folder / "acme.ipa", "PK\x03\x04 ipa");
  workspace::raise_recheck(p.ws());
  p.page().run_until_idle();
  // The checks have already finished by now, so their results are emptied by hand to bring back
  // the state in which the row says "Checking…".
  p.ws().ios_bundle_checks.set({});
  p.page().run_until_idle();
  auto rows = p.page().find_all(".platform-card .check-row");
  // The row is found by its label and its state together, so the test does not depend on its
  // position in the card.
  auto checking = std::find_if(rows.begin(), rows.end(), [](const auto& row) {
    return row.text.find("Build checks") != std::string::npos &&
           row.text.find("Checking…") != std::string::npos;
  });
  // Has to be an ASSERT: if the row is missing, the test stops here instead of dereferencing the
  // end iterator.
  ASSERT_NE(checking, rows.end());
  EXPECT_NE(checking->text.find("Build →"), std::string::npos) << checking->text;
}

}  // namespace
}  // namespace bq::steps
