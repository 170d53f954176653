/*
 * Runs the store export against temporary folders and judges it by what it returns and what it
 * leaves on disk. Most tests build a plan with plan_in, encode a small generated picture as a PNG
 * master, pass both to export_store_sizes, and then compare labels, paths, PNG headers or file
 * bytes. The failure tests put a file or folder in the way of an output, or lower the process's
 * file size limit, and check both the error text and which files survive. Smaller tests call the
 * naming, cropping and decoding functions directly.
 */
#include "screenshots/store_export.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/percent.hpp"
#include "screenshots/image_fixture.hpp"
#include "support/temp_folder.hpp"

namespace bq::screenshots {
namespace {

namespace fs = std::filesystem;
using bq::testing::png_bytes;
using bq::testing::png_header;
using bq::testing::PngHeader;
using bq::testing::solid_image;
using bq::testing::TempFolder;

// Keeps the order of the shots, so one vector comparison checks the names, their sequence and
// their number together.
std::vector<std::string> labels(const std::vector<ExportedShot>& shots) {
  std::vector<std::string> out;
  for (const auto& shot : shots) out.push_back(shot.label);
  return out;
}

// Takes the output folders from make_export_plan with a default project, then replaces the three
// target lists, so the defaults for which sizes are on never reach a test. Flags go by position:
// {false, true} for iOS skips the 6.9" size and writes the 6.7" one. A short list leaves the later
// sizes off, and an empty list turns the platform off.
ExportPlan plan_in(const fs::path& dir, std::vector<bool> ios, std::vector<bool> android,
                   std::vector<bool> desktop) {
  ExportPlan plan = make_export_plan(dir, ProjectState{});
  plan.ios_targets = std::move(ios);
  plan.android_targets = std::move(android);
  plan.desktop_targets = std::move(desktop);
  return plan;
}

TEST(StoreExport, ThePlanFollowsTheExportFlagsAndThePlatform) {
  ProjectState project;
  project.export_ios = false;
  project.android_targets = {false, true};
  project.platform_type = PlatformType::Ios;
  // The iOS list is empty because the export flag is off, the desktop list because the platform is
  // not Desktop. The Android flags come through unchanged.
  auto plan = make_export_plan("/p", project);
  EXPECT_EQ(plan.ios_dir, fs::path("/p/fastlane/screenshots/ios"));
  EXPECT_EQ(plan.android_dir, fs::path("/p/fastlane/metadata/android"));
  EXPECT_EQ(plan.desktop_dir, fs::path("/p/fastlane/screenshots/desktop"));
  EXPECT_TRUE(plan.ios_targets.empty());
  EXPECT_EQ(plan.android_targets, (std::vector<bool>{false, true}));
  EXPECT_TRUE(plan.desktop_targets.empty());

  project.platform_type = PlatformType::Desktop;
  project.export_ios = true;
  plan = make_export_plan("/p", project);
  EXPECT_EQ(plan.ios_targets.size(), 4u);
  EXPECT_EQ(plan.desktop_targets.size(), 3u);
}

TEST(StoreExport, NamesAndCodes) {
  // Numbers are padded to two digits, not cut to two: 100 keeps all three.
  const std::pair<std::uint32_t, const char*> numbers[] = {
      {1, "01"}, {9, "09"}, {10, "10"}, {100, "100"}};
  for (auto [n, text] : numbers) EXPECT_EQ(image_number_text(n), text);
  // The mapping goes both ways: "hi" gains a region while "ar-SA" loses its own. Codes such as
  // "fr-FR" pass through as they are.
  const std::pair<const char*, const char*> codes[] = {{"hi", "hi-IN"},      {"tr", "tr-TR"},
                                                       {"zh-Hans", "zh-CN"}, {"ar-SA", "ar"},
                                                       {"en-US", "en-US"},   {"fr-FR", "fr-FR"}};
  for (auto [code, play] : codes) EXPECT_EQ(google_play_code(code), play);
  // A language code becomes a folder name in the output path, so separators, dot names, spaces,
  // non-ASCII letters and the empty string must be refused.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "en US", "a\\b", "é"})
    EXPECT_FALSE(check_language_code(bad)) << bad;
  EXPECT_TRUE(check_language_code("zh-Hans_1"));
}

TEST(StoreExport, EveryEnabledSizeInItsFolderWithItsPixelFormat) {
  TempFolder folder;
  auto plan = plan_in(folder.path(), {true, true, true, true}, {true, true}, {true, true, true});
  auto master = png_bytes(solid_image(300, 650, {10, 200, 30, 255}));
  auto first = export_store_sizes(master, "hi", 1, "hi-IN", plan).value();
  // The same master again as image 2, to show what depends on the image number.
  auto second = export_store_sizes(master, "hi", 2, "hi-IN", plan).value();

  EXPECT_EQ(
      labels(first),
      (std::vector<std::string>{
          "iOS iPhone 6.9\" Display [hi] #1", "iOS iPhone 6.7\" Display [hi] #1",
          "iOS iPhone 6.5\" Display [hi] #1", "iOS iPad Pro (12.9-inch) [hi] #1",
          "Android Phone [hi] #1", "Android Feature [hi] #1", "Desktop macOS (1280×800) [hi] #1",
          "Desktop Windows (1280×720) [hi] #1", "Desktop Widescreen (1920×1080) [hi] #1"}));
  auto root = folder.path() / "fastlane";
  // The last number of each header is the PNG colour type: 2 is RGB without alpha, 6 is RGB with
  // alpha. The rows must stay in the order of the returned shots, because the loop below pairs
  // them by index. The Play folder uses the fourth argument, "hi-IN", where the others use "hi".
  const std::pair<fs::path, PngHeader> files[] = {
      {root / "screenshots/ios/hi/ios_iphone_69-01.png", {1320, 2868, 2}},
      {root / "screenshots/ios/hi/ios_iphone_67-01.png", {1290, 2796, 2}},
      {root / "screenshots/ios/hi/ios_iphone_65-01.png", {1242, 2688, 2}},
      {root / "screenshots/ios/hi/ios_ipad_129-01.png", {2048, 2732, 2}},
      {root / "metadata/android/hi-IN/images/phoneScreenshots/01.png", {1080, 2340, 6}},
      {root / "metadata/android/hi-IN/images/featureGraphic.png", {1024, 500, 6}},
      {root / "screenshots/desktop/hi/desktop_mac-01.png", {1280, 800, 2}},
      {root / "screenshots/desktop/hi/desktop_win-01.png", {1280, 720, 2}},
      {root / "screenshots/desktop/hi/desktop_wide-01.png", {1920, 1080, 2}},
  };
  for (std::size_t i = 0; i < std::size(files); ++i) {
    EXPECT_EQ(png_header(files[i].first), files[i].second) << files[i].first;
    EXPECT_EQ(first[i].path, files[i].first);
  }
  // The feature graphic comes from the first image only.
  EXPECT_EQ(second.size(), 8u);
  // Four iOS shots fill indexes 0 to 3, so the phone screenshot is at 4. With no feature graphic,
  // the macOS size moves up from 6 to 5.
  EXPECT_EQ(second[4].path, root / "metadata/android/hi-IN/images/phoneScreenshots/02.png");
  EXPECT_EQ(second[5].label, "Desktop macOS (1280×800) [hi] #2");
  // Nothing but PNGs under their own names: no temporary file is left beside them.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
    }

