/*
 * Runs the review submission job from start to finish against a mock App Store Connect and checks
 * what it leaves behind: the final job state, the log, the requests made and the recorded release.
 * A test builds a ReviewRun, arranges builds or submissions in its store, calls run and then reads
 * the results from the same object. The arranging has to come first, because run returns only
 * after the harness clock has moved past the whole poll.
 */
#include "stores/asc_review.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "stores/asc_job_fixture.hpp"

namespace bq::stores {
namespace {

using bq::testing::AscJobFixture;
using bq::testing::AscMock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Starts with two versions of one app, 1.1.0 on sale and 1.2.0 in preparation, so a test can show
// that the job picks the requested version and leaves the other alone.
struct ReviewRun : AscJobFixture {
  bq::testing::ScopedEnv scale{"BRIGHTQUAY_WAIT_SCALE", "0.001"};
  // Id the mock gave to 1.2.0. The id of 1.1.0 isn't kept, since tests only need to tell the
  // target from the rest.
  std::string version_id;

  ReviewRun() {
    store.add_app("com.example.app", "app-1");
    store.add_version("app-1", "1.1.0", "READY_FOR_SALE", {"en-US"});
    version_id = store.add_version("app-1", "1.2.0", "PREPARE_FOR_SUBMISSION", {"en-US"});
  }
  // The two counts say how many lookups report the build as missing and then as processing before
  // final_state shows. With build(2, 2) the fifth lookup finds it ready, with build(0, 0) the
  // first one does.
  AscMock::Build build(int hidden, int processing, std::string final_state = "VALID") {
    AscMock::Build b;
    b.id = "build-42";
    b.app = "app-1";
    b.number = "42";
    b.version = "1.2.0";
    b.hidden_checks = hidden;
    b.processing_checks = processing;
    b.final_state = std::move(final_state);
    return b;
  }
  void run(bool exempt) {
    // Set before the job is spawned, so a done or failed state read afterwards was put there by
    // the job itself.
    jobs.review_job.set(jobs::MessageJobState::running("Submitting 1.2.0 (42)…"));
    ReviewJobInput input{key.dir(), "com.example.app", "1.2.0",         42,
                         exempt,    jobs.review_job,   jobs.review_log, record};
    ui::spawn(harness.scope(), run_review_submission(std::move(input)));
    // The poll's waits run on the harness clock: an hour covers all sixty.
    harness.advance(std::chrono::hours(1));
  }
  jobs::MessageJobState state() const { return jobs.review_job.peek(); }
  std::vector<std::string> lines() const { return log(jobs.review_log); }
};

TEST(AscReview, WaitsForTheBuildDeclaresComplianceAttachesAndSubmits) {
  ReviewRun t;
  t.store.add_build(t.build(2, 2));
  t.run(true);

  ASSERT_EQ(t.state(), jobs::MessageJobState::done("1.2.0 (42) submitted for review"));
  EXPECT_THAT(t.store.violations(), IsEmpty());
  auto submissions = t.store.submissions();
  ASSERT_EQ(submissions.size(), 1u);
  // The list must match in full and in order. The check counter runs on from the missing phase
  // into the processing phase (2, then 3), and the fifth lookup, which finds the build ready, logs
  // no count.
  EXPECT_THAT(
      t.lines(),
      ElementsAre("🔑 Authenticating with App Store Connect…", "🔍 Looking for build 1.2.0 (42)…",
                  "   ⏳ Not received yet… (checked 1 time(s))",
                  "   ⏳ Not received yet… (checked 2 time(s))",
                  "   ⏳ Processing… (checked 3 time(s))", "   ⏳ Processing… (checked 4 time(s))",
                  "✅ Build ready (build-42)", "🔐 Declaring exempt encryption…",
                  "🔗 Attaching build to version 1.2.0…", "📨 Submitting for review…",
                  "🎉 Submitted for review (submission " + submissions[0].id + ")"));
  // The stored answer is the inverse of the toggle: run(true) means only exempt encryption, so
  // non_exempt becomes false.
  EXPECT_EQ(t.store.builds()[0].non_exempt, false);
  // Walks both versions, so attaching the build to 1.1.0 as well would fail here.
  for (const auto& version : t.store.versions())
    EXPECT_EQ(version.build, version.id == t.version_id ? "build-42" : "");
  EXPECT_TRUE(submissions[0].submitted);
  EXPECT_THAT(submissions[0].versions, ElementsAre(t.version_id));
  const auto& releases = t.record.state.peek().releases;
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].action, "Submitted for review");
  EXPECT_EQ(releases[0].build, 42u);
  EXPECT_EQ(releases[0].version, "1.2.0");
}

