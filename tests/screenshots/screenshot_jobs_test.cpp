/*
 * Runs whole screenshot jobs against a temporary project folder and compares what they leave
 * behind: the files, the log, the state in memory and the saved project file. JobProject writes
 * the raw shots and the project, opens a view on it and lets a test start a job and then run the
 * page until it is idle. For the AI jobs, FrameService stands in for the image service and records
 * the requests. The small input helpers, such as the colour, theme and parallelism rules, are
 * tested directly without starting a job.
 */
#include "screenshots/screenshot_jobs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/percent.hpp"
#include "project/project_file.hpp"
#include "screenshots/image_fixture.hpp"
#include "screenshots/source_images.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "view/view_fixture.hpp"

namespace bq::screenshots {
namespace {

namespace fs = std::filesystem;
using bq::testing::png_header;
using bq::testing::PngHeader;
using bq::testing::solid_image;
using bq::testing::TempFolder;
using bq::testing::View;
using bq::testing::write_png;
using bq::testing::write_project;
using jobs::ScreenshotJobState;
using Phase = ScreenshotJobState::Phase;

// Lists the regular files below root as relative paths. The order in which a directory is walked
// is unspecified, so the list is sorted to be comparable; a root that does not exist gives an
// empty list, which lets a test state that nothing was written.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  std::ranges::sort(files);
  return files;
}

// A project folder with raw shots per language and the given extra members.
struct JobProject {
  // The order matters: the shots are written first because their paths go into the project file,
  // and the view is opened last because it loads that file. A count of 0 still gives the language
  // an entry, with an empty list.
  JobProject(const std::string& members, const std::vector<std::pair<std::string, int>>& shots,
             Settings settings = {}) {
    nlohmann::json sources = nlohmann::json::object();
    for (const auto& [language, count] : shots) {
      sources[language] = nlohmann::json::array();
      for (int i = 1; i <= count; ++i) {
        auto file = folder.path() / "raw" / language / ("shot " + std::to_string(i) + ".png");
        // The red channel is 40 · i, so the shots of one language differ: 40, 80, 120 and so on.
        // From the seventh shot on the value would wrap, 280 becoming 24.
        write_png(file, solid_image(118, 256, {static_cast<std::uint8_t>(40 * i), 90, 200, 255}));
        sources[language].push_back(file.string());
      }
    }
    write_project(folder.path(), "\"locale_sources\": " + sources.dump() +
                                     (members.empty() ? "" : ", ") + members);
    // The view is optional only so that it can be built here, after the folder has been filled. It
    // is declared after the folder and is therefore destroyed before it.
    view.emplace(folder.path(), settings);
  }
  const workspace::Ws& ws() { return view->ws(); }
  // Starting a job only sets it going; its results can be checked once the page has run until
  // idle.
  void run() { view->page().run_until_idle(); }
  std::vector<std::string> log() { return ws().screenshots_log.peek(); }
  ScreenshotJobState state() { return ws().screenshots_job.peek(); }
  // Reads the project file afresh from disk, so it shows what was saved, while ws() shows what is
  // in memory. Tests compare both where the two could drift apart.
  ProjectState saved() const { return load_project_state(folder.path()); }

  TempFolder folder;
  std::optional<View> view;
};

TEST(ScreenshotInputs, MapsAndTheMissingImagesCheck) {
  JobProject p(
      R"("locales": ["en-US", "fr-FR", "hi"], "locale_texts": {"en-US": [["T", "D"]], "de": [["x", "y"]]})",
      {{"en-US", 2}, {"fr-FR", 0}, {"de", 1}});
  // French is asked for twice and "hi" has no sources of its own. The map holds one entry per
  // distinct language, three here, with an empty list for "hi", and leaves out "de", which was not
  // asked for.
  std::vector<std::string> languages = {"en-US", "fr-FR", "hi", "fr-FR"};
  auto sources = source_images_by_language(languages, p.ws().project);
  auto captions = captions_by_language(languages, p.ws().project);
  EXPECT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources.at("en-US").size(), 2u);
  EXPECT_TRUE(sources.at("hi").empty());
  EXPECT_FALSE(sources.contains("de"));
  EXPECT_EQ(captions.at("en-US").front(), (TextPair{"T", "D"}));
  EXPECT_TRUE(captions.at("fr-FR").empty());
  // The message walks the list and not the map, so it keeps the given order and names French
  // twice.
  EXPECT_EQ(missing_images_message(languages, sources),
            "No images for locale(s): fr-FR, hi, fr-FR. Add images in each language tab.");
  // With no languages there is nothing to miss, which is why a job without languages gets past
  // this check.
  EXPECT_EQ(missing_images_message({}, {}), std::nullopt);
}

