/*
 * Ties each job kind to its own state and log signals, and creates them together in one scope. The
 * drawer reads through job_status, collect_job_chips and log, while start_job and job bodies write
 * through the same signals. The functions that write take a const board, because setting a signal
 * does not change the board itself.
 */
#include "jobs/job_board.hpp"

namespace bq::jobs {

// The reference points into this board and must not outlive it.
const JobLog& JobBoard::log(JobKind kind) const {
  switch (kind) {
    case JobKind::Screenshots:
      return screenshots_log;
    case JobKind::Build:
      return build_log;
    case JobKind::AppStoreListing:
      return asc_listing_log;
    case JobKind::IpaUpload:
      return ipa_upload_log;
    case JobKind::AppReview:
      return review_log;
    case JobKind::PlayListing:
      return play_listing_log;
    case JobKind::PlayRelease:
      return play_release_log;
  }
  // Reached only by a value outside the enum. With no default case, compilers can warn when a new
  // kind is not handled above.
  return screenshots_log;
}

JobBoard create_job_board(const ui::Scope& scope) {
  using Lines = std::vector<std::string>;
  JobBoard jobs;
  jobs.screenshots_job = ui::create_signal(scope, ScreenshotJobState{});
  jobs.screenshots_log = ui::create_signal(scope, Lines{});
  jobs.build_job = ui::create_signal(scope, BuildJobState{});
  jobs.build_log = ui::create_signal(scope, Lines{});
  jobs.build_script = ui::create_signal(scope, std::string());
  jobs.asc_listing_job = ui::create_signal(scope, ListingJobState{});
  jobs.asc_listing_log = ui::create_signal(scope, Lines{});
  jobs.play_listing_job = ui::create_signal(scope, ListingJobState{});
  jobs.play_listing_log = ui::create_signal(scope, Lines{});
  jobs.ipa_upload_job = ui::create_signal(scope, MessageJobState{});
  jobs.ipa_upload_log = ui::create_signal(scope, Lines{});
  jobs.review_job = ui::create_signal(scope, MessageJobState{});
  jobs.review_log = ui::create_signal(scope, Lines{});
  jobs.play_release_job = ui::create_signal(scope, MessageJobState{});
  jobs.play_release_log = ui::create_signal(scope, Lines{});
  jobs.drawer_open = ui::create_signal(scope, false);
  jobs.drawer_kind = ui::create_signal(scope, JobKind::Screenshots);
  // start_job spawns bodies in this scope, the one that also holds the signals they write.
  jobs.view_scope = scope;
  return jobs;
}

JobBoard use_job_board(ui::Cx& cx) {
  JobBoard jobs = ui::use_hook(cx, [&] { return create_job_board(cx.scope()); });
  ui::provide_context(cx, jobs);
  return jobs;
}

// Reads just the asked kind's signal, so a change in another kind does not rerun the caller.
JobStatus job_status(const JobBoard& jobs, JobKind kind) {
  switch (kind) {
    case JobKind::Screenshots:
      return job_status_of(jobs.screenshots_job.get());
    case JobKind::Build:
      return job_status_of(jobs.build_job.get());
    case JobKind::AppStoreListing:
      return job_status_of(jobs.asc_listing_job.get());
    case JobKind::IpaUpload:
      return job_status_of(jobs.ipa_upload_job.get());
    case JobKind::AppReview:
      return job_status_of(jobs.review_job.get());
    case JobKind::PlayListing:
      return job_status_of(jobs.play_listing_job.get());
    case JobKind::PlayRelease:
      return job_status_of(jobs.play_release_job.get());
  }
  return {};
}

// Asks for the status of idle kinds too, so a tracking caller runs again when one of them starts
// and needs its first chip.
std::vector<std::pair<JobKind, JobStatus>> collect_job_chips(const JobBoard& jobs) {
  std::vector<std::pair<JobKind, JobStatus>> chips;
  for (JobKind kind : all_job_kinds) {
    JobStatus status = job_status(jobs, kind);
    if (!status.idle()) chips.emplace_back(kind, std::move(status));
  }
  return chips;
}

// The kind goes first, so that the drawer does not open on the earlier selection.
void open_job_drawer(const JobBoard& jobs, JobKind kind) {
  jobs.drawer_kind.set(kind);
  jobs.drawer_open.set(true);
}

// Appends inside the signal's own list instead of setting a changed copy, which would copy all
// earlier lines for each new one.
void push_log_line(const JobLog& log, std::string line) {
  log.write([&](std::vector<std::string>& lines) { lines.push_back(std::move(line)); });
}

}  // namespace bq::jobs