TEST(AscReview, AThirtyMinutePollGivesUpAndSignsAFreshTokenHalfway) {
  ReviewRun t;
  // No build was added, so every lookup comes back without one and the poll runs to its limit.
  t.run(true);
  EXPECT_EQ(t.state(), jobs::MessageJobState::failed(
                           "Build still not processed after 30 minutes — try again later."));
  auto lines = t.lines();
  // Two opening lines plus one for each of the 60 lookups make 62, which puts the first count at
  // index 2 and the last at index 61.
  ASSERT_EQ(lines.size(), 62u);
  EXPECT_EQ(lines[2], "   ⏳ Not received yet… (checked 1 time(s))");
  EXPECT_EQ(lines[61], "   ⏳ Not received yet… (checked 60 time(s))");
  // A set keeps one copy of each Authorization header. Sixty lookups with two distinct values mean
  // the token was replaced once and otherwise reused.
  std::set<std::string> tokens;
  int lookups = 0;
  for (const auto& seen : t.store.requests())
    if (seen.path == "/v1/builds") {
      ++lookups;
      tokens.insert(seen.authorization);
    }
  EXPECT_EQ(lookups, 60);
  EXPECT_EQ(tokens.size(), 2u);
  // A failed run must not leave an entry in the release history.
  EXPECT_TRUE(t.record.state.peek().releases.empty());
}

TEST(AscReview, BuildStatesComplianceAndSubmissionsDecideTheWay) {
  struct Case {
    std::string name;
    std::function<void(ReviewRun&)> arrange;
    bool exempt;
    std::string failure;  // empty: the job ends Done
    // Compared as whole "METHOD path" strings, so an entry has to spell out the complete path to
    // catch a call.
    std::vector<std::string> must_not_call;
  };
  std::vector<Case> cases = {
      {"rejected build",
       [](ReviewRun& t) { t.store.add_build(t.build(0, 1, "INVALID")); },
       true,
       "App Store Connect marked build 42 as INVALID — check the email Apple sent.",
       {}},
      {"compliance unanswered, toggle off",
       [](ReviewRun& t) { t.store.add_build(t.build(0, 0)); },
       false,
       "Export compliance isn't answered for this build. Tick \"only exempt encryption\" if that's "
       "true, or answer it in App Store Connect.",
       {"PATCH /v1/builds/build-42", "GET /v1/reviewSubmissions"}},
      {"compliance already answered",
       [](ReviewRun& t) {
         auto b = t.build(0, 0);
         // Already answered, so the job can go on with the toggle off and must not overwrite the
         // answer with a PATCH.
         b.non_exempt = true;
         t.store.add_build(b);
       },
       false,
       "",
       {"PATCH /v1/builds/build-42"}},
      {"open submission reused, item already there",
       [](ReviewRun& t) {
         auto b = t.build(0, 0);
         b.non_exempt = false;
         t.store.add_build(b);
         // An open, not yet submitted submission for the same app: the job has to use it instead
         // of creating a second one.
         t.store.add_submission({"sub-open", "app-1", "READY_FOR_REVIEW", {}, false});
         // Makes the mock refuse the version as already present in the submission. The job must
         // treat that as success and still submit.
         t.store.refuse_item_as_duplicate = true;
       },
       false,
       "",
       {"POST /v1/reviewSubmissions"}},
      {"no key",
       [](ReviewRun& t) { t.key.write_env(""); },
       true,
       "Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env",
       {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps builds, submissions and calls of one case out of the next.
    ReviewRun t;
    c.arrange(t);
    t.run(c.exempt);
    EXPECT_THAT(t.store.violations(), IsEmpty());
    if (c.failure.empty()) {
      EXPECT_EQ(t.state(), jobs::MessageJobState::done("1.2.0 (42) submitted for review"));
    } else {
      EXPECT_EQ(t.state(), jobs::MessageJobState::failed(c.failure));
    }
    auto calls = t.store.calls();
    for (const auto& call : c.must_not_call)
      EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 0) << call;
  }
}

}  // namespace
}  // namespace bq::stores