TEST(ScreenshotInputs, ColoursAndThemeHistory) {
  // With no secondary colour given, one is derived by moving the primary 30 % towards white and
  // dropping the fraction: 59 + 0.3 · 196 = 117.8 becomes 117, and 130 + 0.3 · 125 = 167.5 becomes
  // 167.
  auto [primary, secondary] = manual_colours("#3B82F6", "");
  EXPECT_EQ(primary, (Rgba{59, 130, 246, 255}));
  EXPECT_EQ(secondary, (Rgba{117, 167, 248, 255}));
  // An unreadable primary falls back to the blue 59, 130, 246, without affecting a readable
  // secondary.
  EXPECT_EQ(manual_colours("nonsense", "#FFFFFF"),
            (std::pair<Rgba, Rgba>{{59, 130, 246, 255}, {255, 255, 255, 255}}));
  // "#12" is too short to parse, so it is treated like a blank one and derived from the primary:
  // 0.3 · 255 = 76.5 becomes 76.
  EXPECT_EQ(manual_colours("#000000", "#12").second, (Rgba{76, 76, 76, 255}));

  // A theme already in the list moves to the front and is not repeated; the others keep their
  // order.
  EXPECT_EQ(with_recent_theme({"a", "b", "c"}, "b"), (std::vector<std::string>{"b", "a", "c"}));
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("t" + std::to_string(i));
  // The list is capped at 20, so adding a new theme to a full one drops the oldest, t19, and
  // leaves t18 at the end.
  auto next = with_recent_theme(twenty, "new");
  EXPECT_EQ(next.size(), 20u);
  EXPECT_EQ(next.front(), "new");
  EXPECT_EQ(next.back(), "t18");
}

TEST(ScreenshotInputs, ImagesInFlightFollowCoresAndFreeMemory) {
  constexpr std::uint64_t mb = 1024 * 1024;
  const std::tuple<unsigned, std::optional<std::uint64_t>, std::size_t> cases[] = {
      {15, 16'000 * mb, 15}, {15, 600 * mb, 4}, {2, 16'000 * mb, 2},
      {4, std::nullopt, 4},  {8, 50 * mb, 1},   {1, 0, 1}};
  // The result is the smaller of the core count and what the free memory allows, but at least 1,
  // so even 0 bytes lets a run go on. With the memory unknown the cores alone decide.
  for (const auto& [cores, memory, expected] : cases)
    EXPECT_EQ(images_in_flight(cores, memory), expected) << cores << " cores";
}

