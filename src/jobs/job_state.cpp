/*
 * Turns the four forms of job state into the one JobStatus that chips and the drawer show, and
 * names the job kinds. Each overload switches over its own Phase enum and picks a fixed text, a
 * formatted one or the stored one. Idle gives a default JobStatus, which is idle with empty text.
 */
#include "jobs/job_state.hpp"

#include <fmt/core.h>

namespace bq::jobs {

// Returns views of string literals, so the result stays valid for the whole run.
std::string_view job_kind_label(JobKind kind) {
  switch (kind) {
    case JobKind::Screenshots:
      return "Screenshots";
    case JobKind::Build:
      return "Build";
    case JobKind::AppStoreListing:
      return "App Store listing";
    case JobKind::IpaUpload:
      return "IPA upload";
    case JobKind::AppReview:
      return "App Review";
    case JobKind::PlayListing:
      return "Play listing";
    case JobKind::PlayRelease:
      return "Play release";
  }
  return "";
}

// The three working phases look the same to the user; which one is active shows only in the state
// itself.
JobStatus job_status_of(const ScreenshotJobState& state) {
  using Phase = ScreenshotJobState::Phase;
  switch (state.phase) {
    case Phase::Idle:
      return {};
    case Phase::AiGenerating:
    case Phase::ManualGenerating:
    case Phase::AiCompositing:
      return {JobStatus::State::Running, "Generating…"};
    case Phase::Done:
      return {JobStatus::State::Done, "Generated"};
    case Phase::Failed:
      return {JobStatus::State::Failed, state.message};
  }
  return {};
}

// The text field changes meaning with the phase. With build.sh it gives "Running build.sh…" and
// then "build.sh finished"; after a failure it is the message and passes through unchanged.
JobStatus job_status_of(const BuildJobState& state) {
  using Phase = BuildJobState::Phase;
  switch (state.phase) {
    case Phase::Idle:
      return {};
    case Phase::Running:
      return {JobStatus::State::Running, fmt::format("Running {}…", state.text)};
    case Phase::Done:
      return {JobStatus::State::Done, fmt::format("{} finished", state.text)};
    case Phase::Failed:
      return {JobStatus::State::Failed, state.text};
  }
  return {};
}

// The message is read only for Failed; the other phases have fixed texts.
JobStatus job_status_of(const ListingJobState& state) {
  using Phase = ListingJobState::Phase;
  switch (state.phase) {
    case Phase::Idle:
      return {};
    case Phase::Running:
      return {JobStatus::State::Running, "Uploading…"};
    case Phase::Done:
      return {JobStatus::State::Done, "Uploaded"};
    case Phase::Failed:
      return {JobStatus::State::Failed, state.message};
  }
  return {};
}

// The job supplies its wording for each phase, so nothing is added here.
JobStatus job_status_of(const MessageJobState& state) {
  using Phase = MessageJobState::Phase;
  switch (state.phase) {
    case Phase::Idle:
      return {};
    case Phase::Running:
      return {JobStatus::State::Running, state.text};
    case Phase::Done:
      return {JobStatus::State::Done, state.text};
    case Phase::Failed:
      return {JobStatus::State::Failed, state.text};
  }
  return {};
}

}  // namespace bq::jobs