  // The preview is the 6.7" shot at index 1, although the 6.9" shot comes before it.
  EXPECT_EQ(choose_preview(first), core::percent_encode_path(first[1].path));
}

TEST(StoreExport, EmptyPlansWriteNothingAndFeatureOnlyWritesOnce) {
  TempFolder folder;
  auto master = png_bytes(solid_image(100, 200, {1, 2, 3, 255}));
  auto none = export_store_sizes(master, "en-US", 1, "en-US", plan_in(folder.path(), {}, {}, {}));
  ASSERT_TRUE(none);
  // Nothing to export counts as success with an empty list, not as an error, and no folder is
  // created for it.
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(choose_preview(*none), std::nullopt);
  EXPECT_FALSE(fs::exists(folder.path() / "fastlane"));

  auto feature = plan_in(folder.path(), {}, {false, true}, {});
  EXPECT_EQ(labels(export_store_sizes(master, "en-US", 1, "en-US", feature).value()),
            (std::vector<std::string>{"Android Feature [en-US] #1"}));
  // The feature graphic is the only target and image 2 does not produce it, so this call also
  // succeeds with an empty list.
  EXPECT_TRUE(export_store_sizes(master, "en-US", 2, "en-US", feature).value().empty());
}

TEST(StoreExport, TransparencyIsWhiteForAppleAndDesktopAndKeptForPlay) {
  TempFolder folder;
  // Fully transparent red. Laid over white it becomes 255, 255, 255, whereas merely dropping the
  // alpha channel would leave 200, 0, 0, so the colour tells the two apart.
  auto master = solid_image(1290, 2796, {200, 0, 0, 0});
  auto plan = plan_in(folder.path(), {false, true}, {true}, {true});
  auto shots = export_store_sizes(png_bytes(master), "en-US", 1, "en-US", plan).value();
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(bq::testing::pixel(bq::testing::read_png(shots[0].path), 10, 10),
            (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  // Only alpha is compared here, since the colour under a fully transparent pixel is not visible.
  EXPECT_EQ(bq::testing::pixel(bq::testing::read_png(shots[1].path), 10, 10)[3], 0);
  EXPECT_EQ(bq::testing::pixel(bq::testing::read_png(shots[2].path), 10, 10),
            (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(choose_preview(shots), core::percent_encode_path(shots[0].path));
}

TEST(StoreExport, CoverFitScalesToCoverAndCutsEvenly) {
  // Left half red, right half blue, 40 × 10: into 10 × 20 the scale is 2 (80 × 20),
  // and 35 columns go on the left, 35 on the right.
  images::RgbaImage master(40, 10);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      auto* p = master.at(x, y);
      p[0] = x < 20 ? 255 : 0, p[1] = 0, p[2] = x < 20 ? 0 : 255, p[3] = 255;
    }
  auto fitted = cover_fit_crop(master, 10, 20).value();
  EXPECT_EQ(fitted.width, 10u);
  EXPECT_EQ(fitted.height, 20u);
  // Columns 35 to 44 of the scaled 80 remain, with the colour edge at 40 in their middle, so
  // column 0 is red and column 9 blue. The bound of 200 instead of 255 leaves room for blending by
  // the scaler.
  EXPECT_GT(fitted.at(0, 10)[0], 200);
  EXPECT_GT(fitted.at(9, 10)[2], 200);

  // The target's own aspect ratio: no crop, the size exactly.
  auto same = cover_fit_crop(solid_image(645, 1398, {9, 9, 9, 255}), 1290, 2796).value();
  // 645 × 1398 doubled is exactly 1290 × 2796, so nothing overflows on either side.
  EXPECT_EQ(same.width, 1290u);
  EXPECT_EQ(same.height, 2796u);
  // An odd overflow: 3 × 1 into 2 × 1 keeps the left pixel and cuts the right one.
  images::RgbaImage odd(3, 1);
  // The red values are 0, 100 and 200. One column is too many, and half of it rounds down to 0 on
  // the left, so the first kept pixel is near 0. Cutting on the left instead would give about 100
  // and fail the check below 50.
  for (std::uint32_t x = 0; x < 3; ++x)
    odd.at(x, 0)[0] = static_cast<std::uint8_t>(x * 100), odd.at(x, 0)[3] = 255;
  auto cut = cover_fit_crop(odd, 2, 1).value();
  EXPECT_EQ(cut.width, 2u);
  EXPECT_LT(cut.at(0, 0)[0], 50);
}

TEST(StoreExport, FailuresNameTheirStepAndKeepEarlierFiles) {
  TempFolder folder;
  auto plan = plan_in(folder.path(), {true}, {true}, {});
  auto master = png_bytes(solid_image(100, 200, {1, 2, 3, 255}));

  auto bad = export_store_sizes("not an image", "en-US", 1, "en-US", plan);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Failed to decode image: ")) << bad.error().message;

  // A file where the Google Play folder should be: iOS is written, Play fails.
  bq::testing::write_file(folder.path() / "fastlane/metadata/android/en-US", "x");
  auto blocked = export_store_sizes(master, "en-US", 1, "en-US", plan);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with(
      "Failed to create " +
      (folder.path() / "fastlane/metadata/android/en-US/images/phoneScreenshots").string() + ": "))
      << blocked.error().message;
  // iOS comes before Play in the export order, so its file stays although the call as a whole
  // returns an error.
  EXPECT_TRUE(fs::exists(folder.path() / "fastlane/screenshots/ios/en-US/ios_iphone_69-01.png"));

  // A folder where the first iOS file should go: that file fails, and the Play
  // file written beside it at the same time goes again, as if it never started.
  TempFolder other;
  auto both = plan_in(other.path(), {true}, {true}, {});
  // A folder already has the output's name, so the finished image cannot be put there.
  fs::create_directories(other.path() / "fastlane/screenshots/ios/en-US/ios_iphone_69-01.png");
  auto failed = export_store_sizes(master, "en-US", 1, "en-US", both);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with(
      "Failed to save " +
      (other.path() / "fastlane/screenshots/ios/en-US/ios_iphone_69-01.png").string()))
      << failed.error().message;
  EXPECT_FALSE(
      fs::exists(other.path() / "fastlane/metadata/android/en-US/images/phoneScreenshots/01.png"));

  auto unsafe = export_store_sizes(master, "../../etc", 1, "../../etc", plan);
  ASSERT_FALSE(unsafe);
  EXPECT_FALSE(fs::exists(folder.path() / "fastlane/screenshots/etc"));
}

// Every file of the export, with its bytes.
std::map<fs::path, std::string> files_under(const fs::path& root) {
  // Keyed by path, so comparing two snapshots checks names and contents at once. Folders are left
  // out, which the rerun test relies on when it puts a folder in place of an output.
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path()] = bq::testing::read_file(entry.path());
  return files;
}

TEST(StoreExport, AFailedRerunLeavesWhatAnExportStoppedAtTheFailureWould) {
  TempFolder folder;
  auto plan = plan_in(folder.path(), {true, true, true, true}, {true, true}, {});
  auto root = folder.path() / "fastlane";
  // The first run is red and the rerun blue, so a file's bytes show which run wrote it.
  ASSERT_TRUE(export_store_sizes(png_bytes(solid_image(60, 130, {200, 10, 10, 255})), "en-US", 1,
                                 "en-US", plan));
  auto before = files_under(root);
  ASSERT_EQ(before.size(), 6u);

  // The second iOS size cannot be written: the first is new, everything after
  // it is the earlier run's, untouched.
  auto blocked = root / "screenshots/ios/en-US/ios_iphone_67-01.png";
  // The file has to go first, because a folder cannot be created under a name that a file holds.
  fs::remove(blocked);
  fs::create_directories(blocked);
  auto failed = export_store_sizes(png_bytes(solid_image(60, 130, {10, 10, 200, 255})), "en-US", 1,
                                   "en-US", plan);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Failed to save " + blocked.string()))
      << failed.error().message;
  auto after = files_under(root);
  // Six files less the blocked one, which is now a folder and so is not counted.
  EXPECT_EQ(after.size(), 5u);
  for (const auto& [file, bytes] : before) {
    if (file == blocked) continue;
    ASSERT_TRUE(after.contains(file)) << file;
    bool first = file.filename() == "ios_iphone_69-01.png";
    // One comparison covers both cases: the 6.9" file must differ from the earlier run, and the
    // other files must match it byte for byte.
    EXPECT_EQ(after[file] == bytes, !first) << file;
  }
}

// A disk that fills up half-way through a file: the earlier file stays whole and
// no temporary file is left beside it. (File size limits stand in for the full
// disk; the export runs in a child process that has the limit.)
TEST(StoreExport, AFullDiskKeepsTheEarlierFiles) {
  // In this style the child is a fresh start of the test program that runs this test again up to
  // the EXPECT_EXIT, instead of a bare fork that would carry over only the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder folder;
  auto plan = plan_in(folder.path(), {false, true}, {true}, {});
  auto root = folder.path() / "fastlane";
  // Noise hardly compresses, so the PNGs come out large. A solid picture would shrink far below
  // the limit and the writes would succeed. The fixed seed gives the same pixels on each run.
  images::RgbaImage noisy(300, 650);
  std::uint32_t state = 7;
  for (auto& byte : noisy.pixels)
    byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  for (std::size_t i = 3; i < noisy.pixels.size(); i += 4) noisy.pixels[i] = 255;
  auto master = png_bytes(noisy);
  ASSERT_TRUE(export_store_sizes(master, "en-US", 1, "en-US", plan));
  auto before = files_under(root);
  ASSERT_EQ(before.size(), 2u);
  // The limit set below is 65,536 bytes, so files above 100,000 are sure to hit it part-way
  // through.
  for (const auto& [file, bytes] : before) ASSERT_GT(bytes.size(), 100'000u) << file;

  // Going over the limit raises SIGXFSZ, which by default kills the process. With the signal
  // ignored, the write fails with an ordinary error instead, and the export can report it.
  auto export_on_a_full_disk = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto again = export_store_sizes(master, "en-US", 1, "en-US", plan);
    // One line that names the file and says why, whatever the encoder printed.
    const std::string message = again ? std::string() : again.error().message;
    // If the export succeeds, the message is empty, the checks on its start and end fail, and the
    // child exits with 1.
    bool one_line = message.find('\n') == std::string::npos;
    bool names_file_and_reason = message.ends_with("ios_iphone_67-01.png: File too large");
    // The test framework shows the child's error output when the exit code is wrong, so the actual
    // message can be read there.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::_Exit(message.starts_with("Failed to save ") && one_line && names_file_and_reason ? 0 : 1);
  };
  EXPECT_EXIT(export_on_a_full_disk(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(files_under(root), before);
}

TEST(StoreExport, TemporaryFilesOfAnInterruptedRunAreSweptByTheNext) {
  TempFolder folder;
  auto plan = plan_in(folder.path(), {false, true}, {}, {});
  auto ios = folder.path() / "fastlane/screenshots/ios/en-US";
  // What a run killed while writing leaves: its file under a temporary name.
  bq::testing::write_file(ios / ".ios_iphone_67-01.png.4242-7.tmp", "half a PNG");
  // This shares the .tmp ending but not the hidden name built from an output file, so a sweep that
  // went by extension alone would delete it.
  bq::testing::write_file(ios / "notes.tmp", "the user's");
  ASSERT_TRUE(export_store_sizes(png_bytes(solid_image(10, 20, {1, 2, 3, 255})), "en-US", 1,
                                 "en-US", plan));
  EXPECT_FALSE(fs::exists(ios / ".ios_iphone_67-01.png.4242-7.tmp"));
  EXPECT_TRUE(fs::exists(ios / "notes.tmp"));
  EXPECT_TRUE(fs::exists(ios / "ios_iphone_67-01.png"));
}

TEST(StoreExport, AHugeImageIsRefusedBeforeItsPixelsAreRead) {
  // A 20000 × 20000 PNG header (400 megapixels) with no real pixel data after it.
  auto small = png_bytes(solid_image(1, 1, {0, 0, 0, 255}));
  std::string huge = small;
  // Writes a number as four bytes, highest first, as PNG stores them: 20000 is 0x4E20 and becomes
  // 00 00 4E 20.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) huge[at + k] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
  };
  // After the 8-byte signature, the 4-byte length and the 4-byte chunk type, width starts at byte
  // 16 and height at byte 20.
  put(16, 20000);
  put(20, 20000);
  std::uint32_t crc = 0xFFFFFFFFu;  // over the chunk type and data of IHDR
  // Bytes 12 to 28 are the 4 of the type and the 13 of the data; the stored checksum follows at
  // 29.
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<std::uint8_t>(huge[i]);
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The checksum must fit the changed size, or a decoder could reject the header as corrupt before
  // its size matters.
  put(29, crc ^ 0xFFFFFFFFu);
  auto decoded = images::decode_image(huge);
  ASSERT_FALSE(decoded);
  // The text matters as much as the failure: the pixel data is also far too short, and an error
  // about that would mean the size had not been checked first.
  EXPECT_NE(decoded.error().message.find("more than 100 megapixels"), std::string::npos)
      << decoded.error().message;
}

}  // namespace
}  // namespace bq::screenshots
