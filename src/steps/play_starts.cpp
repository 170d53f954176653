/*
 * Turns clicks on the Google Play controls into background work. The listing upload and the
 * release go through jobs::start_job, with a prepare step that gathers the input from the
 * workspace or refuses with an error. The status refresh and the connection test are spawned on
 * the view's scope instead, and guard themselves against a second start through their own status
 * signal.
 */
#include "steps/play_starts.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "jobs/start_job.hpp"
#include "workspace/ws.hpp"
#include "stores/play_connection_test.hpp"
#include "stores/play_listing.hpp"
#include "stores/play_release.hpp"

namespace bq::steps {

using jobs::JobKind;
using jobs::JobStart;

// Input is gathered when the upload starts, so later edits to the project don't alter the copied
// version string.
void start_play_listing_upload(const workspace::Ws& ws) {
  // No checks: what is missing surfaces in the job.
  auto prepare = [&]() -> Result<JobStart<stores::PlayListingInput>> {
    const auto& project = ws.project.peek();
    return JobStart<stores::PlayListingInput>{jobs::ListingJobState::running(),
                                              {.project_folder = ws.dir.peek(),
                                               .android_bundle_id = project.android_bundle_id,
                                               .output_paths = project.output_paths,
                                               .app_name = project.app_name,
                                               .version = std::string(core::trim(project.version)),
                                               .store_texts = project.store_texts,
                                               .jobs = ws,
                                               .record = workspace::project_record(ws)}};
  };
  jobs::start_job(ws, JobKind::PlayListing, prepare, stores::upload_play_listing);
}

// The only precondition checked here is that a bundle exists. Track, release status and notes are
// passed on as the project holds them.
void start_play_release(const workspace::Ws& ws) {
  auto prepare = [&]() -> Result<JobStart<stores::PlayReleaseInput>> {
    ProjectState project = ws.project.peek();
    auto aab = ws.newest_bundles.peek().aab;
    // Returned in place of a job input, so the release itself has nothing to run with.
    if (!aab) return fail("No AAB yet — build one in the Build step.");
    return JobStart<stores::PlayReleaseInput>{
        jobs::MessageJobState::running(fmt::format("Releasing to {}…", project.play_track)),
        {.project_folder = ws.dir.peek(),
         .project_slug = project.project_slug,
         .android_bundle_id = project.android_bundle_id,
         .aab = *aab,
         .track = project.play_track,
         .version = std::string(core::trim(project.version)),
         .status = project.play_release_status,
         .notes = stores::play_release_notes(project.locales, project.store_texts),
         .jobs = ws,
         .record = workspace::project_record(ws)}};
  };
  jobs::start_job(ws, JobKind::PlayRelease, prepare, stores::run_play_release);
}

void start_store_status_refresh(const workspace::Ws& ws,
                                ui::Signal<std::vector<stores::StoreStatusRow>> rows,
                                ui::Signal<jobs::MessageJobState> status) {
  // One refresh at a time, as the page's disabled button says.
  if (status.peek().is_running()) return;
  const auto& project = ws.project.peek();
  // Set before the spawn, so that a second click finds the status running and returns above.
  status.set(jobs::MessageJobState::running("Asking the stores…"));
  ui::spawn(ws.view_scope,
            stores::refresh_store_status({project.ios_bundle_id, project.android_bundle_id,
                                          ws.dir.peek(), rows, status, project.platform_type}));
}

// A click during a running test is ignored. The package name is trimmed first: " com.example.app "
// is tested as "com.example.app".
void start_play_connection_test(const workspace::Ws& ws) {
  if (ws.play_test.peek().is_running()) return;
  std::string package(core::trim(ws.project.peek().android_bundle_id));
  ws.play_test.set(jobs::MessageJobState::running("Connecting…"));
  ui::spawn(ws.view_scope, stores::test_play_connection(ws.dir.peek(), package, ws.play_test));
}

}  // namespace bq::steps
