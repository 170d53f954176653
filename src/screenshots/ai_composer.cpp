/*
 * Puts a screenshot into the grey screen area of a decoded frame image and hands the result on for
 * export. The grey rectangle is found first, the screenshot is resized to it and laid over it, and
 * frame pixels inside it that are not grey are put back on top. One grey test serves both the
 * search and the putting back, so a change to its limits moves both.
 */
#include <fmt/format.h>

#include <cstdlib>

#include "screenshots/composers.hpp"

namespace bq::screenshots {

namespace {

struct Kept {
  std::uint32_t x, y;
  std::array<std::uint8_t, 4> value;
};

}  // namespace

// Grey means a channel sum from 273 to 509 and less than 30 between the channels; alpha is not
// looked at. (128, 128, 128) sums to 384 and passes, (200, 200, 200) sums to 600 and fails, (120,
// 120, 150) fails on its spread of 30.
bool is_grey(const std::uint8_t* pixel) {
  int r = pixel[0], g = pixel[1], b = pixel[2];
  int sum = r + g + b;
  int spread = std::max({std::abs(r - g), std::abs(r - b), std::abs(g - b)});
  return sum >= 273 && sum < 510 && spread < 30;
}

// A coarse pass boxes in the grey samples, then each edge moves inwards to the first row or column
// that is at least 70% grey. Stray grey specks outside the screen therefore do not widen the
// result.
std::optional<ScreenRect> find_grey_screen(const images::RgbaImage& frame) {
  const std::uint32_t w = frame.width, h = frame.height;
  bool any = false;
  std::uint32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (std::uint32_t y = 0; y < h; y += 2)
    for (std::uint32_t x = 0; x < w; x += 2) {
      if (!is_grey(frame.at(x, y))) continue;
      if (!any) {
        min_x = max_x = x;
        min_y = max_y = y;
        any = true;
      }
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  if (!any || max_x <= min_x || max_y <= min_y) return std::nullopt;

  auto row_share = [&](std::uint32_t y) {
    std::uint32_t grey = 0;
    for (std::uint32_t x = min_x; x <= max_x; x += 2) grey += is_grey(frame.at(x, y));
    // The divisor is the number of samples: from 10 to 20 in steps of 2 there are six, and 10 / 2
    // + 1 = 6.
    return static_cast<double>(grey) / ((max_x - min_x) / 2 + 1);
  };
  // The coarse edge stands when no row reaches the share.
  std::uint32_t top = min_y;
  for (std::uint32_t y = min_y; y <= max_y; ++y)
    if (row_share(y) >= 0.7) {
      top = y;
      break;
    }
  std::uint32_t bottom = max_y;
  // A signed 64-bit counter can step below zero when top is 0; an unsigned one would wrap and
  // never end the loop.
  for (std::int64_t y = max_y; y >= top; --y)
    if (row_share(static_cast<std::uint32_t>(y)) >= 0.7) {
      bottom = static_cast<std::uint32_t>(y);
      break;
    }
  // Columns are judged between the narrowed top and bottom, so the rows have to be settled first.
  auto column_share = [&](std::uint32_t x) {
    std::uint32_t grey = 0;
    for (std::uint32_t y = top; y <= bottom; y += 2) grey += is_grey(frame.at(x, y));
    return static_cast<double>(grey) / ((bottom - top) / 2 + 1);
  };
  std::uint32_t left = min_x;
  for (std::uint32_t x = min_x; x <= max_x; ++x)
    if (column_share(x) >= 0.7) {
      left = x;
      break;
    }
  std::uint32_t right = max_x;
  for (std::int64_t x = max_x; x >= left; --x)
    if (column_share(static_cast<std::uint32_t>(x)) >= 0.7) {
      right = static_cast<std::uint32_t>(x);
      break;
    }
  std::uint32_t width = right > left ? right - left : 0;
  std::uint32_t height = bottom > top ? bottom - top : 0;
  auto area = static_cast<std::uint64_t>(width) * height;
  // In a 1000 by 2000 frame the area must exceed 100000: 300 by 400 passes, 200 by 400 does not.
  if (width >= 51 && height >= 51 && area > static_cast<std::uint64_t>(w) * h / 20)
    return ScreenRect{left, top, width, height};
  return std::nullopt;
}

Result<void> place_in_screen(images::RgbaImage& frame, const images::RgbaImage& screenshot,
                             ScreenRect screen) {
  auto resized = images::resize_lanczos3(screenshot, screen.width, screen.height);
  if (!resized) return std::unexpected(resized.error());
  // The frame's own shapes inside the screen (a notch, rounded corners) stay on top.
  std::vector<Kept> kept;
  // Added in 64 bits, so a large offset plus width cannot wrap before it is cut to the frame.
  std::uint32_t end_x =
      std::min<std::uint64_t>(frame.width, std::uint64_t{screen.x} + screen.width);
  std::uint32_t end_y =
      std::min<std::uint64_t>(frame.height, std::uint64_t{screen.y} + screen.height);
  for (std::uint32_t y = screen.y; y < end_y; ++y)
    for (std::uint32_t x = screen.x; x < end_x; ++x) {
      const auto* pixel = frame.at(x, y);
      // Copied before the overlay, which writes over these pixels.
      if (!is_grey(pixel)) kept.push_back({x, y, {pixel[0], pixel[1], pixel[2], pixel[3]}});
    }
  overlay(frame, *resized, screen.x, screen.y);
  for (const auto& k : kept) std::copy_n(k.value.data(), 4, frame.at(k.x, k.y));
  return {};
}

Result<Composed> compose_ai_screenshot(const AiInput& input) {
  auto frame = images::decode_image(input.frame_bytes);
  if (!frame)
    return fail(fmt::format("[{}] Failed to decode frame {}: {}", input.language,
                            input.image_number, frame.error().message));
  auto screen = find_grey_screen(*frame);
  if (!screen)
    return fail(fmt::format("[{}] frame {} of {} has no screen area", input.language,
                            input.image_number, input.image_count));
  if (auto placed = place_in_screen(*frame, input.screenshot, *screen); !placed)
    return fail(fmt::format("[{}] Failed to encode image {}: {}", input.language,
                            input.image_number, placed.error().message));
  auto png = images::encode_png(*frame, images::PngEffort::fast);
  if (!png)
    return fail(fmt::format("[{}] Failed to encode image {}: {}", input.language,
                            input.image_number, png.error().message));
  frame = images::RgbaImage{};  // not held while the sizes are made
  return export_composed(*png, input.language, input.image_number, input.play_code, input.plan);
}

}  // namespace bq::screenshots
