// The check memos of the workspace and the background verification of the
// newest bundles, watched through the view's spy counters.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "view/view_fixture.hpp"

namespace bq::workspace {
namespace {

using bq::testing::TempFolder;
using bq::testing::View;
using bq::testing::write_file;
using bq::testing::write_project;

struct Counts {
  std::uint32_t git, scans, verifications;
};

Counts counts() {
  auto& c = check_counters();
  return {c.git_runs.load(), c.package_scans.load(), c.verifications.load()};
}

// Reads every memo, as the pages would.
void read_all(const Ws& ws) {
  (void)ws.credentials.peek();
  (void)ws.newest_bundles.peek();
  (void)ws.upload_key.peek();
  (void)ws.tracked_secrets.peek();
  (void)ws.git_backup.peek();
  (void)ws.package_places.peek();
  (void)ws.key_backup.peek();
  (void)ws.profile_info.peek();
}

// Waits for the blocking pool: the verification finishes off the UI thread.
void settle(ui::testing::Harness& page) {
  for (int i = 0; i < 20; ++i) {
    page.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  page.run_until_idle();
}

TEST(WorkspaceChecks, AStoreTextEditRunsNeitherGitNorThePackageScan) {
  TempFolder folder;
  write_project(folder.path(), R"("android_bundle_id": "com.acme.app")");
  View view(folder.path());
  auto& ws = view.ws();
  read_all(ws);
  auto before = counts();

  update_project(ws, [](ProjectState& p) { p.store_texts["en-US"].description = "Notes"; });
  view.page().run_until_idle();
  read_all(ws);
  // Only surrounding blanks: the trimmed package is the same, so no new scan.
  update_project(ws, [](ProjectState& p) { p.android_bundle_id = " com.acme.app "; });
  view.page().run_until_idle();
  read_all(ws);
  auto after = counts();
  EXPECT_EQ(after.git, before.git);
  EXPECT_EQ(after.scans, before.scans);

  // Another package scans again; the recheck counter runs everything again.
  update_project(ws, [](ProjectState& p) { p.android_bundle_id = "com.acme.other"; });
  view.page().run_until_idle();
  read_all(ws);
  EXPECT_EQ(counts().scans, after.scans + 1);
  raise_recheck(ws);
  view.page().run_until_idle();
  read_all(ws);
  EXPECT_EQ(counts().scans, after.scans + 2);
  EXPECT_EQ(counts().git, after.git + 2);  // the git state and the tracked secrets
}

TEST(WorkspaceChecks, ABlankPackageIsNeverScanned) {
  TempFolder folder;
  write_project(folder.path(), R"("android_bundle_id": "  ")");
  write_file(folder.path() / "src" / "main.rs",
             R"(const URL: &str = "https://play.google.com/store/apps/details?id=com.other.app";)");
  auto before = counts();
  View view(folder.path());
  read_all(view.ws());
  EXPECT_TRUE(view.ws().package_places.peek().empty());
  EXPECT_EQ(counts().scans, before.scans);
}

TEST(WorkspaceChecks, EveryRecheckAndEveryChangeOfTheRecordVerifiesAgain) {
  TempFolder folder;
  write_project(folder.path(), R"("platform_type": "android", "project_slug": "app")");
  auto before = counts();
  View view(folder.path());
  auto& page = view.page();
  settle(page);
  EXPECT_EQ(counts().verifications, before.verifications + 1);  // the first render
  EXPECT_TRUE(view.ws().android_bundle_checks.peek().empty());
  EXPECT_TRUE(view.ws().ios_bundle_checks.peek().empty());

  // A recheck looks again even with nothing new in the folder: what the rows
  // compare with (a saved password, say) may have changed.
  raise_recheck(view.ws());
  settle(page);
  EXPECT_EQ(counts().verifications, before.verifications + 2);

  write_file(folder.path() / "app-release.aab", "not a zip");
  raise_recheck(view.ws());
  settle(page);
  EXPECT_EQ(counts().verifications, before.verifications + 3);
  EXPECT_FALSE(view.ws().android_bundle_checks.peek().empty());
  EXPECT_TRUE(view.ws().ios_bundle_checks.peek().empty());

  update_project(view.ws(), [](ProjectState& p) { p.android_bundle_id = "com.acme.app"; });
  settle(page);
  EXPECT_EQ(counts().verifications, before.verifications + 4);
  view.ws().settings.write([](Settings& s) { s.android_keystore_path = "/keys/upload.jks"; });
  settle(page);
  EXPECT_EQ(counts().verifications, before.verifications + 5);

  // Gone again: the next run empties the rows.
  std::filesystem::remove(folder.path() / "app-release.aab");
  raise_recheck(view.ws());
  settle(page);
  EXPECT_EQ(counts().verifications, before.verifications + 6);
  EXPECT_TRUE(view.ws().android_bundle_checks.peek().empty());
}

// The rows compare the bundle with the record: correcting the record corrects
// them, without a new build.
TEST(WorkspaceChecks, TheIpaRowsFollowAnEditOfTheBundleId) {
  TempFolder folder;
  write_project(folder.path(), R"("platform_type": "ios", "ios_bundle_id": "com.acme.typo")");
  write_file(folder.path() / "Payload" / "App.app" / "Info.plist",
             R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.acme.app</string>
<key>CFBundleShortVersionString</key><string>1.0</string>
<key>CFBundleVersion</key><string>3</string>
</dict></plist>)");
  bq::testing::sh("cd '" + folder.path().string() + "' && zip -qr App.ipa Payload");
  View view(folder.path());
  auto& page = view.page();
  settle(page);
  auto bundle_row = [&] {
    for (const auto& row : view.ws().ios_bundle_checks.peek())
      if (row.label == "Bundle ID") return row;
    return CheckRow{};
  };
  EXPECT_EQ(bundle_row().detail, "Built as com.acme.app, but the app is com.acme.typo");
  EXPECT_FALSE(bundle_row().ok);

  update_project(view.ws(), [](ProjectState& p) { p.ios_bundle_id = "com.acme.app"; });
  settle(page);
  EXPECT_EQ(bundle_row().detail, "com.acme.app");
  EXPECT_TRUE(bundle_row().ok);
}

// A change while a run is under way waits for it; the outdated run's rows are
// never shown, and a burst of changes ends in one more run, not one per change.
TEST(WorkspaceChecks, RunsOneAtATimeAndOnlyTheNewestWrites) {
  TempFolder folder;
  write_project(folder.path(), R"("platform_type": "android", "project_slug": "app")");
  View view(folder.path());
  auto& page = view.page();
  settle(page);

  // The first run checks an AAB with keytool, which takes a while; meanwhile the
  // AAB goes away, a recheck notices, and the record changes twice.
  auto aab = folder.path() / "app-release.aab";
  bq::testing::sh("cd '" + folder.path().string() +
                  "' && echo x > a.txt && zip -q app-release.aab a.txt");
  // Only the UI thread's ready work, without waiting for the blocking pool.
  auto run_ready_work = [&] {
    for (;;) {
      page.io().restart();
      if (page.io().poll() == 0) break;
    }
  };
  auto started = counts().verifications;
  raise_recheck(view.ws());
  run_ready_work();
  ASSERT_EQ(counts().verifications, started + 1);
  std::filesystem::remove(aab);
  raise_recheck(view.ws());
  run_ready_work();
  for (const char* name : {"a", "b"}) {
    update_project(view.ws(), [&](ProjectState& p) { p.app_name = name; });
    run_ready_work();
  }
  EXPECT_EQ(counts().verifications, started + 1);

  settle(page);  // the first run's keytool, then the newest snapshot
  EXPECT_EQ(counts().verifications, started + 2);
  EXPECT_TRUE(view.ws().android_bundle_checks.peek().empty());
}

TEST(WorkspaceChecks, TheProfileIsReadOnlyWhenTheRecordNamesOne) {
  TempFolder folder;
  write_project(folder.path(), R"("provisioning_profile": "  ")");
  View view(folder.path());
  EXPECT_FALSE(view.ws().profile_info.peek().has_value());
  update_project(view.ws(), [&](ProjectState& p) {
    p.provisioning_profile = (folder.path() / "missing.mobileprovision").string();
  });
  view.page().run_until_idle();
  EXPECT_FALSE(view.ws().profile_info.peek().has_value());
}

TEST(WorkspaceChecks, TheUploadKeyAliasFallsBackToTheSlug) {
  TempFolder folder;
  write_project(folder.path(), R"("project_slug": " tovik ", "android_key_alias": " ")");
  View view(folder.path());
  EXPECT_EQ(view.ws().upload_key.peek().alias, "tovik");
  update_project(view.ws(), [](ProjectState& p) { p.android_key_alias = "upload"; });
  view.page().run_until_idle();
  EXPECT_EQ(view.ws().upload_key.peek().alias, "upload");
}

}  // namespace
}  // namespace bq::workspace
