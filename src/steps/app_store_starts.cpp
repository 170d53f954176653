/*
 * Turns the App Store buttons into background work. Three of the starts share one shape: a prepare
 * lambda reads the workspace, returns a user-facing message when something is missing, and
 * otherwise bundles the first running state with the input for the store function that does the
 * work; jobs::start_job receives both. The connection test goes round that path: it sets its own
 * status signal and spawns a task directly. State is read with peek, because these are one-off
 * handlers rather than renders.
 */
#include "steps/app_store_starts.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "jobs/start_job.hpp"
#include "stores/asc_connection_test.hpp"
#include "stores/asc_ipa_upload.hpp"
#include "stores/asc_listing.hpp"
#include "stores/asc_review.hpp"
#include "workspace/ws.hpp"

namespace bq::steps {

using jobs::JobKind;
using jobs::JobStart;

void start_app_store_listing_upload(const workspace::Ws& ws) {
  auto prepare = [&]() -> Result<JobStart<stores::AppStoreListingInput>> {
    const auto& project = ws.project.peek();
    // The trimmed copy is both what is checked and what is uploaded, so stray spaces around the
    // version don't reach the store.
    std::string version(core::trim(project.version));
    if (!is_valid_version(version))
      return fail("Set a valid version (e.g. 1.2.0) in the Version step.");
    auto dir = ws.dir.peek();
    return JobStart<stores::AppStoreListingInput>{
        jobs::ListingJobState::running(),
        {.project_dir = dir,
         .bundle_id = project.ios_bundle_id,
         .version = version,
         .app_name = project.app_name,
         .locales = project.locales,
         .support_url = project.support_url,
         .screenshots = project.output_paths,
         .ios_screenshot_folder = dir / "fastlane" / "screenshots" / "ios",
         .store_texts = project.store_texts,
         .state = ws.asc_listing_job,
         .log = ws.asc_listing_log,
         .record = workspace::project_record(ws)}};
  };
  jobs::start_job(ws, JobKind::AppStoreListing, prepare, stores::upload_app_store_listing,
                  {.empty_log_before_checks = true});
}

void start_ipa_upload(const workspace::Ws& ws) {
  auto prepare = [&]() -> Result<JobStart<stores::IpaUploadInput>> {
    // With no IPA the user hears about that first, even off a Mac, because this test comes before
    // the platform test.
    auto newest = ws.newest_bundles.peek().ipa;
    if (!newest) return fail("No IPA yet — build one in the Build step.");
    // Apple's uploader runs only on a Mac; the page disables the control elsewhere.
    if (!ipa_upload_available()) return fail("IPA upload needs macOS (xcrun altool).");
    return JobStart<stores::IpaUploadInput>{jobs::MessageJobState::running("Uploading IPA…"),
                                            {ws.dir.peek(), *newest, ws.ipa_upload_log,
                                             workspace::project_record(ws), ws.ipa_upload_job}};
  };
  jobs::start_job(ws, JobKind::IpaUpload, prepare, stores::upload_ipa);
}

void start_review_submission(const workspace::Ws& ws) {
  auto prepare = [&]() -> Result<JobStart<stores::ReviewJobInput>> {
    const auto& project = ws.project.peek();
    std::optional<std::pair<std::string, std::uint32_t>> build;
    // The first matching release in stored order wins. With iOS uploads 1.2.0 (7) and then 1.1.0
    // (5) in the list, 1.2.0 (7) is submitted and the loop stops.
    for (const auto& record : project.releases)
      if (record.platform == "ios" && record.action == "Uploaded build") {
        build.emplace(record.version, record.build);
        break;
      }
    // A recorded upload outranks the newest IPA on disk, which may never have been uploaded; the
    // file is read only when no record matched.
    if (!build)
      if (auto ipa = ws.newest_bundles.peek().ipa) build = builds::read_ipa_versions(ipa->path);
    if (!build) return fail("No build to submit — upload an IPA first.");
    return JobStart<stores::ReviewJobInput>{
        jobs::MessageJobState::running(
            fmt::format("Submitting {} ({})…", build->first, build->second)),
        {.project_dir = ws.dir.peek(),
         .bundle_id = std::string(core::trim(project.ios_bundle_id)),
         .version = build->first,
         .build_number = build->second,
         .exempt_encryption = project.exempt_encryption,
         .state = ws.review_job,
         .log = ws.review_log,
         .record = workspace::project_record(ws)}};
  };
  jobs::start_job(ws, JobKind::AppReview, prepare, stores::run_review_submission);
}

bool ipa_upload_available() {
#if defined(__APPLE__)
  return true;
#else
  return false;
#endif
}

void start_asc_connection_test(const workspace::Ws& ws) {
  if (ws.asc_test.peek().is_running()) return;
  std::string bundle_id(core::trim(ws.project.peek().ios_bundle_id));
  // Set before the task is spawned, so a second click finds the test running and returns at the
  // guard above.
  ws.asc_test.set(jobs::MessageJobState::running("Connecting…"));
  ui::spawn(ws.view_scope, stores::test_asc_connection(ws.dir.peek(), bundle_id, ws.asc_test));
}

}  // namespace bq::steps
