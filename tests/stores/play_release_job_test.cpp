/*
 * Runs run_play_release from start to end against a scripted Google Play and checks what it leaves
 * behind: the job's state, its log, the project's record and the exact order of API calls. A
 * Release sets up the project, the bundle and the answers of a release that succeeds; a test then
 * replaces the answer of one or more operations before it starts the job. Most tests let the job
 * run to its end in one call. The two that interrupt a release hold the upload's answer back with
 * a promise and drive the harness's event loop by hand until the upload has arrived.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/quit_cleanups.hpp"
#include "jobs/start_job.hpp"
#include "stores/play_mock.hpp"
#include "stores/play_release.hpp"
#include "stores/play_test_support.hpp"

namespace bq::stores {
namespace {

using bq::testing::MockAnswer;
using bq::testing::PlayCall;
using bq::testing::PlayJobBench;
using bq::testing::PlayMock;
using bq::testing::run_to_end;
using bq::testing::write_file;
using Json = nlohmann::ordered_json;
using Ops = std::vector<std::string>;

// Doubled braces are fmt's escape for literal ones. The code goes in as a quoted string, so
// tracks_with("internal", "11") lists one track whose single draft release holds "11".
MockAnswer tracks_with(const std::string& track, const std::string& code) {
  return {200, fmt::format(
                   R"({{"kind":"androidpublisher#tracksListResponse","tracks":[)"
                   R"({{"track":"{}","releases":[{{"status":"draft","versionCodes":["{}"]}}]}}]}})",
                   track, code)};
}

// The base class is built first, so the project folder and the job board exist when this
// constructor writes files and sets handlers. Operations without a handler here, such as
// edits.insert, get the mock's own answers; the tests count on edit-7 and tok-1 from them.
struct Release : PlayJobBench {
  // The default of 12 is one above the 11 that the track list below reports, so an unchanged
  // Release passes the version check. With nullopt no build file is written, and the job has no
  // local code to compare.
  explicit Release(std::optional<std::uint32_t> gradle_code = 12) {
    if (gradle_code)
      write_file(
          generated_gradle_file(project.path(), "demo"),
          fmt::format("android {{\n    defaultConfig {{\n        versionCode = {}\n    }}\n}}\n",
                      *gradle_code));
    // The space after \x04 ends the hex escape. The file has to exist before input() is called,
    // which reads its time and size.
    write_file(project.folder / "demo_release.aab", "PK\x03\x04 bundle bytes");
    google.on("edits.tracks.list", [](const PlayCall&) { return tracks_with("internal", "11"); });
    google.on("edits.bundles.upload", [](const PlayCall&) {
      return MockAnswer{200, R"({"versionCode":12,"sha1":"ab"})"};
    });
    // Sends the request's own body back as the answer.
    google.on("edits.tracks.update", [](const PlayCall& call) {
      return MockAnswer{200, call.request.body};
    });
  }
  // Besides filling in the input this puts the job into its running state, so it belongs right
  // before the start of the job. The job reports through the jobs and record handed over here, and
  // the tests read the results from the bench's own members.
  PlayReleaseInput input() {
    PlayReleaseInput in;
    in.project_folder = project.path();
    in.project_slug = "demo";
    in.android_bundle_id = "com.example.app";
    auto aab = project.folder / "demo_release.aab";
    // Both filesystem calls throw if the bundle is missing.
    in.aab = {aab, std::filesystem::last_write_time(aab), std::filesystem::file_size(aab)};
    in.track = "internal";
    in.version = "1.2.0";
    in.status = "draft";
    in.notes = {{"en-US", "Faster sync"}, {"zh-CN", "更快"}};
    in.jobs = jobs;
    in.record = record;
    // A job that never reports an end keeps this message, which is what the test of a dropped job
    // looks for.
    jobs::set_job_state(jobs, jobs::JobKind::PlayRelease,
                        jobs::MessageJobState::running("Releasing to internal…"));
    return in;
  }
  // run_to_end throws if the job is still waiting once the harness is idle, so a stuck job fails
  // the test instead of passing with a stale state.
  void run() { run_to_end(harness, run_play_release(input())); }
  const jobs::MessageJobState& state() const { return jobs.play_release_job.peek(); }
  const std::vector<std::string>& log() const { return jobs.play_release_log.peek(); }

  PlayMock google;
};

TEST(PlayReleaseJob, AGoodReleaseUploadsPutsTheTrackCommitsAndIsRecorded) {
  Release r;
  r.run();
  EXPECT_EQ(r.state(), jobs::MessageJobState::done("1.2.0 (12) on internal"));
  EXPECT_EQ(r.google.operations(),
            (Ops{"token", "edits.insert", "edits.tracks.list", "edits.bundles.upload",
                 "edits.tracks.update", "edits.commit"}));
  EXPECT_TRUE(r.google.undeclared().empty());

  auto upload = r.google.calls_of("edits.bundles.upload").at(0);
  EXPECT_EQ(upload.path,
            "/upload/androidpublisher/v3/applications/com.example.app/edits/edit-7/bundles");
  EXPECT_EQ(upload.request.get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(upload.request.body, std::string("PK\x03\x04 bundle bytes"));
  // The token request is left out because it is the call that obtains the token the others carry.
  for (const auto& call : r.google.calls())
    if (call.operation != "token") {
      EXPECT_EQ(call.request.get_header_value("Authorization"), "Bearer tok-1") << call.operation;
    }

  auto track = r.google.calls_of("edits.tracks.update").at(0);
  EXPECT_EQ(track.params.at("track"), "internal");
  // The delimiter x is needed because the text contains (12)", whose )" would end a plain raw
  // string. Json keeps keys in order and compares them in order, so this also pins the order of
  // the fields.
  EXPECT_EQ(
      Json::parse(track.request.body),
      Json::parse(R"x({"track":"internal","releases":[{"name":"1.2.0 (12)","versionCodes":["12"],)x"
                  R"x("status":"draft","releaseNotes":[{"language":"en-US","text":"Faster sync"},)x"
                  R"({"language":"zh-CN","text":"更快"}]}]})"));

  // A fatal check, since the next line takes the first element.
  ASSERT_EQ(r.record.state.peek().releases.size(), 1u);
  const auto& record = r.record.state.peek().releases[0];
  EXPECT_EQ(record.platform, "android");
  EXPECT_EQ(record.version, "1.2.0");
  EXPECT_EQ(record.build, 12u);
  EXPECT_EQ(record.action, "Released to internal (draft)");
  // Reads the state back from the project folder, which shows that the release was saved to disk
  // as well as put in the signal.
  EXPECT_EQ(load_project_state(r.project.path()).releases.at(0).action,
            "Released to internal (draft)");

  // Six calls give only five lines: listing the tracks logs nothing.
  ASSERT_EQ(r.log().size(), 5u);
  EXPECT_EQ(r.log()[0], "🔑 Authenticating with Google…");
  // Only the start is compared; what follows the dot is left open.
  EXPECT_TRUE(r.log()[1].starts_with("⬆  Uploading demo_release.aab · ")) << r.log()[1];
  EXPECT_EQ(r.log()[2], "✅ Bundle accepted — versionCode 12");
  EXPECT_EQ(r.log()[3], "🚦 Setting internal track to 1.2.0 (12), status draft…");
  EXPECT_EQ(r.log()[4], "💾 Committing edit…");
}

// The local code must be strictly higher than the highest code on any track, not just on the one
// being released to. The refusal comes before the upload, so the edit opened for the look is
// deleted and no bundle is sent.
TEST(PlayReleaseJob, AVersionCodeNotAboveTheTracksIsRefusedAndItsEditDeleted) {
  struct Case {
    std::uint32_t local;
    std::string tracks;
    std::string refusal;
  };
  // In the first case 7 equals 7, which is already too low. In the second 8 beats production's 5
  // but not the 9 on beta and internal; beta is named because it is listed first, and its 9 is a
  // number where internal's is a string.
  const std::vector<Case> cases = {
      {7, R"({"tracks":[{"track":"internal","releases":[{"versionCodes":["7"]}]}]})",
       "This AAB's versionCode 7 isn't higher than 7, already on the internal track — raise it in "
       "the Version step and rebuild."},
      {8,
       R"({"tracks":[{"track":"production","releases":[{"versionCodes":["5"]}]},)"
       R"({"track":"beta","releases":[{"versionCodes":[9]}]},{"track":"internal","releases":[{"versionCodes":["9"]}]}]})",
       "This AAB's versionCode 8 isn't higher than 9, already on the beta track — raise it in the "
       "Version step and rebuild."},
  };
  for (const auto& c : cases) {
    Release r(c.local);
    // Takes the place of the handler from the constructor. The reference to c holds because r ends
    // within the same round of the loop.
    r.google.on("edits.tracks.list", [&](const PlayCall&) { return MockAnswer{200, c.tracks}; });
    r.run();
    EXPECT_EQ(r.state(), jobs::MessageJobState::failed(c.refusal));
    EXPECT_EQ(r.google.operations(),
              (Ops{"token", "edits.insert", "edits.tracks.list", "edits.delete"}));
    EXPECT_EQ(r.google.calls_of("edits.delete").at(0).params.at("editId"), "edit-7");
    // The refusal is shown in the job's state only; the log stops after the first line.
    EXPECT_EQ(r.log(), (std::vector<std::string>{"🔑 Authenticating with Google…"}));
    EXPECT_TRUE(r.record.state.peek().releases.empty());
  }
}

// Without a local code there is nothing to compare, so the job skips edits.tracks.list and goes
// straight to the upload.
TEST(PlayReleaseJob, WithoutALocalVersionCodeGooglePlayAloneJudges) {
  Release r(std::nullopt);
  // The code in the result comes from this answer: 40 is found nowhere else, and it is read
  // although it is a string.
  r.google.on("edits.bundles.upload", [](const PlayCall&) {
    return MockAnswer{200, R"({"versionCode":"40"})"};
  });
  r.run();
  EXPECT_EQ(r.state(), jobs::MessageJobState::done("1.2.0 (40) on internal"));
  EXPECT_EQ(r.google.operations(), (Ops{"token", "edits.insert", "edits.bundles.upload",
                                        "edits.tracks.update", "edits.commit"}));

  // A slug that is not one folder name reads no build file outside the generated project.
  Release outside(std::nullopt);
  // The build file really exists at the place the slug leads to. Had the job read it, its 7 would
  // have caused a track list and a refusal against 11; the missing list call and the finished
  // release show that it was not read.
  write_file(generated_gradle_file(outside.project.path(), "../elsewhere"), "versionCode = 7\n");
  auto in = outside.input();
  // Set after input(), which fills in "demo"; run() would build a fresh input and lose the change.
  in.project_slug = "../elsewhere";
  run_to_end(outside.harness, run_play_release(std::move(in)));
  EXPECT_EQ(outside.google.calls_of("edits.tracks.list").size(), 0u);
  EXPECT_EQ(outside.state(), jobs::MessageJobState::done("1.2.0 (12) on internal"));
}

// Each row spoils one step and leaves the others with their good answers. The expected calls are
// therefore those up to the spoiled step, followed by edits.delete.
TEST(PlayReleaseJob, EveryFailureAfterTheEditOpenedDeletesIt) {
  struct Case {
    std::string operation;
    MockAnswer answer;
    std::string failure;
    Ops operations;
  };
  // An upload answered with 200 still fails when it has no versionCode. The list and the track
  // update show the service's message after a dot, while a refused commit shows the whole body
  // after a colon.
  const std::vector<Case> cases = {
      {"edits.tracks.list",
       {500, R"({"error":{"message":"Backend error"}})"},
       "HTTP 500 Internal Server Error · Backend error",
       {"token", "edits.insert", "edits.tracks.list", "edits.delete"}},
      {"edits.bundles.upload",
       {200, R"({"sha1":"ab"})"},
       R"(No versionCode in {"sha1":"ab"})",
       {"token", "edits.insert", "edits.tracks.list", "edits.bundles.upload", "edits.delete"}},
      {"edits.tracks.update",
       {403, R"({"error":{"message":"Track is locked"}})"},
       "HTTP 403 Forbidden · Track is locked",
       {"token", "edits.insert", "edits.tracks.list", "edits.bundles.upload", "edits.tracks.update",
        "edits.delete"}},
      {"edits.commit",
       {400, R"({"error": {"message": "Release is invalid"}})"},
       R"(HTTP 400 Bad Request: {"error": {"message": "Release is invalid"}})",
       {"token", "edits.insert", "edits.tracks.list", "edits.bundles.upload", "edits.tracks.update",
        "edits.commit", "edits.delete"}},
  };
  for (const auto& c : cases) {
    Release r;
    r.google.on(c.operation, [answer = c.answer](const PlayCall&) { return answer; });
    r.run();
    EXPECT_EQ(r.state(), jobs::MessageJobState::failed(c.failure)) << c.operation;
    EXPECT_EQ(r.google.operations(), c.operations) << c.operation;
    // A failed release is never recorded, not even when the commit was the step refused.
    EXPECT_TRUE(r.record.state.peek().releases.empty());
  }
}

// The commit reached Google Play but its answer did not come back: a look at
// the track through an edit of its own tells whether the release is live.
TEST(PlayReleaseJob, ACommitWhoseAnswerIsLostIsCheckedOnTheTrack) {
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "released" : "not released");
    Release r;
    // The last field, true, is what turns this 200 into a lost answer. The commit still counts
    // among the calls the mock received.
    r.google.on("edits.commit", [](const PlayCall&) {
      return MockAnswer{200, R"({"id":"edit-7","expiryTimeSeconds":"1700000000"})",
                        "application/json", true};
    });
    // Gives each new edit its own id: edit-7 for the release, then edit-8 for the look afterwards.
    // The counter is shared, so it keeps counting even if the handler is copied.
    auto edits = std::make_shared<int>(0);
    r.google.on("edits.insert", [edits](const PlayCall&) {
      return MockAnswer{200, fmt::format(R"({{"id":"edit-{}"}})", 7 + (*edits)++)};
    });
    // In edit-7 the track must show 11, or 12 would be refused before the upload. Only the later
    // edit tells the two cases apart: 12 when the commit took effect, 11 when it did not.
    r.google.on("edits.tracks.list", [live](const PlayCall& call) {
      if (call.params.at("editId") == "edit-7") return tracks_with("internal", "11");
      return tracks_with("internal", live ? "12" : "11");
    });
    r.run();

    auto operations = Ops{"token",
                          "edits.insert",
                          "edits.tracks.list",
                          "edits.bundles.upload",
                          "edits.tracks.update",
                          "edits.commit",
                          "edits.insert",
                          "edits.tracks.list",
                          "edits.delete"};
    // The edit used for the look is deleted in both cases. The release's own edit-7 is deleted
    // after it only if the commit did not take effect, since a committed edit is used up.
    if (!live) operations.push_back("edits.delete");
    EXPECT_EQ(r.google.operations(), operations);
    auto deletes = r.google.calls_of("edits.delete");
    ASSERT_FALSE(deletes.empty());
    EXPECT_EQ(deletes.at(0).params.at("editId"), "edit-8");
    const auto& releases = r.record.state.peek().releases;
    if (live) {
      EXPECT_EQ(r.state(), jobs::MessageJobState::done("1.2.0 (12) on internal"));
      ASSERT_EQ(releases.size(), 1u);
      EXPECT_EQ(releases[0].action, "Released to internal (draft)");
      ASSERT_FALSE(r.log().empty());
      // The client's own text stands between the two parts, so only the start and the end are
      // compared.
      EXPECT_TRUE(r.log().back().starts_with("⚠️  The answer to the commit was lost ("))
          << r.log().back();
      EXPECT_TRUE(r.log().back().ends_with(
          "), but Google Play has versionCode 12 on the internal track: the release went "
          "through."))
          << r.log().back();
    } else {
      // As before: the client's own description of the lost answer.
      EXPECT_EQ(r.state().phase, jobs::MessageJobState::Phase::Failed);
      EXPECT_FALSE(r.state().text.empty());
      EXPECT_FALSE(r.state().text.starts_with("HTTP")) << r.state().text;
      EXPECT_TRUE(releases.empty());
      EXPECT_EQ(deletes.at(1).params.at("editId"), "edit-7");
    }
    EXPECT_TRUE(r.google.undeclared().empty());
  }
}

// A refused insert yields no edit id, so the failure path sends no edits.delete. The service's
// message follows a colon here.
TEST(PlayReleaseJob, AFailedInsertOrAuthenticationOpensNothingToDelete) {
  Release r;
  r.google.on("edits.insert", [](const PlayCall&) {
    return MockAnswer{404, R"({"error":{"message":"Nope"}})"};
  });
  r.run();
  EXPECT_EQ(r.state(), jobs::MessageJobState::failed("HTTP 404 Not Found: Nope"));
  EXPECT_EQ(r.google.operations(), (Ops{"token", "edits.insert"}));
}

TEST(PlayReleaseJob, AJobDroppedMidwayStillDeletesItsEdit) {
  Release r;
  // The first promise tells the test that the upload has arrived, the second holds its answer
  // back. set_value throws when called twice, so the handler allows for a single upload.
  std::promise<void> upload_reached;
  std::promise<void> let_go;
  auto released = let_go.get_future().share();
  r.google.on("edits.bundles.upload", [&](const PlayCall&) {
    upload_reached.set_value();
    released.wait();
    return MockAnswer{200, R"({"versionCode":12})"};
  });
  // A child scope lets the test end the job alone, while the job board in the harness's own scope
  // lives on.
  auto scope = r.harness.scope().child();
  ui::spawn(scope, run_play_release(r.input()));
  auto reached = upload_reached.get_future();
  // poll() runs what is ready and returns, so the loop can look at the promise again. An event
  // loop that ran out of work stays stopped until restart().
  while (reached.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    r.harness.io().restart();
    r.harness.io().poll();
  }
  scope.dispose();  // the project view went away
  // Comes after dispose(), so the upload's answer reaches a job that is already dropped.
  let_go.set_value();
  // The frame goes once the upload's answer is back on the UI thread.
  for (int i = 0; i < 5000 && r.google.calls_of("edits.delete").empty(); ++i) {
    r.harness.io().restart();
    r.harness.io().poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  r.harness.run_until_idle();
  EXPECT_EQ(r.google.operations(), (Ops{"token", "edits.insert", "edits.tracks.list",
                                        "edits.bundles.upload", "edits.delete"}));
  // Still the message set by input(): a dropped job reports neither success nor failure.
  EXPECT_EQ(r.state(), jobs::MessageJobState::running("Releasing to internal…"));
}

// The program quits while the bundle is on its way: the exit deletes the edit
// (with the job's token) and waits no longer than its deadline.
TEST(PlayReleaseJob, QuittingDuringAReleaseDeletesItsEdit) {
  Release r;
  std::promise<void> upload_reached;
  std::promise<void> let_go;
  auto released = let_go.get_future().share();
  r.google.on("edits.bundles.upload", [&](const PlayCall&) {
    upload_reached.set_value();
    released.wait();
    return MockAnswer{200, R"({"versionCode":12})"};
  });
  // Nothing is disposed in this test, so the job runs in the harness's own scope.
  ui::spawn(r.harness.scope(), run_play_release(r.input()));
  auto reached = upload_reached.get_future();
  while (reached.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    r.harness.io().restart();
    r.harness.io().poll();
  }
  // The UI thread stops here, as at the exit; the job never resumes.
  EXPECT_TRUE(core::run_quit_cleanups(std::chrono::seconds(5)));
  // The upload is still held back and nobody polls the event loop, so this delete can only come
  // from the clean-up at the exit.
  auto deletes = r.google.calls_of("edits.delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].params.at("editId"), "edit-7");
  EXPECT_EQ(deletes[0].request.get_header_value("Authorization"), "Bearer tok-1");
  // Lets the waiting upload handler return, now that the checks are done.
  let_go.set_value();
}

// A job that ends normally leaves nothing for the exit to do.
TEST(PlayReleaseJob, AFinishedReleaseLeavesNoCleanUpForTheExit) {
  Release r;
  r.run();
  ASSERT_EQ(r.state(), jobs::MessageJobState::done("1.2.0 (12) on internal"));
  // A clean-up left registered would send edits.delete for an edit that is already committed.
  EXPECT_TRUE(core::run_quit_cleanups(std::chrono::seconds(5)));
  EXPECT_TRUE(r.google.calls_of("edits.delete").empty());
}

}  // namespace
}  // namespace bq::stores