TEST(ManualJob, TwoLanguagesGiveTheStoreTreeInOrder) {
  JobProject p(R"("locales": ["en-US", "fr-FR"], "platform_type": "ios_android",
                  "ios_targets": [false, true, true, false],
                  "locale_texts": {"en-US": [["Welcome", "Hello"], ["Second", ""]]})",
               {{"en-US", 3}, {"fr-FR", 1}});
  // A stale phone screenshot of an earlier run goes; the iOS folder is only overwritten.
  auto android = p.folder.path() / "fastlane/metadata/android";
  // These two leftovers check opposite rules: 09.png has to vanish because the phone folder is
  // emptied for a run, while keep.png has to survive in the iOS folder.
  bq::testing::write_file(android / "fr-FR/images/phoneScreenshots/09.png", "old");
  bq::testing::write_file(p.folder.path() / "fastlane/screenshots/ios/fr-FR/keep.png", "old");
  start_manual_screenshots(p.ws());
  p.run();
  ASSERT_EQ(p.state().phase, Phase::Done) << p.state().message;

  // Each image gives one file per phone target, but the feature graphic appears once per language,
  // made with the first image.
  EXPECT_EQ(tree(p.folder.path() / "fastlane"),
            (std::vector<std::string>{
                "metadata/android/en-US/images/featureGraphic.png",
                "metadata/android/en-US/images/phoneScreenshots/01.png",
                "metadata/android/en-US/images/phoneScreenshots/02.png",
                "metadata/android/en-US/images/phoneScreenshots/03.png",
                "metadata/android/fr-FR/images/featureGraphic.png",
                "metadata/android/fr-FR/images/phoneScreenshots/01.png",
                "screenshots/ios/en-US/ios_iphone_65-01.png",
                "screenshots/ios/en-US/ios_iphone_65-02.png",
                "screenshots/ios/en-US/ios_iphone_65-03.png",
                "screenshots/ios/en-US/ios_iphone_67-01.png",
                "screenshots/ios/en-US/ios_iphone_67-02.png",
                "screenshots/ios/en-US/ios_iphone_67-03.png",
                "screenshots/ios/fr-FR/ios_iphone_65-01.png",
                "screenshots/ios/fr-FR/ios_iphone_67-01.png",
                "screenshots/ios/fr-FR/keep.png",
            }));
  // The feature graphic is written with alpha, colour type 6, and the iOS picture without, colour
  // type 2.
  EXPECT_EQ(png_header(android / "en-US/images/featureGraphic.png"), (PngHeader{1024, 500, 6}));
  EXPECT_EQ(png_header(p.folder.path() / "fastlane/screenshots/ios/fr-FR/ios_iphone_67-01.png"),
            (PngHeader{1290, 2796, 2}));

  // The log follows language, then image, then target. This exact order has to hold even if
  // several images are worked on at once, so lines must not be written in order of completion.
  EXPECT_EQ(p.log(), (std::vector<std::string>{
                         "─── Generating locale: en-US (3 image(s)) ───",
                         "[en-US] Processing image 1/3…",
                         "Saved: iOS iPhone 6.7\" Display [en-US] #1",
                         "Saved: iOS iPhone 6.5\" Display [en-US] #1",
                         "Saved: Android Phone [en-US] #1",
                         "Saved: Android Feature [en-US] #1",
                         "[en-US] Processing image 2/3…",
                         "Saved: iOS iPhone 6.7\" Display [en-US] #2",
                         "Saved: iOS iPhone 6.5\" Display [en-US] #2",
                         "Saved: Android Phone [en-US] #2",
                         "[en-US] Processing image 3/3…",
                         "Saved: iOS iPhone 6.7\" Display [en-US] #3",
                         "Saved: iOS iPhone 6.5\" Display [en-US] #3",
                         "Saved: Android Phone [en-US] #3",
                         "─── Generating locale: fr-FR (1 image(s)) ───",
                         "[fr-FR] Processing image 1/1…",
                         "Saved: iOS iPhone 6.7\" Display [fr-FR] #1",
                         "Saved: iOS iPhone 6.5\" Display [fr-FR] #1",
                         "Saved: Android Phone [fr-FR] #1",
                         "Saved: Android Feature [fr-FR] #1",
                         "Done! Manual screenshots generated for 2 locale(s).",
                     }));
  auto saved = p.saved();
  // English gives 3 images · 3 targets + 1 feature graphic = 10 paths and French 3 + 1 = 4,
  // together 14.
  ASSERT_EQ(saved.output_paths.size(), 14u);
  EXPECT_EQ(saved.output_paths[0].first, "iOS iPhone 6.7\" Display [en-US] #1");
  EXPECT_EQ(saved.output_paths[0].second,
            (p.folder.path() / "fastlane/screenshots/ios/en-US/ios_iphone_67-01.png").string());
  EXPECT_EQ(saved.output_paths[13].first, "Android Feature [fr-FR] #1");
  // There is one preview address per image and not per file: 3 + 1 = 4. The last one belongs to
  // the French image and points at its first target's file.
  ASSERT_EQ(saved.generated_urls.size(), 4u);
  EXPECT_EQ(
      saved.generated_urls[3],
      "/localimg/" + core::percent_encode_path(
                         p.folder.path() / "fastlane/screenshots/ios/fr-FR/ios_iphone_67-01.png"));
  // Backgrounds alternate: image 2 has the lighter secondary.
  auto second = bq::testing::read_png(p.folder.path() /
                                      "fastlane/screenshots/ios/en-US/ios_iphone_67-02.png");
  // The pixel at 5, 5 lies in the corner, outside both the caption and the shot, so it shows the
  // bare background.
  EXPECT_EQ(bq::testing::pixel(second, 5, 5), (std::array<std::uint8_t, 4>{117, 167, 248, 255}));
  auto first = bq::testing::read_png(p.folder.path() /
                                     "fastlane/screenshots/ios/en-US/ios_iphone_67-01.png");
  EXPECT_EQ(bq::testing::pixel(first, 5, 5), (std::array<std::uint8_t, 4>{59, 130, 246, 255}));
}

