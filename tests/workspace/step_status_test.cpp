/*
 * Feeds made-up project facts to evaluate_step_status and compares the StepStatus it returns for
 * one workflow step at a time. Each table row gets a fresh FakeFacts, its arrange function changes
 * some fields, and the rule reads them back through the StepFacts readers. Rows therefore share no
 * facts, but rows that arrange little lean on the default project state. The Accounts and
 * Screenshots tables also put real files in temporary folders. The closing test calls
 * visible_steps and step_texts directly, without any facts.
 */
#include "workspace/step_status.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "workspace/workflow_step.hpp"

namespace bq::workspace {
namespace {

using jobs::JobKind;

// Plain values behind the rule's readers; each test changes only what it is about.
struct FakeFacts : StepFacts {
  // Rows that leave the record alone test these defaults. The tables below rely on them: giving
  // images to "en-US" alone completes the Languages step, and the Android package is required
  // until a row picks another platform. Changing the defaults can flip such rows.
  ProjectState record = default_project_state();
  Settings settings_value;
  accounts::CredentialStatus credential_rows;
  builds::NewestBundles bundles;
  accounts::UploadKeyConfig key;
  std::vector<std::string> secrets;
  accounts::GitBackupStatus git;
  std::vector<doctor::PackagePlace> places;
  accounts::BackupState backup;
  std::optional<doctor::ProvisioningProfile> profile;
  // Left default-constructed, the job states must count as neither running nor failed. "android
  // ready" expects Done and "nothing built" expects Pending without touching them.
  jobs::MessageJobState asc, play;
  jobs::BuildJobState build;
  jobs::ScreenshotJobState screenshots;
  std::map<JobKind, jobs::JobStatus> statuses;

