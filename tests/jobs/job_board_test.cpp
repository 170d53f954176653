/*
 * Exercises the board of job signals directly, with no view rendered. Each test makes a new board
 * in the scope of its own harness, sets job states, logs or the drawer, and reads the result with
 * peek or through the free functions that take the board. The harness loop is not run here, so
 * what is checked must hold as soon as a call returns.
 */
#include "jobs/job_board.hpp"

#include <gtest/gtest.h>

#include "ui/testing.hpp"

namespace bq::jobs {
namespace {

using State = JobStatus::State;

TEST(JobBoard, StartsIdleAndEmptyWithTheDrawerClosedOnScreenshots) {
  ui::testing::Harness harness;
  JobBoard jobs = create_job_board(harness.scope());
  EXPECT_TRUE(collect_job_chips(jobs).empty());
  for (JobKind kind : all_job_kinds) {
    EXPECT_TRUE(job_status(jobs, kind).idle());
    EXPECT_TRUE(jobs.log(kind).peek().empty());
  }
  EXPECT_FALSE(jobs.drawer_open.peek());
  EXPECT_EQ(jobs.drawer_kind.peek(), JobKind::Screenshots);
  EXPECT_EQ(jobs.build_script.peek(), "");
}

TEST(JobBoard, ChipsListKindsThatLeftIdleInDrawerOrder) {
  ui::testing::Harness harness;
  JobBoard jobs = create_job_board(harness.scope());
  // The jobs are set in the order release, build, screenshots, listing. The chips below come back
  // as screenshots, build, listing, release, so the order of setting must not show.
  jobs.play_release_job.set(MessageJobState::running("Releasing to beta…"));
  jobs.build_job.set(BuildJobState::done("build_apk.sh"));
  jobs.screenshots_job.set({ScreenshotJobState::Phase::AiCompositing, {}});
  jobs.asc_listing_job.set(
      ListingJobState::failed("Set a valid version (e.g. 1.2.0) in the Version step."));

  auto chips = collect_job_chips(jobs);
  // A wrong count ends the test here, because the indexing below would otherwise run past the end
  // of the vector.
  ASSERT_EQ(chips.size(), 4u);
  EXPECT_EQ(chips[0].first, JobKind::Screenshots);
  EXPECT_EQ(chips[0].second, (JobStatus{State::Running, "Generating…"}));
  EXPECT_EQ(chips[1].first, JobKind::Build);
  EXPECT_EQ(chips[1].second, (JobStatus{State::Done, "build_apk.sh finished"}));
  EXPECT_EQ(chips[2].first, JobKind::AppStoreListing);
  EXPECT_EQ(chips[2].second.state, State::Failed);
  EXPECT_EQ(chips[3].first, JobKind::PlayRelease);
  EXPECT_EQ(chips[3].second, (JobStatus{State::Running, "Releasing to beta…"}));
}

TEST(JobBoard, EachKindHasItsOwnLog) {
  ui::testing::Harness harness;
  JobBoard jobs = create_job_board(harness.scope());
  for (JobKind kind : all_job_kinds)
    push_log_line(jobs.log(kind), std::string(job_kind_label(kind)));
  // Two kinds that shared a log would leave two labels in it, so an exact one-line match proves
  // the logs apart.
  EXPECT_EQ(jobs.review_log.peek(), std::vector<std::string>{"App Review"});
  EXPECT_EQ(jobs.play_listing_log.peek(), std::vector<std::string>{"Play listing"});
  push_log_line(jobs.build_log, "second");
  EXPECT_EQ(jobs.build_log.peek(), (std::vector<std::string>{"Build", "second"}));
}

TEST(JobBoard, OpenJobDrawerSelectsTheKindAndOpens) {
  ui::testing::Harness harness;
  JobBoard jobs = create_job_board(harness.scope());
  open_job_drawer(jobs, JobKind::IpaUpload);
  EXPECT_TRUE(jobs.drawer_open.peek());
  EXPECT_EQ(jobs.drawer_kind.peek(), JobKind::IpaUpload);
}

}  // namespace
}  // namespace bq::jobs
