/*
 * Pins down how a raw shot becomes store pictures, either drawn on a plain background with a
 * caption or placed into the grey screen of a device frame. The colour helpers come first, since
 * the caption's colour follows from the background. The manual tests then probe single pixels on
 * both sides of the expected box edges, so a layout shifted by one pixel fails. The grey-screen
 * tests feed hand-drawn frames to the detector, whose rectangle is then handed to the placement
 * step. ManualFixture writes the shot to disk and builds the input for the manual tests.
 */
#include "screenshots/composers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screenshots/image_fixture.hpp"
#include "support/temp_folder.hpp"

namespace bq::screenshots {
namespace {

namespace fs = std::filesystem;
using bq::testing::pixel;
using bq::testing::solid_image;
using bq::testing::TempFolder;
using Px = std::array<std::uint8_t, 4>;

TEST(ParseHexColor, Table) {
  // Two leading hashes, one or none make no difference, and the digits may be in either case.
  // Digits after the sixth are ignored: "#3B82F600" still comes out with alpha 255. Fewer than six
  // digits give no colour.
  const std::pair<const char*, std::optional<Rgba>> cases[] = {
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#FFF", std::nullopt},
      {"#12345", std::nullopt},
      {"#GG0000", std::nullopt},
      {"##3b82f6", Rgba{59, 130, 246, 255}},
      {"3B82F6", Rgba{59, 130, 246, 255}},
      {"#3B82F6FF", Rgba{59, 130, 246, 255}},
      {"#3B82F600", Rgba{59, 130, 246, 255}},
      {"#ffffff", Rgba{255, 255, 255, 255}},
  };
  for (const auto& [text, colour] : cases) EXPECT_EQ(parse_hex_color(text), colour) << text;
}

// Black text needs a luminance strictly above 128. With the Rec. 709 weights the blue gives
// 0.2126·59 + 0.7152·130 + 0.0722·246, about 123.3, hence white; the greys 128 and 129 sit on
// either side of the limit.
TEST(CaptionColour, FollowsTheBackgroundsLuminance) {
  EXPECT_EQ(caption_colour({255, 255, 255, 255}), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(caption_colour({59, 130, 246, 255}), (Rgba{255, 255, 255, 255}));   // about 123.3
  EXPECT_EQ(caption_colour({128, 128, 128, 255}), (Rgba{255, 255, 255, 255}));  // exactly 128
  EXPECT_EQ(caption_colour({129, 129, 129, 255}), (Rgba{0, 0, 0, 255}));
}

struct ManualFixture {
  TempFolder folder;
  // Each call overwrites the same raw.png, so an input made earlier would read the newer shot;
  // compose it before asking for the next. The folder belongs to the fixture, which has to outlive
  // the inputs it hands out.
  ManualInput input(const images::RgbaImage& shot, bool desktop = false) {
    auto source = folder.path() / "raw.png";
    bq::testing::write_png(source, shot);
    ManualInput in;
    in.source = source;
    in.image_number = 3;
    in.background = {59, 130, 246, 255};
    in.language = "en-US";
    in.play_code = "en-US";
    in.plan = make_export_plan(folder.path(), ProjectState{});
    in.desktop = desktop;
    return in;
  }
};

TEST(ManualComposer, PhoneLayoutStretchesTheShotBelowTheCaption) {
  ManualFixture f;
  // The shot's ratio is 1080 / 2400 = 0.45 and the box's is 902 / 1948, about 0.463, so red in
  // both corners proves stretching rather than fitting. The box is centred: 1290 − 194 − 902
  // leaves 194 columns on the right as well.
  auto in = f.input(solid_image(1080, 2400, {255, 0, 0, 255}));
  auto plain = compose_manual_master(in).value();
  EXPECT_EQ(plain.width, 1290u);
  EXPECT_EQ(plain.height, 2796u);
  const Px blue{59, 130, 246, 255}, red{255, 0, 0, 255};
  EXPECT_EQ(pixel(plain, 194, 698), red);
  EXPECT_EQ(pixel(plain, 194 + 901, 698 + 1947), red);
  EXPECT_EQ(pixel(plain, 193, 698), blue);
  EXPECT_EQ(pixel(plain, 194, 697), blue);
  EXPECT_EQ(pixel(plain, 194 + 902, 1000), blue);
  EXPECT_EQ(pixel(plain, 500, 698 + 1948), blue);
  // No caption: the top is the background alone.
  for (std::uint32_t y = 0; y < 698; y += 7) EXPECT_EQ(pixel(plain, 645, y), blue) << y;

  in.title = "Welcome";
  in.subtitle = "Short description";
  auto captioned = compose_manual_master(in).value();
  // Counts the rows holding at least one pure white pixel; the break leaves a row at its first
  // hit, so it counts once. White marks the caption reliably because neither the blue background
  // nor the red shot contains it.
  auto white_rows = [&](std::uint32_t from, std::uint32_t to) {
    std::uint32_t rows = 0;
    for (std::uint32_t y = from; y < to; ++y)
      for (std::uint32_t x = 0; x < 1290; ++x)
        if (pixel(captioned, x, y) == Px{255, 255, 255, 255}) {
          ++rows;
          break;
        }
    return rows;
  };
  EXPECT_GT(white_rows(200, 320), 50u);  // the title
  EXPECT_EQ(white_rows(0, 200), 0u);
  EXPECT_GT(white_rows(350, 410), 25u);  // the subtitle
  EXPECT_EQ(white_rows(420, 698), 0u);
  // Centred: as much background left of the title as right of it.
  std::uint32_t left = 1290, right = 0;
  for (std::uint32_t y = 200; y < 330; ++y)
    for (std::uint32_t x = 0; x < 1290; ++x)
      if (pixel(captioned, x, y) == Px{255, 255, 255, 255})
        left = std::min(left, x), right = std::max(right, x);
  // The last column is 1289, so 1289 − right is the margin right of the title, measured the same
  // way as left.
  EXPECT_NEAR(static_cast<double>(left), 1289.0 - right, 12.0);
}

TEST(ManualComposer, ATitleWiderThanTheCanvasIsCutOnBothSides) {
  ManualFixture f;
  auto in = f.input(solid_image(10, 10, {0, 0, 0, 255}));
  in.background = {255, 255, 255, 255};
  in.title = "An extraordinarily long caption that cannot fit";
  auto canvas = compose_manual_master(in).value();
  // The white background makes the caption black. The shot is black too, but it starts at row 698,
  // so a dark pixel in rows 200 to 329 can only come from the title.
  auto dark_at = [&](std::uint32_t x) {
    for (std::uint32_t y = 200; y < 330; ++y)
      if (canvas.at(x, y)[0] < 100) return true;
    return false;
  };
  // One column may fall into the gap between two letters, so three are tried near each edge and a
  // single dark hit is enough.
  EXPECT_TRUE(dark_at(2) || dark_at(5) || dark_at(8));
  EXPECT_TRUE(dark_at(1287) || dark_at(1284) || dark_at(1281));
}

TEST(ManualComposer, DesktopLayoutFitsTheShotInItsBox) {
  ManualFixture f;
  const Px red{255, 0, 0, 255}, blue{59, 130, 246, 255};
  // The shot keeps its ratio inside a box 2160 wide and 1120 high whose top is row 360. Here the
  // height is the limit: 1120 · 1.6 = 1792 columns, and (2560 − 1792) / 2 = 384.
  auto wide = compose_manual_master(f.input(solid_image(1280, 800, red), true)).value();
  EXPECT_EQ(wide.width, 2560u);
  EXPECT_EQ(wide.height, 1600u);
  // 1792 × 1120 at (384, 360).
  EXPECT_EQ(pixel(wide, 384, 360), red);
  EXPECT_EQ(pixel(wide, 384 + 1791, 360 + 1119), red);
  EXPECT_EQ(pixel(wide, 383, 400), blue);
  EXPECT_EQ(pixel(wide, 384 + 1792, 400), blue);
  // 2160 × 607 at (200, 616).
  auto panorama = compose_manual_master(f.input(solid_image(3840, 1080, red), true)).value();
  // Now the width is the limit: 2160 · 1080 / 3840 = 607.5, cut to 607. The spare rows are split,
  // 360 + (1120 − 607) / 2 = 616 with the half dropped.
  EXPECT_EQ(pixel(panorama, 200, 616), red);
  EXPECT_EQ(pixel(panorama, 200 + 2159, 616 + 606), red);
  EXPECT_EQ(pixel(panorama, 1000, 615), blue);
  EXPECT_EQ(pixel(panorama, 1000, 616 + 607), blue);
}

TEST(ManualComposer, ErrorsNameTheImage) {
  ManualFixture f;
  auto in = f.input(solid_image(10, 10, {0, 0, 0, 255}));
  in.source = f.folder.path() / "missing.png";
  auto missing = compose_manual_screenshot(in);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Failed to read image 3: "))
      << missing.error().message;

  bq::testing::write_file(f.folder.path() / "notes.png", "just text");
  in.source = f.folder.path() / "notes.png";
  auto text = compose_manual_screenshot(in);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message.starts_with("Failed to decode image 3: "))
      << text.error().message;

  in = f.input(solid_image(10, 10, {0, 0, 0, 255}));
  // A language that would climb out of its folder when used as a path part makes the composition
  // fail; the message shows it in brackets.
  in.language = "../x";
  auto unsafe = compose_manual_screenshot(in);
  ASSERT_FALSE(unsafe);
  EXPECT_TRUE(unsafe.error().message.starts_with("Resize failed for [../x] screen 3: "))
      << unsafe.error().message;
}

// A 200 × 300 frame: dark background, a grey screen at (40, 50) of 120 × 200.
images::RgbaImage device_frame() {
  auto frame = solid_image(200, 300, {20, 20, 30, 255});
  for (std::uint32_t y = 50; y < 250; ++y)
    for (std::uint32_t x = 40; x < 160; ++x)
      std::copy_n(Px{128, 128, 128, 255}.data(), 4, frame.at(x, y));
  return frame;
}

TEST(FindGreyScreen, FramesAndTheirRectangles) {
  EXPECT_EQ(find_grey_screen(solid_image(1290, 2796, {128, 128, 128, 255})),
            (ScreenRect{0, 0, 1288, 2794}));
  EXPECT_EQ(find_grey_screen(solid_image(300, 300, {10, 200, 10, 255})), std::nullopt);
  // The grey covers columns 40 to 159 and rows 50 to 249, yet the sizes are 118 and 198: the
  // distances to the last even column, 158, and the last even row, 248.
  EXPECT_EQ(find_grey_screen(device_frame()), (ScreenRect{40, 50, 118, 198}));

  // Too thin (50 wide) or too small a share of the frame: none.
  auto thin = solid_image(400, 400, {0, 0, 0, 255});
  for (std::uint32_t y = 10; y < 390; ++y)
    for (std::uint32_t x = 100; x < 151; ++x)
      std::copy_n(Px{128, 128, 128, 255}.data(), 4, thin.at(x, y));
  EXPECT_EQ(find_grey_screen(thin), std::nullopt);
  auto small = solid_image(400, 400, {0, 0, 0, 255});
  for (std::uint32_t y = 100; y < 180; ++y)
    for (std::uint32_t x = 100; x < 180; ++x)
      std::copy_n(Px{128, 128, 128, 255}.data(), 4, small.at(x, y));
  // 80 × 80 = 6400 of 160000 pixels is 4 % of the frame, so the share is too small although the
  // square is wider than the strip above.
  EXPECT_EQ(find_grey_screen(small), std::nullopt);

  // Grey specks in the background widen the coarse box; the edges move back in.
  auto specks = device_frame();
  std::copy_n(Px{130, 130, 130, 255}.data(), 4, specks.at(30, 40));
  std::copy_n(Px{130, 130, 130, 255}.data(), 4, specks.at(170, 260));
  // 159 − 40 = 119 and 249 − 50 = 199: edges that had to move in past the specks rest on the
  // outermost grey pixels, one further than for the clean frame.
  EXPECT_EQ(find_grey_screen(specks), (ScreenRect{40, 50, 119, 199}));

  // The grey test's bounds: r+g+b from 273 up to 509, channels within 30.
  const std::pair<Px, bool> greys[] = {{{91, 91, 91, 0}, true},      {{90, 91, 91, 255}, false},
                                       {{169, 170, 170, 255}, true}, {{170, 170, 170, 255}, false},
                                       {{100, 129, 100, 255}, true}, {{100, 130, 100, 255}, false}};
  // The sums 273 and 509 pass while 272 and 510 fail, and a spread of 29 passes while 30 fails.
  // The first row has alpha 0, so alpha plays no part.
  for (const auto& [p, grey] : greys)
    EXPECT_EQ(is_grey(p.data()), grey) << int(p[0]) << "," << int(p[1]);
}

TEST(PlaceInScreen, TheScreenshotFillsTheScreenAndTheNotchStaysOnTop) {
  auto frame = device_frame();
  for (std::uint32_t y = 50; y < 60; ++y)
    for (std::uint32_t x = 90; x < 110; ++x)
      std::copy_n(Px{5, 5, 5, 255}.data(), 4, frame.at(x, y));
  // The search has to come before the placement, which overwrites in this same frame the grey
  // pixels the search looks for.
  auto screen = find_grey_screen(frame).value();
  ASSERT_TRUE(place_in_screen(frame, solid_image(30, 60, {0, 200, 0, 255}), screen));
  // The notch lies inside the rectangle, but 5, 5, 5 fails the grey test, and only grey pixels
  // take the shot's colour.
  EXPECT_EQ(pixel(frame, 100, 55), (Px{5, 5, 5, 255}));     // the notch
  EXPECT_EQ(pixel(frame, 60, 100), (Px{0, 200, 0, 255}));   // the screen
  EXPECT_EQ(pixel(frame, 20, 100), (Px{20, 20, 30, 255}));  // the background
}

TEST(AiComposer, ExportsTheFramedShotOrSaysWhatFailed) {
  TempFolder folder;
  AiInput in;
  // The frame is grey throughout, so its screen covers nearly the whole picture and the middle
  // pixel checked below has to come from the shot.
  in.frame_bytes = bq::testing::png_bytes(solid_image(1290, 2796, {128, 128, 128, 255}));
  in.screenshot = solid_image(100, 200, {250, 0, 0, 255});
  in.image_number = 2;
  in.language = "fr-FR";
  in.play_code = "fr-FR";
  in.plan = make_export_plan(folder.path(), ProjectState{});
  // One iOS target is on and the Android list is empty, which is why exactly one file comes back.
  in.plan.ios_targets = {false, true};
  in.plan.android_targets = {};
  auto composed = compose_ai_screenshot(in).value();
  ASSERT_EQ(composed.shots.size(), 1u);
  EXPECT_EQ(composed.shots[0].label, "iOS iPhone 6.7\" Display [fr-FR] #2");
  auto out = bq::testing::read_png(composed.shots[0].path);
  EXPECT_EQ(pixel(out, 600, 1400)[0], 250);
  EXPECT_TRUE(composed.preview.has_value());

  // A frame with no grey screen at all would hide the shot under the frame.
  in.frame_bytes = bq::testing::png_bytes(solid_image(1290, 2796, {30, 160, 90, 255}));
  in.image_count = 3;
  auto screenless = compose_ai_screenshot(in);
  ASSERT_FALSE(screenless);
  EXPECT_EQ(screenless.error().message, "[fr-FR] frame 2 of 3 has no screen area");

  in.frame_bytes = "<html>502 Bad Gateway</html>";
  auto page = compose_ai_screenshot(in);
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().message.starts_with("[fr-FR] Failed to decode frame 2: "))
      << page.error().message;
}

}  // namespace
}  // namespace bq::screenshots