TEST(ManualJob, RefusalsAndAFailureHalfWay) {
  JobProject empty(R"("locales": ["en-US", "fr-FR"])", {});
  start_manual_screenshots(empty.ws());
  empty.run();
  EXPECT_EQ(empty.state(),
            ScreenshotJobState::failed(
                "No images for locale(s): en-US, fr-FR. Add images in each language tab."));
  // The check for missing images comes before the run starts, so the drawer stays closed; compare
  // the broken run below, which leaves it open.
  EXPECT_FALSE(empty.ws().drawer_open.peek());
  // A start while a run is going on is ignored.
  empty.ws().screenshots_job.set({Phase::AiGenerating, {}});
  start_manual_screenshots(empty.ws());
  start_ai_screenshots(empty.ws());
  empty.run();
  EXPECT_EQ(empty.state().phase, Phase::AiGenerating);

  JobProject none("", {});
  // The languages are cleared in memory after loading, so the job sees an empty list, finishes at
  // once and counts 0.
  none.ws().project.write([](ProjectState& project) { project.locales.clear(); });
  start_manual_screenshots(none.ws());
  none.run();
  EXPECT_EQ(none.state().phase, Phase::Done);
  EXPECT_EQ(none.log(),
            (std::vector<std::string>{"Done! Manual screenshots generated for 0 locale(s)."}));

  // The second of four images is not an image: the first stays, nothing after it.
  JobProject broken(R"("locales": ["en-US"], "ios_targets": [false, true, false, false],
                       "export_android": false, "output_paths": [["old", "/old.png"]])",
                    {{"en-US", 4}});
  // Overwrites a valid shot after the project was set up, so the path still exists and the failure
  // comes from decoding.
  bq::testing::write_file(broken.folder.path() / "raw/en-US/shot 2.png", "not a picture");
  start_manual_screenshots(broken.ws());
  broken.run();
  ASSERT_EQ(broken.state().phase, Phase::Failed);
  EXPECT_TRUE(broken.state().message.starts_with("Failed to decode image 2: "))
      << broken.state().message;
  // Images 3 and 4 are valid, yet they leave no file: work done ahead of a failed image must not
  // reach the export folder.
  EXPECT_EQ(tree(broken.folder.path() / "fastlane"),
            (std::vector<std::string>{"screenshots/ios/en-US/ios_iphone_67-01.png"}));
  // The preview of the image that succeeded stays, while the list of exported paths, which held an
  // old entry before the run, is cleared both in memory and on disk.
  EXPECT_EQ(broken.ws().project.peek().generated_urls.size(), 1u);
  EXPECT_TRUE(broken.ws().project.peek().output_paths.empty());
  // The file no longer lists the earlier run's export as the project's screenshots.
  EXPECT_TRUE(broken.saved().output_paths.empty());
  EXPECT_TRUE(broken.ws().drawer_open.peek());
}

