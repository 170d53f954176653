/*
 * Builds the master picture of one manual screenshot: a plain background, two centred captions and
 * the scaled screenshot on top. compose_manual_master() draws the pixels,
 * stage_manual_screenshot() encodes them as PNG and has the store sizes staged, and
 * compose_manual_screenshot() commits these as well. Drawing goes from back to front, since
 * overlay() blends with what the canvas already holds. Failures travel as Result or in the staged
 * value, except a font that does not open, which throws.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "core/atomic_file.hpp"
#include "screenshots/composers.hpp"

namespace bq::screenshots {

namespace {

struct Layout {
  std::uint32_t width, height;
  float title_scale;
  std::int32_t title_y;
  float subtitle_scale;
  std::int32_t subtitle_y;
};

// The screenshot's place is worked out in compose_manual_master() and must stay below these
// captions: its top is at y 698 on a phone, and its area starts at 360 on the desktop.
constexpr Layout phone_layout{1290, 2796, 120, 200, 60, 350};
constexpr Layout desktop_layout{2560, 1600, 110, 90, 56, 230};

Result<void> draw_centred(images::RgbaImage& canvas, Rgba colour, const CaptionFont& font,
                          float scale, std::int32_t y, const std::string& text,
                          const std::string& language) {
  if (text.empty()) return {};
  auto size = text_size(scale, font, text, language);
  if (!size) return std::unexpected(size.error());
  auto width = static_cast<std::int64_t>(size->first);
  // A caption 890 wide on a 1290 canvas starts at 200; one wider than the canvas gets a negative
  // x.
  auto x = static_cast<std::int32_t>((static_cast<std::int64_t>(canvas.width) - width) / 2);
  return draw_text(canvas, colour, x, y, scale, font, text, language);
}

}  // namespace

Rgba caption_colour(Rgba background) {
  // The default blue {59, 130, 246} gives about 123 and gets white text; its lighter partner {117,
  // 167, 248} gives about 162 and gets black, so captions within one run can differ in colour.
  float luminance = 0.2126f * background[0] + 0.7152f * background[1] + 0.0722f * background[2];
  return luminance > 128.0f ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
}

void overlay(images::RgbaImage& canvas, const images::RgbaImage& image, std::int64_t x,
             std::int64_t y) {
  // Clips to what lies on the canvas: with x = -10 the copy starts at image column 10, which lands
  // on canvas column 0.
  std::int64_t from_x = std::max<std::int64_t>(0, -x);
  std::int64_t from_y = std::max<std::int64_t>(0, -y);
  std::int64_t to_x =
      std::min<std::int64_t>(image.width, static_cast<std::int64_t>(canvas.width) - x);
  std::int64_t to_y =
      std::min<std::int64_t>(image.height, static_cast<std::int64_t>(canvas.height) - y);
  for (std::int64_t row = from_y; row < to_y; ++row)
    for (std::int64_t col = from_x; col < to_x; ++col) {
      const auto* src = image.at(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row));
      auto* dst =
          canvas.at(static_cast<std::uint32_t>(col + x), static_cast<std::uint32_t>(row + y));
      if (src[3] == 255) {
        std::copy_n(src, 4, dst);
        continue;
      }
      // Past this point sa is at least 1/255, so out_a cannot be zero in the division.
      if (src[3] == 0) continue;
      float sa = src[3] / 255.0f;
      float da = dst[3] / 255.0f;
      float out_a = sa + da * (1.0f - sa);
      // Channels are not premultiplied, so each side is weighted by its alpha: black at alpha 128
      // over opaque white gives 127.
      for (int c = 0; c < 3; ++c) {
        float v = (src[c] * sa + dst[c] * da * (1.0f - sa)) / out_a;
        dst[c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
      dst[3] = static_cast<std::uint8_t>(std::clamp(std::round(out_a * 255.0f), 0.0f, 255.0f));
    }
}

Result<images::RgbaImage> compose_manual_master(const ManualInput& input) {
  auto font = CaptionFont::open();
  if (!font) throw std::runtime_error(font.error().message);  // the embedded font always parses
  auto bytes = core::read_file(input.source);
  if (!bytes)
    return fail(
        fmt::format("Failed to read image {}: {}", input.image_number, bytes.error().message));
  auto screenshot = images::decode_image(*bytes);
  if (!screenshot)
    return fail(fmt::format("Failed to decode image {}: {}", input.image_number,
                            screenshot.error().message));

  const Layout& layout = input.desktop ? desktop_layout : phone_layout;
  images::RgbaImage canvas(layout.width, layout.height);
  for (std::size_t i = 0; i < canvas.pixels.size(); i += 4)
    std::copy_n(input.background.data(), 4, canvas.pixels.data() + i);

  auto colour = caption_colour(input.background);
  for (auto [text, scale, y] :
       {std::tuple(&input.title, layout.title_scale, layout.title_y),
        std::tuple(&input.subtitle, layout.subtitle_scale, layout.subtitle_y)})
    if (auto drawn = draw_centred(canvas, colour, *font, scale, y, *text, input.language); !drawn)
      return fail(fmt::format("Failed to draw the caption of image {}: {}", input.image_number,
                              drawn.error().message));

  std::uint32_t width, height;
  std::int64_t x, y;
  if (!input.desktop) {
    // The casts drop fractions: 1290 * 0.7 falls just under 903 in double and becomes 902, and 902
    // * 2.16 becomes 1948. The picture lands at x 194, y 698 and is stretched to this shape
    // whatever its own ratio.
    width = static_cast<std::uint32_t>(layout.width * 0.7);
    height = static_cast<std::uint32_t>(width * 2.16);
    x = (layout.width - width) / 2;
    y = static_cast<std::int64_t>(layout.height) - height - 150;
  } else {
    // Fits the screenshot into a 2160 x 1120 area at (200, 360) with its ratio kept: 2880 x 1440
    // scales by 0.75 to 2160 x 1080 and lands at y 380.
    double sx = 2160.0 / screenshot->width;
    double sy = 1120.0 / screenshot->height;
    double scale = std::isnan(sy) ? sx : std::min(sx, sy);
    width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(screenshot->width * scale));
    height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(screenshot->height * scale));
    x = (2160 - static_cast<std::int64_t>(width)) / 2 + 200;
    y = (1120 - static_cast<std::int64_t>(height)) / 2 + 360;
  }
  auto placed = images::resize_lanczos3(*screenshot, width, height);
  if (!placed)
    return fail(
        fmt::format("Failed to decode image {}: {}", input.image_number, placed.error().message));
  overlay(canvas, *placed, x, y);
  return canvas;
}

StagedComposition stage_manual_screenshot(const ManualInput& input) {
  auto failed = [&](Error error) {
    return StagedComposition{input.language, input.image_number, std::move(error), {}};
  };
  auto canvas = compose_manual_master(input);
  if (!canvas) return failed(canvas.error());
  auto png = images::encode_png(*canvas, images::PngEffort::fast);
  if (!png)
    return failed(Error{
        fmt::format("Failed to encode image {}: {}", input.image_number, png.error().message)});
  canvas = images::RgbaImage{};  // not held while the sizes are made
  return stage_composed(*png, input.language, input.image_number, input.play_code, input.plan);
}

Result<Composed> compose_manual_screenshot(const ManualInput& input) {
  return commit_composition(stage_manual_screenshot(input));
}

}  // namespace bq::screenshots
