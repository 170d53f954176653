/*
 * Checks how the different job state types are reduced to one common pair of state and text. A
 * single table sets the actual status of each form beside the expected one, and one loop compares
 * them.
 */
#include "jobs/job_state.hpp"

#include <gtest/gtest.h>

namespace bq::jobs {
namespace {

using State = JobStatus::State;

TEST(JobStatusOf, MapsEveryFormToItsTexts) {
  struct Case {
    JobStatus actual;
    JobStatus expected;
  };
  using Shot = ScreenshotJobState::Phase;
  // A default state maps to the default status, written {}. The three generating phases share one
  // text, a build wraps its script name, so build_apk.sh becomes "Running build_apk.sh…", and a
  // failure passes its message on unchanged.
  const Case cases[] = {
      {job_status_of(ScreenshotJobState{}), {}},
      {job_status_of(ScreenshotJobState{Shot::AiGenerating, {}}), {State::Running, "Generating…"}},
      {job_status_of(ScreenshotJobState{Shot::ManualGenerating, {}}),
       {State::Running, "Generating…"}},
      {job_status_of(ScreenshotJobState{Shot::AiCompositing, {}}), {State::Running, "Generating…"}},
      {job_status_of(ScreenshotJobState{Shot::Done, {}}), {State::Done, "Generated"}},
      {job_status_of(ScreenshotJobState::failed("No images")), {State::Failed, "No images"}},
      {job_status_of(BuildJobState{}), {}},
      {job_status_of(BuildJobState::running("build_apk.sh")),
       {State::Running, "Running build_apk.sh…"}},
      {job_status_of(BuildJobState::done("build_apk.sh")), {State::Done, "build_apk.sh finished"}},
      {job_status_of(BuildJobState::failed("boom")), {State::Failed, "boom"}},
      {job_status_of(ListingJobState::running()), {State::Running, "Uploading…"}},
      {job_status_of(ListingJobState::done()), {State::Done, "Uploaded"}},
      {job_status_of(ListingJobState::failed("HTTP 409")), {State::Failed, "HTTP 409"}},
      {job_status_of(MessageJobState{}), {}},
      {job_status_of(MessageJobState::running("Uploading IPA…")),
       {State::Running, "Uploading IPA…"}},
      {job_status_of(MessageJobState::done("Uploaded 1.0 (7)")), {State::Done, "Uploaded 1.0 (7)"}},
      {job_status_of(MessageJobState::failed("No IPA yet")), {State::Failed, "No IPA yet"}},
  };
  // State and text are compared separately and the row index is printed, counted from 0, so a
  // failure tells which row and which half of the pair is wrong.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].actual.state, cases[i].expected.state) << "case " << i;
    EXPECT_EQ(cases[i].actual.text, cases[i].expected.text) << "case " << i;
  }
}

}  // namespace
}  // namespace bq::jobs