  // Returns a reference into the fake itself, valid only while the FakeFacts lives; the other
  // readers return by value.
  const ProjectState& project() const override { return record; }
  Settings settings() const override { return settings_value; }
  accounts::CredentialStatus credentials() const override { return credential_rows; }
  builds::NewestBundles newest_bundles() const override { return bundles; }
  accounts::UploadKeyConfig upload_key() const override { return key; }
  std::vector<std::string> tracked_secrets() const override { return secrets; }
  accounts::GitBackupStatus git_backup() const override { return git; }
  std::vector<doctor::PackagePlace> package_places() const override { return places; }
  accounts::BackupState key_backup() const override { return backup; }
  std::optional<doctor::ProvisioningProfile> profile_info() const override { return profile; }
  jobs::MessageJobState asc_test() const override { return asc; }
  jobs::MessageJobState play_test() const override { return play; }
  jobs::BuildJobState build_job() const override { return build; }
  jobs::ScreenshotJobState screenshots_job() const override { return screenshots; }
  jobs::JobStatus job_status(JobKind kind) const override {
    // Uses find because the reader is const, and operator[] on a map would insert the missing
    // kind.
    auto found = statuses.find(kind);
    // A kind no row has set reads as a default JobStatus, which "nothing released" expects to
    // count as neither running nor failed.
    return found == statuses.end() ? jobs::JobStatus{} : found->second;
  }
};

// Sets up a repository with a remote, an upstream and no commits waiting. The count of uncommitted
// files stays untouched, so a row can add it separately.
void pushed(accounts::GitBackupStatus& git) {
  git.is_repo = true;
  git.remote = "https://example.com/app.git";
  git.has_upstream = true;
  git.ahead = 0;
}

// Fills in the four identity fields and leaves the platform alone. Rows call it first and then
// blank or change a single field; in the opposite order it would overwrite their change.
void named(ProjectState& p) {
  p.app_name = "Tovik";
  p.project_slug = "tovik";
  p.ios_bundle_id = "com.acme.tovik";
  p.android_bundle_id = "com.acme.tovik";
}

// One table row: the name is printed when the row fails, arrange edits a fresh FakeFacts, and
// expected is the status the rule must return.
struct Case {
  const char* name;
  // std::function accepts plain functions such as android_accounts_ready as well as lambdas that
  // capture locals of the test.
  std::function<void(FakeFacts&)> arrange;
  StepStatus expected;
};

// Runs the rows in order and finishes before returning, so arrange functions may capture locals of
// the calling test by reference.
void check(WorkflowStep step, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Built inside the loop so that nothing one row sets can leak into the next.
    FakeFacts facts;
    c.arrange(facts);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed name
    // tells which row it was.
    EXPECT_EQ(evaluate_step_status(facts, step), c.expected) << c.name;
  }
}

// Missing identity fields give Pending. Once they are filled in, unpushed work or a differing
// package found elsewhere gives Attention instead.
TEST(StepStatus, AppIdentity) {
  check(WorkflowStep::AppIdentity,
        {
            {"new project", [](FakeFacts&) {}, StepStatus::Pending},
            {"blank name", [](FakeFacts& f) { named(f.record), f.record.app_name = "  "; },
             StepStatus::Pending},
            {"android package missing",
             [](FakeFacts& f) { named(f.record), f.record.android_bundle_id = ""; },
             StepStatus::Pending},
            {"iOS only needs no package",
             [](FakeFacts& f) {
               named(f.record);
               f.record.android_bundle_id = "";
               // With iOS as the only platform the empty Android package no longer holds the step
               // back; the same blank under the default platform gives Pending in the row above.
               f.record.platform_type = PlatformType::Ios;
               pushed(f.git);
             },
             StepStatus::Done},
            {"desktop needs no identifiers",
             [](FakeFacts& f) {
               // Only the name and the slug are given; this row sets neither store identifier and
               // still expects Done.
               f.record.app_name = "A";
               f.record.project_slug = "a";
               f.record.platform_type = PlatformType::Desktop;
               pushed(f.git);
             },
             StepStatus::Done},
            {"not pushed", [](FakeFacts& f) { named(f.record); }, StepStatus::Attention},
            {"one commit ahead",
             [](FakeFacts& f) {
               named(f.record);
               pushed(f.git);
               // A single unpushed commit is enough to turn Done into Attention, even with a
               // remote and an upstream in place.
               f.git.ahead = 1;
             },
             StepStatus::Attention},
            {"uncommitted files do not count",
             [](FakeFacts& f) {
               named(f.record);
               pushed(f.git);
               // Changes that are not committed yet leave the result at Done, unlike the unpushed
               // commit above.
               f.git.uncommitted = 4;
             },
             StepStatus::Done},
            {"another package somewhere",
             [](FakeFacts& f) {
               named(f.record);
               pushed(f.git);
               // The record's package is com.acme.tovik, so this entry reports a different one.
               // Named and pushed facts reach Done in the row before, so this entry is what brings
               // Attention.
               f.places.push_back({"/p/.env", 1, "com.other"});
             },
             StepStatus::Attention},
            {"places ignored for iOS",
             [](FakeFacts& f) {
               named(f.record);
               f.record.platform_type = PlatformType::Ios;
               pushed(f.git);
               f.places.push_back({"/p/.env", 1, "com.other"});
             },
             StepStatus::Done},
        });
}

// Makes a check row where only the outcome varies; the label is a fixed filler.
CheckRow row(bool ok) {
  CheckRow r;
  r.label = "x";
  r.ok = ok;
  return r;
}

// Every Accounts check passing for an Android project.
void android_accounts_ready(FakeFacts& f) {
  // Static so that the folder object outlives this call: f.key.keystore still points into it when
  // check evaluates the row. Later calls reuse the folder and write the same file again.
  static bq::testing::TempFolder keys;
  bq::testing::write_file(keys.path() / "upload.jks", "x");
  // Choosing Android alone means the fixture reaches Done without Apple credentials, a signing
  // identity or a profile.
  f.record.platform_type = PlatformType::Android;
  f.credential_rows.google = {row(true)};
  f.key.keystore = keys.path() / "upload.jks";
  f.key.alias = "upload";
  f.key.password_source = accounts::PasswordSource::EnvFile;
  f.key.password = "secret";
  f.backup.kind = accounts::BackupState::Kind::Current;
}

TEST(StepStatus, Accounts) {
  // Three rows start from the ready Android facts and spoil exactly one of them, so each Attention
  // can be traced to that one change.
  check(WorkflowStep::Accounts, {
                                    {"android ready", android_accounts_ready, StepStatus::Done},
                                    {"failed play test",
                                     [](FakeFacts& f) {
                                       android_accounts_ready(f);
                                       f.play = jobs::MessageJobState::failed("401");
                                     },
                                     StepStatus::Attention},
                                    {"tracked secret",
                                     [](FakeFacts& f) {
                                       android_accounts_ready(f);
                                       f.secrets = {".env"};
                                     },
                                     StepStatus::Attention},
                                    {"keys changed since backup",
                                     [](FakeFacts& f) {
                                       android_accounts_ready(f);
                                       f.backup.kind = accounts::BackupState::Kind::KeysChanged;
                                     },
                                     StepStatus::Attention},
                                    {"nothing yet",
                                     [](FakeFacts& f) {
                                       f.record.platform_type = PlatformType::Android;
                                       f.credential_rows.google = {row(false)};
                                       // The same tracked file brings Attention when the other
                                       // checks pass, but here nothing has been set up, and a
                                       // problem alone does not count as a started step: the
                                       // result stays Pending.
                                       f.secrets = {".env"};
                                     },
                                     StepStatus::Pending},
                                    {"iOS without identity or profile",
                                     [](FakeFacts& f) {
                                       f.record.platform_type = PlatformType::Ios;
                                       // The Apple credential rows pass and the backup is current,
                                       // but f.profile stays empty, so the step is begun yet
                                       // incomplete: Attention, not Done.
                                       f.credential_rows.apple = {row(true), row(true), row(true)};
                                       f.backup.kind = accounts::BackupState::Kind::Current;
                                     },
                                     StepStatus::Attention},
                                    {"desktop: only secrets and backup",
                                     [](FakeFacts& f) {
                                       f.record.platform_type = PlatformType::Desktop;
                                       // No credentials, upload key or profile are given; a
                                       // current backup and an empty list of tracked secrets are
                                       // enough for desktop.
                                       f.backup.kind = accounts::BackupState::Kind::Current;
                                     },
                                     StepStatus::Done},
                                });
}

TEST(StepStatus, Version) {
  // None of these rows expects Pending: an empty version already asks for attention.
  check(WorkflowStep::Version, {
                                   {"valid, both numbers",
                                    [](FakeFacts& f) {
                                      // The blanks around the number are deliberate; the version
                                      // must still be accepted as 1.0.0.
                                      f.record.version = " 1.0.0 ";
                                      f.record.ios_build_number = 1;
                                      f.record.android_version_code = 1;
                                    },
                                    StepStatus::Done},
                                   {"four parts",
                                    [](FakeFacts& f) {
                                      // Both build numbers match those of the valid row, so the
                                      // fourth part is what makes this Attention.
                                      f.record.version = "1.0.0.1";
                                      f.record.ios_build_number = 1;
                                      f.record.android_version_code = 1;
                                    },
                                    StepStatus::Attention},
                                   {"a zero build number counts for any platform",
                                    [](FakeFacts& f) {
                                      f.record.platform_type = PlatformType::Ios;
                                      f.record.version = "1.0";
                                      // Only the iOS number is set. The Android version code keeps
                                      // its default and still leads to Attention, although the
                                      // project is for iOS alone.
                                      f.record.ios_build_number = 3;
                                    },
                                    StepStatus::Attention},
                                   {"empty version", [](FakeFacts&) {}, StepStatus::Attention},
                               });
}

// Only the path differs between the bundles in these rows; the other two members are constant
// fillers.
builds::BundleFile bundle(const char* path) {
  return {path, {}, 10};
}

TEST(StepStatus, Build) {
  check(WorkflowStep::Build,
        {
            {"nothing built", [](FakeFacts&) {}, StepStatus::Pending},
            {"running wins over bundles",
             [](FakeFacts& f) {
               // Both bundles are present as well, so the row proves that a job under way is
               // considered before the files are.
               f.build = jobs::BuildJobState::running("build_apk.sh");
               f.bundles.aab = bundle("/p/a.aab");
               f.bundles.ipa = bundle("/p/a.ipa");
             },
             StepStatus::Running},
            {"failed", [](FakeFacts& f) { f.build = jobs::BuildJobState::failed("no"); },
             StepStatus::Attention},
            {"iOS only with an AAB",
             [](FakeFacts& f) {
               f.record.platform_type = PlatformType::Ios;
               // A bundle of the wrong kind for the platform gives Attention rather than Pending,
               // which is the result when nothing is built.
               f.bundles.aab = bundle("/p/a.aab");
             },
             StepStatus::Attention},
            {"iOS only with the IPA",
             [](FakeFacts& f) {
               f.record.platform_type = PlatformType::Ios;
               f.bundles.ipa = bundle("/p/a.ipa");
             },
             StepStatus::Done},
            {"an APK does not count",
             [](FakeFacts& f) {
               f.record.platform_type = PlatformType::Android;
               // Unlike the AAB in an iOS project, an APK is ignored altogether, so an Android
               // project with only this file is still Pending.
               f.bundles.apk = bundle("/p/a.apk");
             },
             StepStatus::Pending},
            {"desktop", [](FakeFacts& f) { f.record.platform_type = PlatformType::Desktop; },
             StepStatus::Done},
        });
}

TEST(StepStatus, Languages) {
  // The status follows how many listed languages have images: none gives Pending, some Attention,
  // all Done. An empty language list is Pending too.
  check(
      WorkflowStep::Languages,
      {
          {"no languages", [](FakeFacts& f) { f.record.locales.clear(); }, StepStatus::Pending},
          {"no images", [](FakeFacts&) {}, StepStatus::Pending},
          {"all have images", [](FakeFacts& f) { f.record.locale_sources["en-US"] = {"/s/1.png"}; },
           StepStatus::Done},
          {"some have images",
           [](FakeFacts& f) {
             f.record.locales = {"en-US", "fr-FR"};
             // One of the two listed languages has images, so the step is partly done.
             f.record.locale_sources["fr-FR"] = {"/s/1.png"};
           },
           StepStatus::Attention},
          {"images of an unlisted language do not count",
           [](FakeFacts& f) { f.record.locale_sources["de-DE"] = {"/s/1.png"}; },
           StepStatus::Pending},
      });
}

TEST(StepStatus, ScreenshotsLooksForTheRecordedFiles) {
  bq::testing::TempFolder folder;
  auto existing = folder.path() / "shot.png";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the rule looks for it.
  std::ofstream(existing) << "png";
  check(WorkflowStep::Screenshots,
        {
            {"none recorded", [](FakeFacts&) {}, StepStatus::Pending},
            {"recorded but gone",
             [&](FakeFacts& f) {
               // This file is never created; a recorded path alone must not count as a screenshot.
               f.record.output_paths = {{"iOS x", (folder.path() / "gone.png").string()}};
             },
             StepStatus::Pending},
            {"one of them exists",
             [&](FakeFacts& f) {
               // One missing and one existing path still give Done, so a single surviving file
               // suffices.
               f.record.output_paths = {{"a", (folder.path() / "gone.png").string()},
                                        {"b", existing.string()}};
             },
             StepStatus::Done},
            {"working",
             [&](FakeFacts& f) {
               f.record.output_paths = {{"b", existing.string()}};
               // The recorded file exists and would give Done by itself; the active phase takes
               // precedence.
               f.screenshots.phase = jobs::ScreenshotJobState::Phase::AiCompositing;
             },
             StepStatus::Running},
            {"failed", [](FakeFacts& f) { f.screenshots = jobs::ScreenshotJobState::failed("x"); },
             StepStatus::Attention},
        });
}

TEST(StepStatus, StoreText) {
  // With no languages there is nothing to write, so this step is Done, whereas the Languages step
  // is Pending for the same record.
  check(
      WorkflowStep::Metadata,
      {
          {"no languages", [](FakeFacts& f) { f.record.locales.clear(); }, StepStatus::Done},
          {"no texts at all", [](FakeFacts&) {}, StepStatus::Pending},
          {"only a keyword", [](FakeFacts& f) { f.record.store_texts["en-US"].keywords = "notes"; },
           StepStatus::Attention},
          {"a blank description still counts as started",
           [](FakeFacts& f) { f.record.store_texts["en-US"].description = " "; },
           StepStatus::Attention},
          {"android needs the short description",
           [](FakeFacts& f) { f.record.store_texts["en-US"].description = "Notes"; },
           StepStatus::Attention},
          {"iOS needs only the description",
           [](FakeFacts& f) {
             // The same description without a short one is only Attention in the row above, where
             // the default platform includes Android.
             f.record.platform_type = PlatformType::Ios;
             f.record.store_texts["en-US"].description = "Notes";
           },
           StepStatus::Done},
          {"texts of an unlisted language are not looked at",
           [](FakeFacts& f) { f.record.store_texts["fr-FR"].keywords = "x"; }, StepStatus::Pending},
      });
}

// Builds a history entry from the three values the rows vary. The time and the build number are
// fixed, and no Submit row sets a build number in the record to match.
ReleaseRecord release(const char* platform, const char* version, const char* action) {
  ReleaseRecord r;
  r.at = "2026-01-01 10:00";
  r.platform = platform;
  r.version = version;
  r.build = 3;
  r.action = action;
  return r;
}

TEST(StepStatus, Submit) {
  // The lambdas below capture these two by reference, which works because check runs them before
  // the test returns.
  auto running = jobs::JobStatus{jobs::JobStatus::State::Running, "Uploading…"};
  auto failed = jobs::JobStatus{jobs::JobStatus::State::Failed, "no"};
  check(WorkflowStep::Submit,
        {
            {"nothing released", [](FakeFacts& f) { f.record.version = "1.0.0"; },
             StepStatus::Pending},
            {"running wins over failed",
             [&](FakeFacts& f) {
               // Two different jobs are set, one failed and one running, and the running one
               // decides the result.
               f.statuses[JobKind::AppReview] = failed;
               f.statuses[JobKind::PlayRelease] = running;
             },
             StepStatus::Running},
            {"failed", [&](FakeFacts& f) { f.statuses[JobKind::IpaUpload] = failed; },
             StepStatus::Attention},
            {"jobs of the other platform do not count",
             [&](FakeFacts& f) {
               // For an Android project a failed App Store review is ignored, so the step falls
               // back to Pending instead of Attention.
               f.record.platform_type = PlatformType::Android;
               f.statuses[JobKind::AppReview] = failed;
             },
             StepStatus::Pending},
            {"both released",
             [](FakeFacts& f) {
               // The leading blank must not stop the record from matching the releases logged as
               // "1.0.0".
               f.record.version = " 1.0.0";
               f.record.releases = {release("android", "1.0.0", "Released to internal"),
                                    release("ios", "1.0.0", "Submitted for review")};
             },
             StepStatus::Done},
            {"a release of the old version",
             [](FakeFacts& f) {
               // Both platforms have a release, but of 1.0.0; raising the record to 1.0.1 opens
               // the step again.
               f.record.version = "1.0.1";
               f.record.releases = {release("android", "1.0.0", "Released to internal"),
                                    release("ios", "1.0.0", "Submitted for review")};
             },
             StepStatus::Pending},
            {"an uploaded build is not a submission",
             [](FakeFacts& f) {
               f.record.platform_type = PlatformType::Ios;
               f.record.version = "1.0.0";
               // The platform and version match, so only the action text separates this entry from
               // the "Submitted for review" one that counts.
               f.record.releases = {release("ios", "1.0.0", "Uploaded build")};
             },
             StepStatus::Pending},
            {"desktop", [](FakeFacts& f) { f.record.platform_type = PlatformType::Desktop; },
             StepStatus::Done},
        });
}

TEST(VisibleSteps, DesktopListsThreeStepsInIndexOrder) {
  // Comparing whole vectors checks the order as well as the members.
  EXPECT_EQ(visible_steps(true),
            (std::vector<WorkflowStep>{WorkflowStep::AppIdentity, WorkflowStep::Languages,
                                       WorkflowStep::Screenshots}));
  // Only the number of steps is checked for the other case, not which ones they are or their
  // order.
  EXPECT_EQ(visible_steps(false).size(), 8u);
  EXPECT_EQ(step_texts(WorkflowStep::Metadata).short_name, "Store text");
  EXPECT_EQ(step_texts(WorkflowStep::Build).group, "Build");
}

}  // namespace
}  // namespace bq::workspace
