/*
 * Checks the life of a job from the start call to its end. A prepare callback either refuses with
 * a message or hands over a running state and a snapshot, and the body then runs as a task on that
 * snapshot. The outcome is known when start_job returns, while the body moves on with the harness
 * loop and a clock that the tests advance by hand. The board lives in a child scope, so a test can
 * end the view and keep the harness running.
 */
#include "jobs/start_job.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ui/task.hpp"
#include "ui/testing.hpp"

namespace bq::jobs {
namespace {

using namespace std::chrono_literals;

constexpr const char* version_refusal = "Set a valid version (e.g. 1.2.0) in the Version step.";

// What the prepare callback hands to the body: the version as its own string, and the board to
// report to.
struct Snapshot {
  std::string version;
  JobBoard jobs;
};

// A build-like body: one line, a pause, then done with what it was handed.
ui::Task<void> pausing_body(Snapshot snapshot) {
  push_log_line(snapshot.jobs.build_log, "building " + snapshot.version);
  // The body is suspended here while the caller has long returned. The snapshot is taken by value
  // and so lives in the coroutine frame; a reference parameter could dangle after the pause.
  co_await ui::sleep_for(100ms);
  push_log_line(snapshot.jobs.build_log, "built");
  snapshot.jobs.build_job.set(BuildJobState::done("build_apk.sh"));
}

class StartJob : public ::testing::Test {
 protected:
  ui::testing::Harness harness;
  // A scope apart from the harness's own, so that it can be disposed while the loop still runs.
  ui::Scope view = harness.scope().child();
  JobBoard jobs = create_job_board(view);
  // Counts the calls of the prepare callback, to tell an ignored start from one that got as far as
  // the checks.
  int prepared = 0;

  StartOutcome start_build(std::string version) {
    // The prepare callback may capture by reference because its result decides the returned
    // outcome, so it is called before start_job returns. The body runs later and gets its data
    // through the snapshot.
    return start_job(
        jobs, JobKind::Build,
        [&]() -> Result<JobStart<Snapshot>> {
          ++prepared;
          if (version.empty()) return fail(version_refusal);
          return JobStart<Snapshot>{BuildJobState::running("build_apk.sh"), {version, jobs}};
        },
        pausing_body);
  }
};

TEST_F(StartJob, RefusalFailsTheKindOpensTheDrawerAndKeepsTheLog) {
  push_log_line(jobs.build_log, "line of the last run");
  // Another kind is selected first, so the check below proves that the refusal switched the drawer
  // to Build.
  jobs.drawer_kind.set(JobKind::PlayRelease);

  EXPECT_EQ(start_build(""), StartOutcome::refused);
  harness.run_until_idle();

  EXPECT_EQ(jobs.build_job.peek(), BuildJobState::failed(version_refusal));
  EXPECT_TRUE(jobs.drawer_open.peek());
  EXPECT_EQ(jobs.drawer_kind.peek(), JobKind::Build);
  EXPECT_EQ(jobs.build_log.peek(), std::vector<std::string>{"line of the last run"});
}

TEST_F(StartJob, AcceptanceRunsTheBodyWithTheSnapshotInAnEmptiedLog) {
  push_log_line(jobs.build_log, "line of the last run");
  std::string version = "1.2.0";

  EXPECT_EQ(start_build(version), StartOutcome::started);
  version = "9.9.9";  // an edit after the click does not reach the job
  // The running state and the open drawer are in place at once, before the loop has been run.
  EXPECT_EQ(jobs.build_job.peek(), BuildJobState::running("build_apk.sh"));
  EXPECT_TRUE(jobs.drawer_open.peek());
  EXPECT_EQ(jobs.drawer_kind.peek(), JobKind::Build);

  harness.run_until_idle();
  // The old line is gone and the body stands at its pause; the second line comes only once the
  // clock has moved 100 ms.
  EXPECT_EQ(jobs.build_log.peek(), std::vector<std::string>{"building 1.2.0"});
  harness.advance(100ms);
  EXPECT_EQ(jobs.build_log.peek(), (std::vector<std::string>{"building 1.2.0", "built"}));
  EXPECT_EQ(jobs.build_job.peek(), BuildJobState::done("build_apk.sh"));
}

TEST_F(StartJob, StartOfARunningKindIsIgnored) {
  ASSERT_EQ(start_build("1.0"), StartOutcome::started);
  harness.run_until_idle();
  // Closed by hand, so that an ignored start that opened the drawer again would be noticed.
  jobs.drawer_open.set(false);

  EXPECT_EQ(start_build("2.0"), StartOutcome::ignored);
  EXPECT_EQ(start_build(""), StartOutcome::ignored);  // not even a refusal
  // The running state is looked at before the prepare callback, so neither ignored start has
  // called it.
  EXPECT_EQ(prepared, 1);
  EXPECT_FALSE(jobs.drawer_open.peek());
  EXPECT_EQ(jobs.build_job.peek(), BuildJobState::running("build_apk.sh"));

  harness.advance(100ms);
  EXPECT_EQ(jobs.build_log.peek(), (std::vector<std::string>{"building 1.0", "built"}));
  // Once it has ended, the kind can start again.
  EXPECT_EQ(start_build("2.0"), StartOutcome::started);
}

TEST_F(StartJob, LogEmptiedBeforeTheChecksStaysEmptyOnRefusal) {
  // With the option set the log is emptied before the prepare callback is asked, so the refusal
  // leaves it empty, unlike the default in the first refusal test.
  push_log_line(jobs.asc_listing_log, "line of the last run");
  auto outcome = start_job(
      jobs, JobKind::AppStoreListing,
      []() -> Result<JobStart<int>> { return fail(version_refusal); },
      [](int) -> ui::Task<void> { co_return; }, {.empty_log_before_checks = true});
  EXPECT_EQ(outcome, StartOutcome::refused);
  EXPECT_EQ(jobs.asc_listing_job.peek(), ListingJobState::failed(version_refusal));
  EXPECT_TRUE(jobs.asc_listing_log.peek().empty());
}

TEST_F(StartJob, BodyWithCapturesOutlivesTheHandlerThatStartedIt) {
  auto seen = std::make_shared<std::string>();
  {
    // This string and the lambda expression below are gone before the pause ends. A coroutine
    // lambda reaches its captures through the closure object and not through its frame, so
    // start_job has to keep the closure alive until the body is done.
    std::string label = "captured text";
    start_job(
        jobs, JobKind::IpaUpload,
        [&]() -> Result<JobStart<int>> {
          return JobStart<int>{MessageJobState::running("Uploading IPA…"), 7};
        },
        [label, seen, jobs = jobs](int number) -> ui::Task<void> {
          co_await ui::sleep_for(50ms);
          *seen = label + " " + std::to_string(number);
          jobs.ipa_upload_job.set(MessageJobState::done("Uploaded"));
        });
  }
  harness.advance(50ms);
  EXPECT_EQ(*seen, "captured text 7");
  EXPECT_EQ(jobs.ipa_upload_job.peek(), MessageJobState::done("Uploaded"));
}

TEST_F(StartJob, LeavingTheViewEndsTheBodyWithoutTouchingItsState) {
  ASSERT_EQ(start_build("1.0"), StartOutcome::started);
  // Lets the body reach its pause, so that the disposal meets it suspended with its later writes
  // still to come.
  harness.run_until_idle();
  view.dispose();
  // The body would write the disposed log and state here, which stops the program.
  harness.advance(200ms);
  EXPECT_FALSE(jobs.build_log.alive());
}

}  // namespace
}  // namespace bq::jobs
