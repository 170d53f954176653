/*
 * Runs the whole Google Play listing job against the loopback mock and checks what it sent, logged
 * and recorded. A test builds a Listing, adjusts the project record, the images or the mock's
 * answers, and calls run(), which assembles the input and drives upload_play_listing to its end.
 * Afterwards the job state, the log, the mock's calls and the project's releases are compared. The
 * tests hold the job to one rule in particular: a failure after the edit was opened ends with
 * edits.delete and leaves no release behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/start_job.hpp"
#include "stores/play_listing.hpp"
#include "stores/play_mock.hpp"
#include "stores/play_test_support.hpp"

namespace bq::stores {
namespace {

using bq::testing::MockAnswer;
using bq::testing::PlayCall;
using bq::testing::PlayJobBench;
using bq::testing::PlayMock;
using bq::testing::run_to_end;
using bq::testing::write_file;
using Lines = std::vector<std::string>;

// Leaving out the second argument gives a language a description but no short description, which
// the job does not send as a listing.
StoreText texts(std::string description, std::string short_description = {}) {
  StoreText text;
  text.description = std::move(description);
  text.short_description = std::move(short_description);
  return text;
}

// Joins the job bench, which brings the project, the record and the job signals, with a mock
// Google and the list of exported images. Changes to record, shots or handlers must be made before
// run(), because that is when the input is assembled.
struct Listing : PlayJobBench {
  Listing() {
    // The three languages differ on purpose: en-US has blanks around its description to be
    // trimmed, zh-Hans has to be sent under another code, and fr-FR lacks the short description.
    record.state.write([](ProjectState& p) {
      p.locales = {"en-US", "zh-Hans", "fr-FR"};
      p.store_texts["en-US"] = texts(" Full text ", "Short");
      p.store_texts["zh-Hans"] = texts("全文", "短");
      p.store_texts["fr-FR"] = texts("Texte seul");
    });
    google.on("edits.images.upload", [](const PlayCall&) {
      return MockAnswer{200, R"({"image":{"id":"i1","sha1":"x"}})"};
    });
    google.on("edits.listings.update", [](const PlayCall& call) {
      return MockAnswer{200, call.request.body};
    });
    // A 404 stands for a language that has no images yet. The job must treat it as already
    // cleared, so the tests that keep this default depend on that.
    google.on("edits.images.deleteall", [](const PlayCall&) { return MockAnswer{404, ""}; });
  }
  std::string image(const std::string& name) {
    auto path = project.folder / "fastlane" / "screenshots" / name;
    // The content repeats the file name, so the body of a recorded upload tells which file was
    // sent.
    write_file(path, "png:" + name);
    return path.string();
  }
  PlayListingInput input() {
    PlayListingInput in;
    in.project_folder = project.path();
    in.android_bundle_id = "com.example.app";
    in.output_paths = shots;
    in.app_name = "Demo App";
    in.version = "1.2.0";
    // Read from the record at this moment, so texts that a test changed after constructing the
    // Listing are included.
    in.store_texts = record.state.peek().store_texts;
    in.jobs = jobs;
    in.record = record;
    jobs::set_job_state(jobs, jobs::JobKind::PlayListing, jobs::ListingJobState::running());
    return in;
  }
  void run() { run_to_end(harness, upload_play_listing(input())); }
  const jobs::ListingJobState& state() const { return jobs.play_listing_job.peek(); }
  const Lines& log() const { return jobs.play_listing_log.peek(); }
  // "operation path-after-the-edit" of each call inside the edit.
  Lines edit_calls() {
    Lines out;
    // "/edits/edit-7" is 13 characters long, so at + 13 is where the rest of the path begins.
    // Cutting there also removes the different beginnings of the API and upload addresses. The
    // insert and token calls drop out because their paths contain no edit id.
    for (const auto& call : google.calls()) {
      auto at = call.path.find("/edits/edit-7");
      if (at != std::string::npos && call.operation != "edits.delete" &&
          call.operation != "edits.commit")
        out.push_back(call.operation + " " + call.path.substr(at + 13));
    }
    return out;
  }

  PlayMock google;
  std::vector<TextPair> shots;
};

TEST(PlayListingJob, TextsGoToPlayCodePathsAndImagesArePickedByTagWithTheUntaggedFallback) {
  Listing l;
  // Five of these seven are sent. deleted.png is never written to disk, and the iOS image is not
  // for Google Play. The untagged old.png is used for fr-FR alone, because the other two languages
  // have Android images tagged for them.
  l.shots = {{"Android Phone [en-US] #1", l.image("en1.png")},
             {"Android Phone [en-US] #2", l.image("en2.png")},
             {"Android Feature [en-US] #1", l.image("enf.png")},
             {"Android Phone [en-US] #3", (l.project.folder / "deleted.png").string()},
             {"iOS iPhone 6.9\" Display [en-US] #1", l.image("ios.png")},
             {"Android Phone [zh-Hans] #1", l.image("zh1.png")},
             {"Android Phone #1", l.image("old.png")}};
  l.run();
  EXPECT_EQ(l.state(), jobs::ListingJobState::done());
  EXPECT_TRUE(l.google.undeclared().empty()) << l.google.undeclared().front();
  // An image type is cleared only where new images of that type follow. zh-CN has no feature
  // graphic here, so the one Google Play may hold is left alone. fr-FR has no listings.update,
  // since its text is incomplete, yet its image is still uploaded.
  EXPECT_EQ(l.edit_calls(), (Lines{
                                "edits.listings.update /listings/en-US",
                                "edits.images.deleteall /listings/en-US/phoneScreenshots",
                                "edits.images.upload /listings/en-US/phoneScreenshots",
                                "edits.images.upload /listings/en-US/phoneScreenshots",
                                "edits.images.deleteall /listings/en-US/featureGraphic",
                                "edits.images.upload /listings/en-US/featureGraphic",
                                "edits.listings.update /listings/zh-CN",
                                "edits.images.deleteall /listings/zh-CN/phoneScreenshots",
                                "edits.images.upload /listings/zh-CN/phoneScreenshots",
                                "edits.images.deleteall /listings/fr-FR/phoneScreenshots",
                                "edits.images.upload /listings/fr-FR/phoneScreenshots",
                            }));
  EXPECT_EQ(l.google.operations().back(), "edits.commit");

  auto listings = l.google.calls_of("edits.listings.update");
  EXPECT_EQ(
      listings[0].request.body,
      R"({"fullDescription":"Full text","language":"en-US","shortDescription":"Short","title":"Demo App"})");
  EXPECT_EQ(
      listings[1].request.body,
      R"({"fullDescription":"全文","language":"zh-CN","shortDescription":"短","title":"Demo App"})");
  auto uploads = l.google.calls_of("edits.images.upload");
  EXPECT_EQ(uploads[0].request.body, "png:en1.png");
  EXPECT_EQ(uploads[0].request.get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(uploads[0].request.get_header_value("Authorization"), "Bearer tok-1");
  // fr-FR comes last in the list of languages, so the final upload is the fallback image.
  EXPECT_EQ(uploads.back().request.body, "png:old.png");

  // The two codes are used side by side: listing lines name the Play code (zh-CN), while upload
  // lines keep the project's own (zh-Hans).
  EXPECT_EQ(l.log(),
            (Lines{
                "🔑 Authenticating with Google…",
                "📦 Package: com.example.app",
                "✅ Authenticated",
                "📝 Creating edit…",
                "   Edit ID: edit-7",
                "🖼  Found 5 Android screenshot(s) to upload across 3 locale(s)",
                "─── Locale: en-US (Play: en-US) ───",
                "📝 [en-US] Updating store listing…",
                "⬆  [en-US] Uploading en1.png (phoneScreenshots)…",
                "   ✅ en1.png",
                "⬆  [en-US] Uploading en2.png (phoneScreenshots)…",
                "   ✅ en2.png",
                "⬆  [en-US] Uploading enf.png (featureGraphic)…",
                "   ✅ enf.png",
                "─── Locale: zh-Hans (Play: zh-CN) ───",
                "📝 [zh-CN] Updating store listing…",
                "⬆  [zh-Hans] Uploading zh1.png (phoneScreenshots)…",
                "   ✅ zh1.png",
                "─── Locale: fr-FR (Play: fr-FR) ───",
                "   ⚠️  [fr-FR] Listing skipped — Play needs both a description and a "
                "short description",
                "⬆  [fr-FR] Uploading old.png (phoneScreenshots)…",
                "   ✅ old.png",
                "💾 Committing edit…",
                "🎉 Google Play listing uploaded (store text + screenshots)",
            }));
  ASSERT_EQ(l.record.state.peek().releases.size(), 1u);
  // The time of the release is taken from the record itself, so this comparison covers the
  // remaining fields only.
  EXPECT_EQ(l.record.state.peek().releases[0],
            (ReleaseRecord{l.record.state.peek().releases[0].at, "android", "1.2.0", 0,
                           "Listing uploaded"}));
}

TEST(PlayListingJob, NothingToUploadFailsAndDeletesTheEmptyEdit) {
  Listing l;
  // Neither half counts as content: the text has only a short description, and gone.png does not
  // exist on disk.
  l.record.state.write([](ProjectState& p) {
    p.locales = {};
    p.locale = "de-DE";
    p.store_texts = {{"de-DE", texts("", "Nur kurz")}};
  });
  l.shots = {{"Android Phone [de-DE] #1", (l.project.folder / "gone.png").string()}};
  l.run();
  EXPECT_EQ(l.state(), jobs::ListingJobState::failed(
                           "Nothing to upload: no Android screenshots and no store text. Generate "
                           "screenshots or fill in the Store text step."));
  // The edit is opened before the job finds that it has nothing to send, so it must be deleted
  // again and no listing or image call may appear.
  EXPECT_EQ(l.google.operations(), (Lines{"token", "edits.insert", "edits.delete"}));
  EXPECT_EQ(l.log().back(), "   Edit ID: edit-7");
}

TEST(PlayListingJob, AFailureDeletesTheEditAndNamesTheLanguage) {
  struct Case {
    std::string operation;
    MockAnswer answer;
    std::string failure;
    std::string last_log;
  };
  // A refused listing shows only the message taken from Google's JSON, after a "·". Uploads and
  // the commit show the body as received.
  const std::vector<Case> cases = {
      {"edits.listings.update",
       {403, R"({"error":{"message":"Title too long"}})"},
       "[zh-CN] Listing: HTTP 403 Forbidden · Title too long",
       "📝 [zh-CN] Updating store listing…"},
      {"edits.images.upload",
       {400, "Image too small"},
       "[en-US] Upload failed for en2.png: HTTP 400 Bad Request: Image too small",
       "⬆  [en-US] Uploading en2.png (phoneScreenshots)…"},
      {"edits.commit",
       {500, "backend"},
       "Failed to commit edit: HTTP 500 Internal Server Error: backend",
       "💾 Committing edit…"},
  };
  for (const auto& c : cases) {
    // A new Listing for each case gives it a fresh mock, so operations().back() and the releases
    // belong to this case alone.
    Listing l;
    l.shots = {{"Android Phone [en-US] #1", l.image("en1.png")},
               {"Android Phone [en-US] #2", l.image("en2.png")}};
    int seen = 0;
    // The counter sees only calls of the chosen operation. For listings, call 1 is en-US and call
    // 2 is zh-CN, which is why the failure names zh-CN. A commit happens once, so it has to fail
    // on its first call.
    l.google.on(c.operation, [&](const PlayCall& call) {
      // The listing fails for the second language, the upload for the second image.
      if (++seen == 2 || c.operation == "edits.commit") return c.answer;
      return MockAnswer{200, call.request.body};
    });
    l.run();
    EXPECT_EQ(l.state(), jobs::ListingJobState::failed(c.failure)) << c.operation;
    EXPECT_EQ(l.google.operations().back(), "edits.delete") << c.operation;
    // The last log line is the step that was under way; the reason for the failure is found in the
    // job state, not in the log.
    EXPECT_EQ(l.log().back(), c.last_log);
    EXPECT_TRUE(l.record.state.peek().releases.empty());
  }
}

TEST(PlayListingJob, MoreImagesThanGooglePlayTakesFailBeforeAnyOfThatLanguageIsCleared) {
  Listing l;
  l.record.state.write([](ProjectState& p) { p.locales = {"en-US", "fr-FR"}; });
  l.shots.push_back({"Android Feature [en-US] #1", l.image("f1.png")});
  // Nine images are one more than the limit of 8, and each file exists, so none is filtered out
  // before the count.
  for (int i = 1; i <= 9; ++i)
    l.shots.push_back(
        {fmt::format("Android Phone [fr-FR] #{}", i), l.image(fmt::format("fr{}.png", i))});
  l.run();
  EXPECT_EQ(l.state(), jobs::ListingJobState::failed(
                           "[fr-FR] 9 phone screenshots: Google Play takes at most 8."));
  // Clearing en-US is allowed, because its single feature graphic is within the limit. A clear for
  // fr-FR would mean that images were removed before the count was checked.
  for (const auto& call : l.google.calls_of("edits.images.deleteall"))
    EXPECT_EQ(call.params.at("language"), "en-US");
  EXPECT_EQ(l.google.operations().back(), "edits.delete");
}

}  // namespace
}  // namespace bq::stores

namespace bq::stores {
namespace {

// Images go up beside the ones Google Play holds unless those are cleared
// first: a clear that did not happen ends the job before anything is added.
TEST(PlayListingJob, AClearThatFailedEndsTheJobInsteadOfAddingToTheOldImages) {
  struct Case {
    MockAnswer answer;
    std::string failure;  // empty: the job goes on and ends done
  };
  // 200, 204 and 404 all leave nothing old in the way, so the job goes on. The last case has
  // status 200 too, but its body breaks off in transit, and such an answer must not pass for a
  // completed clear. Its "cut off" is a marker for the check below, not an expected message.
  const std::vector<Case> cases = {
      {{200, R"({"deleted":[{"id":"old1"}]})"}, ""},
      {{204, ""}, ""},
      {{404, R"({"error":{"message":"Listing not found"}})"}, ""},
      {{500, R"({"error":{"message":"backend"}})"},
       "[en-US] Could not clear the old phone screenshots: HTTP 500 Internal Server Error: "
       R"({"error":{"message":"backend"}})"},
      {{403, "denied"},
       "[en-US] Could not clear the old phone screenshots: HTTP 403 Forbidden: denied"},
      {{200, R"({"deleted":[])", "application/json", true}, "cut off"},
  };
  for (const auto& c : cases) {
    Listing l;
    // One language and one image make the expected counts exact: one upload when the clear
    // succeeds, none when it fails.
    l.record.state.write([](ProjectState& p) { p.locales = {"en-US"}; });
    l.shots = {{"Android Phone [en-US] #1", l.image("en1.png")}};
    l.google.on("edits.images.deleteall", [answer = c.answer](const PlayCall&) { return answer; });
    l.run();
    if (c.failure.empty()) {
      EXPECT_EQ(l.state(), jobs::ListingJobState::done()) << c.answer.status;
      EXPECT_EQ(l.google.calls_of("edits.images.upload").size(), 1u);
      continue;
    }
    ASSERT_EQ(l.state().phase, jobs::ListingJobState::Phase::Failed) << c.answer.status;
    // What is reported for a broken connection depends on the HTTP client, so only the job's own
    // prefix is compared in that case.
    if (c.failure != "cut off")
      EXPECT_EQ(l.state(), jobs::ListingJobState::failed(c.failure));
    else
      EXPECT_TRUE(
          l.state().message.starts_with("[en-US] Could not clear the old phone screenshots: "))
          << l.state().message;
    EXPECT_TRUE(l.google.calls_of("edits.images.upload").empty()) << c.failure;
    EXPECT_TRUE(l.google.calls_of("edits.commit").empty());
    EXPECT_EQ(l.google.operations().back(), "edits.delete");
    EXPECT_TRUE(l.record.state.peek().releases.empty());
  }
}

}  // namespace
}  // namespace bq::stores