TEST(ManualJob, AFailedRerunTouchesOnlyWhatARunStoppedThereWould) {
  JobProject p(R"("locales": ["en-US"], "ios_targets": [false, true, true, false],
                  "android_targets": [true, true])",
               {{"en-US", 5}});
  start_manual_screenshots(p.ws());
  p.run();
  ASSERT_EQ(p.state().phase, Phase::Done) << p.state().message;
  // 5 images · 3 phone pictures + 1 feature graphic = 16.
  ASSERT_EQ(p.saved().output_paths.size(), 16u);
  auto ios = p.folder.path() / "fastlane/screenshots/ios/en-US";
  auto images = p.folder.path() / "fastlane/metadata/android/en-US/images";
  // Reads the bytes a file has at the moment of the call. It fills the map after the first run and
  // is used again after the second to see which files changed.
  auto old = [&](const fs::path& file) { return bq::testing::read_file(file); };
  std::map<fs::path, std::string> earlier;
  for (int n = 1; n <= 5; ++n)
    for (const char* key : {"ios_iphone_67", "ios_iphone_65"}) {
      auto file = ios / fmt::format("{}-0{}.png", key, n);
      earlier[file] = old(file);
    }
  earlier[images / "featureGraphic.png"] = old(images / "featureGraphic.png");

  // New colours, and the third image is broken: images 1 and 2 are new, 3 to 5
  // keep the earlier run's iOS files, the phone folder is the new run's.
  p.ws().project.write([](ProjectState& project) { project.primary_color = "#10B981"; });
  bq::testing::write_file(p.folder.path() / "raw/en-US/shot 3.png", "not a picture");
  start_manual_screenshots(p.ws());
  p.run();
  ASSERT_EQ(p.state().phase, Phase::Failed);
  EXPECT_TRUE(p.state().message.starts_with("Failed to decode image 3: ")) << p.state().message;
  for (const auto& [file, bytes] : earlier) {
    ASSERT_TRUE(fs::exists(file)) << file;
    // Covers the feature graphic and image 1; image 2 is added in the comparison below. The bytes
    // are therefore expected to be equal just for images 3 to 5.
    bool rewritten =
        file.filename() == "featureGraphic.png" || file.filename().string().ends_with("-01.png");
    EXPECT_EQ(old(file) == bytes, !rewritten && !file.filename().string().ends_with("-02.png"))
        << file;
  }
  // The phone folder was emptied when the second run began, so only the two images finished before
  // the failure are in it.
  EXPECT_EQ(tree(images / "phoneScreenshots"), (std::vector<std::string>{"01.png", "02.png"}));
  // The folders now hold a mix of the two runs, and phone shots 3 to 5 are
  // gone: the project file, which is all that is left once the project is
  // closed, must not go on listing the first run's files as a whole export.
  EXPECT_TRUE(p.saved().output_paths.empty());
  // No temporary file of the images that were under way is left.
  for (const auto& entry : fs::recursive_directory_iterator(p.folder.path() / "fastlane"))
    EXPECT_EQ(entry.path().filename().string().front() == '.', false) << entry.path();
}

// The image service on loopback: records the bodies, answers with frames it serves itself.
struct FrameService {
  // The handlers are registered before the server starts. The frame is grey throughout, so the
  // shot always finds a screen to go into.
  FrameService() {
    frame = bq::testing::png_bytes(solid_image(1290, 2796, {128, 128, 128, 255}));
    server.server.Post(
        "/fal-ai/flux/dev", [this](const httplib::Request& req, httplib::Response& res) {
          {
            // Requests may be handled on several threads, so the list is guarded here and in
            // posts(), and the counter is atomic.
            std::lock_guard guard(mutex);
            received.push_back(req);
          }
          // calls is raised before the comparison, so it counts from 1 and the default fail_on of
          // 0 matches no request. Set fail_on before starting a job, as it is a plain int.
          if (++calls == fail_on) {
            res.status = 401;
            res.set_content("{\"detail\":\"bad key\"}", "application/json");
            return;
          }
          // The second address is not usable, so a job that took anything but the first one would
          // fail.
          res.set_content(R"({"images":[{"url":")" + server.url() + R"(/frame.png"},{"url":"x"}]})",
                          "application/json");
        });
    server.server.Get("/frame.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(frame, "image/png");
    });
    server.start();
  }
  // Returns a copy made under the lock, so a test can walk it while the server is still running.
  std::vector<httplib::Request> posts() {
    std::lock_guard guard(mutex);
    return received;
  }
  std::mutex mutex;
  std::vector<httplib::Request> received;
  bq::testing::LoopbackServer server;
  std::string frame;
  std::atomic<int> calls = 0;
  int fail_on = 0;
};

Settings with_key(std::string key) {
  Settings settings;
  settings.fal_key = std::move(key);
  return settings;
}

