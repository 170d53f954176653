/*
 * The parts of the start protocol that depend on the kind: each function picks the kind's state
 * signal by a switch. start_job first asks job_is_running, then calls set_job_failed for a refusal
 * or set_job_state for an accepted start. A new kind needs a case in all three.
 */
#include "jobs/start_job.hpp"

#include <fmt/core.h>

#include "ui/reactive.hpp"

namespace bq::jobs {
namespace {

// get_if gives null when the variant holds another form. A MessageJobState set on Build, for
// example, ends in the fatal call, though its fields match those of BuildJobState.
template <class State>
void set_exactly(const ui::Signal<State>& signal, JobKind kind, AnyJobState& state) {
  if (auto* own = std::get_if<State>(&state)) {
    signal.set(std::move(*own));
    return;
  }
  ui::detail::fatal(
      fmt::format("a state of another form was set on the job kind {}", job_kind_label(kind)));
}

}  // namespace

// Uses peek so that asking does not subscribe the caller to the state. While this is true,
// start_job ignores further starts of the kind.
bool job_is_running(const JobBoard& jobs, JobKind kind) {
  switch (kind) {
    case JobKind::Screenshots:
      return jobs.screenshots_job.peek().is_running();
    case JobKind::Build:
      return jobs.build_job.peek().is_running();
    case JobKind::AppStoreListing:
      return jobs.asc_listing_job.peek().is_running();
    case JobKind::IpaUpload:
      return jobs.ipa_upload_job.peek().is_running();
    case JobKind::AppReview:
      return jobs.review_job.peek().is_running();
    case JobKind::PlayListing:
      return jobs.play_listing_job.peek().is_running();
    case JobKind::PlayRelease:
      return jobs.play_release_job.peek().is_running();
  }
  return false;
}

// The check is on the form, not the kind: IpaUpload, AppReview and PlayRelease share
// MessageJobState, so a state meant for one of them is accepted by the others.
void set_job_state(const JobBoard& jobs, JobKind kind, AnyJobState state) {
  switch (kind) {
    case JobKind::Screenshots:
      return set_exactly(jobs.screenshots_job, kind, state);
    case JobKind::Build:
      return set_exactly(jobs.build_job, kind, state);
    case JobKind::AppStoreListing:
      return set_exactly(jobs.asc_listing_job, kind, state);
    case JobKind::IpaUpload:
      return set_exactly(jobs.ipa_upload_job, kind, state);
    case JobKind::AppReview:
      return set_exactly(jobs.review_job, kind, state);
    case JobKind::PlayListing:
      return set_exactly(jobs.play_listing_job, kind, state);
    case JobKind::PlayRelease:
      return set_exactly(jobs.play_release_job, kind, state);
  }
}

// Each case builds its kind's own form, so this path cannot meet the fatal mismatch of
// set_job_state. The log is left as it is.
void set_job_failed(const JobBoard& jobs, JobKind kind, std::string message) {
  switch (kind) {
    case JobKind::Screenshots:
      return jobs.screenshots_job.set(ScreenshotJobState::failed(std::move(message)));
    case JobKind::Build:
      return jobs.build_job.set(BuildJobState::failed(std::move(message)));
    case JobKind::AppStoreListing:
      return jobs.asc_listing_job.set(ListingJobState::failed(std::move(message)));
    case JobKind::IpaUpload:
      return jobs.ipa_upload_job.set(MessageJobState::failed(std::move(message)));
    case JobKind::AppReview:
      return jobs.review_job.set(MessageJobState::failed(std::move(message)));
    case JobKind::PlayListing:
      return jobs.play_listing_job.set(ListingJobState::failed(std::move(message)));
    case JobKind::PlayRelease:
      return jobs.play_release_job.set(MessageJobState::failed(std::move(message)));
  }
}

}  // namespace bq::jobs
