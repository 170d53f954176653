#include "screenshots/caption_text.hpp"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "screenshots/composers.hpp"
#include "screenshots/image_fixture.hpp"
#include "support/shared_libraries.hpp"
#include "support/temp_folder.hpp"

namespace bq::screenshots {
namespace {

using bq::testing::shared_libraries_of;
using bq::testing::solid_image;
using ::testing::HasSubstr;
using ::testing::Not;
using Size = std::pair<std::uint32_t, std::uint32_t>;

// The program starts without the font libraries: only the caption module,
// loaded for the first caption, links them.
TEST(CaptionModule, FontLibrariesAreLoadedOnlyByTheModule) {
  const std::filesystem::path build(BQ_BINARY_DIR);
  auto module = shared_libraries_of(build / "lib/brightquay/brightquay-captions.so");
  for (const char* library : {"libfreetype", "libharfbuzz", "libfontconfig"}) {
    EXPECT_THAT(shared_libraries_of("/proc/self/exe"), Not(HasSubstr(library)));
    EXPECT_THAT(module, HasSubstr(library));
    if (std::filesystem::exists(build / "src/brightquay")) {
      EXPECT_THAT(shared_libraries_of(build / "src/brightquay"), Not(HasSubstr(library)));
    }
  }
}

std::uint64_t fnv(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

struct Ink {
  std::uint32_t min_x = UINT32_MAX, max_x = 0, min_y = UINT32_MAX, max_y = 0;
  std::size_t pixels = 0;
};

Ink dark_ink(const images::RgbaImage& canvas) {
  Ink ink;
  for (std::uint32_t y = 0; y < canvas.height; ++y)
    for (std::uint32_t x = 0; x < canvas.width; ++x)
      if (canvas.at(x, y)[0] < 128) {
        ink.min_x = std::min(ink.min_x, x), ink.max_x = std::max(ink.max_x, x);
        ink.min_y = std::min(ink.min_y, y), ink.max_y = std::max(ink.max_y, y);
        ++ink.pixels;
      }
  return ink;
}

// Sizes and pixels as the embedded font's own layout (advances and pair
// kerning from its tables) has always produced them: Latin captions must not
// move by a pixel when other scripts are shaped.
TEST(CaptionText, LatinKeepsRobotosOwnLayout) {
  struct Case {
    const char* text;
    Size at_120, at_56;
    std::uint64_t drawn;
  };
  const Case cases[] = {
      {"Welcome", {427, 76}, {199, 35}, 0xa9d079c36abaa23full},
      {"AVATAR Wave, café", {930, 77}, {434, 36}, 0xac6c5bcdb2d6d85cull},
      {"Track every order", {811, 77}, {378, 36}, 0xa64915355a576fc9ull},
      {"Ünïcødé — “quotes” ½", {1008, 91}, {470, 42}, 0xe108dd729a8e2519ull},
  };
  auto font = CaptionFont::open().value();
  for (const auto& c : cases) {
    for (const char* language : {"en-US", "ar", "zh-CN"}) {
      EXPECT_EQ(text_size(120, font, c.text, language).value(), c.at_120) << c.text << language;
      EXPECT_EQ(text_size(56, font, c.text, language).value(), c.at_56) << c.text << language;
    }
    auto canvas = solid_image(1400, 200, {255, 255, 255, 255});
    ASSERT_TRUE(draw_text(canvas, {0, 0, 0, 255}, 7, 11, 120, font, c.text, "en-US"));
    EXPECT_EQ(fnv(canvas.pixels), c.drawn) << c.text;
    auto glyphs = caption_glyphs(120, font, c.text, "en-US").value();
    for (const auto& glyph : glyphs) EXPECT_EQ(glyph.font, "") << c.text;
  }
}

TEST(CaptionText, SizesGrowWithTextAndScaleAndKerningApplies) {
  auto font = CaptionFont::open().value();
  EXPECT_EQ(text_size(120, font, "", "en-US").value(), (Size{0, 0}));
  auto [w1, h1] = text_size(120, font, "Welcome", "en-US").value();
  auto [w2, h2] = text_size(60, font, "Welcome", "en-US").value();
  EXPECT_GT(w1, 300u);
  EXPECT_NEAR(w2 * 2.0, w1, 3.0);
  EXPECT_GT(h1, 60u);
  EXPECT_LT(h1, 121u);
  // A space has no outline but moves the pen.
  EXPECT_GT(text_size(120, font, "a b", "en-US")->first,
            text_size(120, font, "ab", "en-US")->first);
  EXPECT_GT(text_size(60, font, "Café", "en-US")->first,
            text_size(60, font, "Caf", "en-US")->first);
  // Control characters pasted into a caption draw nothing and fail nothing.
  EXPECT_EQ(text_size(60, font, "Caf\té\n", "en-US").value(),
            text_size(60, font, "Café", "en-US").value());
}

TEST(CaptionText, DrawsInsideItsBoxAndClipsAtTheCanvas) {
  auto font = CaptionFont::open().value();
  for (const char* text : {"Hello", "مرحبا", "नमस्ते", "你好世界"}) {
    auto canvas = solid_image(400, 200, {255, 255, 255, 255});
    auto [width, height] = text_size(60, font, text, "en-US").value();
    ASSERT_TRUE(draw_text(canvas, {0, 0, 0, 255}, 20, 30, 60, font, text, "en-US"));
    auto ink = dark_ink(canvas);
    ASSERT_GT(ink.pixels, 100u) << text;
    EXPECT_GE(ink.min_x, 19u) << text;
    EXPECT_LE(ink.max_x, 20u + width + 1) << text;
    EXPECT_GE(ink.min_y, 10u) << text;  // a few scripts reach above Roboto's ascent
    EXPECT_LE(ink.max_y, 30u + 80u) << text;
    EXPECT_GT(height, 20u) << text;

    // Far off the canvas on every side: nothing drawn, nothing broken.
    auto clean = solid_image(50, 50, {255, 255, 255, 255});
    ASSERT_TRUE(draw_text(clean, {0, 0, 0, 255}, -2000, 10, 60, font, text, "en-US"));
    ASSERT_TRUE(draw_text(clean, {0, 0, 0, 255}, 10, 5000, 60, font, text, "en-US"));
    EXPECT_EQ(clean.pixels, solid_image(50, 50, {255, 255, 255, 255}).pixels) << text;
  }
}

// Scripts Roboto has no glyphs for come from the machine's fonts, shaped: no
// glyph is the missing-glyph glyph, Arabic letters take their joined forms and
// Devanagari clusters become conjuncts.
TEST(CaptionText, OtherScriptsAreShapedInSystemFonts) {
  auto font = CaptionFont::open().value();
  struct Case {
    const char* language;
    const char* text;
  };
  for (const auto& [language, text] :
       {Case{"ar", "تتبع كل طلب"}, Case{"hi-IN", "हर ऑर्डर ट्रैक करें"},
        Case{"ur", "ہر آرڈر کو ٹریک کریں"}, Case{"zh-CN", "跟踪每一个订单"},
        Case{"zh-Hans", "跟踪每一个订单"}}) {
    auto glyphs = caption_glyphs(120, font, text, language).value();
    ASSERT_FALSE(glyphs.empty()) << language;
    for (const auto& glyph : glyphs) EXPECT_NE(glyph.glyph, 0u) << language;
    EXPECT_TRUE(std::any_of(glyphs.begin(), glyphs.end(), [](const auto& g) {
      return !g.font.empty();
    })) << language;
  }

  auto glyph_ids = [&](const char* text, const char* language) {
    std::vector<std::uint32_t> ids;
    auto glyphs = caption_glyphs(120, font, text, language).value();
    for (const auto& glyph : glyphs) ids.push_back(glyph.glyph);
    return ids;
  };
  // Beh alone and beh at the start of a word are different glyphs.
  auto alone = glyph_ids("ب", "ar");
  auto joined = glyph_ids("بب", "ar");
  ASSERT_EQ(alone.size(), 1u);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_NE(joined[0], alone[0]);
  EXPECT_NE(joined[1], alone[0]);
  // Ka, virama, ssa: one conjunct.
  EXPECT_EQ(glyph_ids("क्ष", "hi-IN").size(), 1u);
  // The same Han characters follow the language's regional font.
  auto simplified = caption_glyphs(120, font, "骨", "zh-CN").value();
  auto traditional = caption_glyphs(120, font, "骨", "zh-TW").value();
  ASSERT_EQ(simplified.size(), 1u);
  ASSERT_EQ(traditional.size(), 1u);
  EXPECT_NE(simplified[0].glyph, traditional[0].glyph);
}

TEST(CaptionText, RightToLeftTextRunsFromTheRight) {
  auto font = CaptionFont::open().value();
  // The x of the glyphs of the characters from `first` to `last` (bytes).
  auto xs = [](const std::vector<CaptionGlyph>& glyphs, std::size_t first, std::size_t last) {
    std::vector<float> out;
    for (const auto& glyph : glyphs)
      if (glyph.text_at >= first && glyph.text_at <= last) out.push_back(glyph.x);
    return out;
  };
  // "مرحبا" is 10 bytes; its first letter is drawn last from the left.
  for (const char* language : {"ar", "en-US"}) {
    auto word = caption_glyphs(120, font, "مرحبا", language).value();
    auto first = xs(word, 0, 1);
    ASSERT_EQ(first.size(), 1u);
    for (const auto& glyph : word) EXPECT_LE(glyph.x, first[0]) << language;
  }
  // A Latin name inside an Arabic line keeps its own order and sits to the
  // left of the Arabic word before it; in an English line the Arabic word
  // after the name is on its right.
  auto arabic_line = caption_glyphs(120, font, "مرحبا Shop", "ar").value();
  auto latin = xs(arabic_line, 11, 14);
  auto arabic = xs(arabic_line, 0, 9);
  ASSERT_EQ(latin.size(), 4u);
  EXPECT_TRUE(std::is_sorted(latin.begin(), latin.end()));
  EXPECT_LT(*std::max_element(latin.begin(), latin.end()),
            *std::min_element(arabic.begin(), arabic.end()));
  auto english_line = caption_glyphs(120, font, "Shop مرحبا", "en-US").value();
  auto name = xs(english_line, 0, 3);
  auto greeting = xs(english_line, 5, 14);
  ASSERT_EQ(name.size(), 4u);
  ASSERT_FALSE(greeting.empty());
  EXPECT_LT(*std::max_element(name.begin(), name.end()),
            *std::min_element(greeting.begin(), greeting.end()));
}

// A character no font on the machine has fails the caption, naming the
// language and the character, and nothing is drawn; the composition says
// which image it was.
TEST(CaptionText, ACharacterNoFontHasFailsInsteadOfABox) {
  auto font = CaptionFont::open().value();
  const char* text = "Hello \u0378 world";  // U+0378 is unassigned
  auto size = text_size(120, font, text, "hi-IN");
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message,
            "No font on this machine has a glyph for \"\u0378\" (U+0378) in the hi-IN caption");
  auto canvas = solid_image(300, 100, {255, 255, 255, 255});
  EXPECT_FALSE(draw_text(canvas, {0, 0, 0, 255}, 0, 0, 60, font, text, "hi-IN"));
  EXPECT_EQ(canvas.pixels, solid_image(300, 100, {255, 255, 255, 255}).pixels);

  bq::testing::TempFolder folder;
  ManualInput in;
  in.source = folder.path() / "raw.png";
  bq::testing::write_png(in.source, solid_image(10, 10, {0, 0, 0, 255}));
  in.image_number = 2;
  in.background = {255, 255, 255, 255};
  in.language = "ar";
  in.play_code = "ar";
  in.plan = make_export_plan(folder.path(), ProjectState{});
  in.subtitle = "مرحبا \u0378";
  auto composed = compose_manual_master(in);
  ASSERT_FALSE(composed);
  EXPECT_EQ(composed.error().message,
            "Failed to draw the caption of image 2: No font on this machine has a glyph for "
            "\"\u0378\" (U+0378) in the ar caption");
}

}  // namespace
}  // namespace bq::screenshots