TEST(AiJob, OrderedRequestsAndTheStoreFiles) {
  FrameService service;
  // Sends the job to the loopback server; it has to be set before the job starts and stay in place
  // until it is done.
  bq::testing::ScopedEnv url("BRIGHTQUAY_FAL_URL", service.server.url());
  JobProject p(
      R"("locales": ["en-US"], "theme_prompt": "  neon city  ", "theme_history": ["old", "neon city"],
                  "ios_targets": [false, true, false, false], "export_android": false)",
      {{"en-US", 3}}, with_key("k-123"));
  start_ai_screenshots(p.ws());
  p.run();
  ASSERT_EQ(p.state().phase, Phase::Done) << p.state().message;
  // The prompt is trimmed before it goes into the history, so "  neon city  " matches the existing
  // entry and moves it to the front. The prompt itself is saved as typed.
  EXPECT_EQ(p.saved().theme_history, (std::vector<std::string>{"neon city", "old"}));
  EXPECT_EQ(p.saved().theme_prompt, "  neon city  ");

  auto posts = service.posts();
  ASSERT_EQ(posts.size(), 3u);
  // The requests have to arrive in image order, since request i is expected to name frame i + 1.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(posts[i].get_header_value("Authorization"), "Key k-123");
    EXPECT_EQ(posts[i].get_header_value("Content-Type"), "application/json");
    // ordered_json keeps the keys as they stand in the body; the plain json type would sort them
    // and hide a changed order.
    auto body = nlohmann::ordered_json::parse(posts[i].body);
    std::vector<std::string> keys;
    for (auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"prompt", "image_size", "num_inference_steps",
                                              "guidance_scale", "num_images", "output_format"}));
    EXPECT_NE(
        posts[i].body.find(
            R"("image_size":{"width":1290,"height":2796},"num_inference_steps":28,"guidance_scale":3.5,"num_images":1,"output_format":"png"})"),
        std::string::npos)
        << posts[i].body;
    auto prompt = body["prompt"].get<std::string>();
    EXPECT_NE(prompt.find("Show a modern smartphone device"), std::string::npos);
    EXPECT_NE(prompt.find("in the style of: neon city."), std::string::npos);
    EXPECT_TRUE(
        prompt.ends_with(" This is frame " + std::to_string(i + 1) +
                         " of 3 in a set. ALL frames MUST share the exact same visual theme: same "
                         "background style, same color palette, same decorative elements, same "
                         "lighting and mood."))
        << prompt;
  }
  // The key goes to the service only, never to the download host.
  for (auto& r : service.server.requests())
    if (r.method == "GET") {
      EXPECT_FALSE(r.has_header("Authorization"));
    }

  EXPECT_EQ(tree(p.folder.path() / "fastlane"),
            (std::vector<std::string>{"screenshots/ios/en-US/ios_iphone_67-01.png",
                                      "screenshots/ios/en-US/ios_iphone_67-02.png",
                                      "screenshots/ios/en-US/ios_iphone_67-03.png"}));
  auto log = p.log();
  // Stops the test if the log is too short, because begin() + 7 would otherwise run past its end.
  ASSERT_GE(log.size(), 7u) << p.state().message;
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 7),
            (std::vector<std::string>{
                "─── AI generating locale: en-US (3 image(s)) ───",
                "[en-US] Reading image 1/3: shot 1.png", "[en-US] Generating frame 1/3 via FLUX…",
                "Got frame 1", "[en-US] Downloading frame 1…", "[en-US] Compositing screenshot 1…",
                "Saved: iOS iPhone 6.7\" Display [en-US] #1"}));
  EXPECT_EQ(log.back(), "Done! AI screenshots generated for 1 locale(s).");
  EXPECT_EQ(p.saved().output_paths.size(), 3u);
  EXPECT_EQ(p.saved().generated_urls.size(), 3u);
}

TEST(AiJob, RefusalsTheMissingKeyAndA401) {
  FrameService service;
  bq::testing::ScopedEnv url("BRIGHTQUAY_FAL_URL", service.server.url());
  JobProject blank(R"("locales": ["en-US"], "theme_prompt": "   ")", {{"en-US", 1}}, with_key("k"));
  start_ai_screenshots(blank.ws());
  blank.run();
  EXPECT_EQ(blank.state(),
            ScreenshotJobState::failed("Please enter a theme prompt for AI generation."));
  // A prompt of blanks counts as empty and is refused before the history is touched.
  EXPECT_TRUE(blank.saved().theme_history.empty());

  JobProject keyless(R"("locales": ["en-US"], "theme_prompt": "forest",
                         "output_paths": [["iOS iPhone 6.7\" Display [en-US] #1", "/p/1.png"]],
                         "generated_urls": ["/localimg/%2Fp%2F1.png"])",
                     {{"en-US", 1}}, with_key(""));
  start_ai_screenshots(keyless.ws());
  keyless.run();
  EXPECT_EQ(keyless.state().phase, Phase::Failed);
  // The run never began: the previous run's record is as it was, in memory and
  // after the next save.
  EXPECT_EQ(keyless.ws().project.peek().output_paths.size(), 1u);
  EXPECT_EQ(keyless.ws().project.peek().generated_urls,
            (std::vector<std::string>{"/localimg/%2Fp%2F1.png"}));
  // Any change made through update_project saves the project, so the next line shows that the
  // earlier record also survives on disk.
  workspace::update_project(keyless.ws(),
                            [](ProjectState& project) { project.primary_color = "#000000"; });
  EXPECT_EQ(keyless.saved().output_paths.size(), 1u);
  EXPECT_NE(keyless.state().message.find("Settings"), std::string::npos);
  EXPECT_TRUE(keyless.log().empty());
  EXPECT_TRUE(keyless.ws().drawer_open.peek());
  // The theme is remembered even though the run was refused for want of a key, so the history is
  // updated before the key is checked.
  EXPECT_EQ(keyless.saved().theme_history, (std::vector<std::string>{"forest"}));
  EXPECT_TRUE(service.posts().empty());

  // The counter is still at 0 because the two refused runs sent nothing, so 2 means the second
  // image of the next job.
  service.fail_on = 2;
  JobProject rejected(R"("locales": ["en-US"], "theme_prompt": "forest", "platform_type": "desktop",
                         "export_ios": false, "export_android": false, "desktop_targets": [true, false, false])",
                      {{"en-US", 2}}, with_key("k"));
  start_ai_screenshots(rejected.ws());
  rejected.run();
  EXPECT_EQ(rejected.state(), ScreenshotJobState::failed(
                                  "[en-US] Frame generation failed for screen 2: API returned 401 "
                                  "Unauthorized: {\"detail\":\"bad key\"}"));
  auto posts = service.posts();
  // Exactly two requests for two images: the refused one is not sent again.
  ASSERT_EQ(posts.size(), 2u);
  auto body = nlohmann::json::parse(posts[0].body);
  // The desktop frame is requested at 1920 × 1200, the same 16:10 ratio as a canvas of 2560 ×
  // 1600, and the prompt asks for a laptop where the phone job asks for a smartphone.
  EXPECT_EQ(body["image_size"], (nlohmann::json{{"width", 1920}, {"height", 1200}}));
  EXPECT_NE(body["prompt"].get<std::string>().find("Show a modern laptop computer device"),
            std::string::npos);
  // As in the manual job, the image finished before the failure keeps its file and its preview.
  EXPECT_EQ(tree(rejected.folder.path() / "fastlane"),
            (std::vector<std::string>{"screenshots/desktop/en-US/desktop_mac-01.png"}));
  EXPECT_EQ(rejected.ws().project.peek().generated_urls.size(), 1u);
}

TEST(AddSourceImages, AppendsNewPathsAndPadsCaptions) {
  ProjectState project;
  project.locale_sources["en-US"] = {"/a.png", "/b.png"};
  project.locale_texts["en-US"] = {{"A", "a"}};
  // "/b.png" is listed already, and "//a.png" counts as the same path as "/a.png", so two of the
  // four are skipped. The new ones are appended in the given order.
  append_source_images(project, "en-US", {"/b.png", "/c.png", "//a.png", "/d.png"});
  EXPECT_EQ(project.locale_sources["en-US"],
            (std::vector<std::string>{"/a.png", "/b.png", "/c.png", "/d.png"}));
  // The one caption is padded with blank pairs to the image count, from 1 to 4, so captions and
  // images can be matched by position.
  EXPECT_EQ(project.locale_texts["en-US"],
            (std::vector<TextPair>{{"A", "a"}, {"", ""}, {"", ""}, {"", ""}}));
  // A language without any entry gets its image list and its captions created on the spot.
  append_source_images(project, "fr-FR", {"/x.png"});
  EXPECT_EQ(project.locale_sources["fr-FR"], (std::vector<std::string>{"/x.png"}));
  EXPECT_EQ(project.locale_texts["fr-FR"].size(), 1u);
  // Captions past the image count (from removed images) stay.
  project.locale_texts["fr-FR"].resize(3, {"keep", ""});
  append_source_images(project, "fr-FR", {"/y.png"});
  // There are now 2 images and 3 captions: padding only lengthens the list and does not cut it to
  // the image count.
  EXPECT_EQ(project.locale_texts["fr-FR"].size(), 3u);
}

}  // namespace
}  // namespace bq::screenshots
