/*
 * Computes the window icon pixel by pixel: a diagonal gradient, two overlapping white rounded
 * rectangles over it, and a round alpha mask.
 */
#include "ui/icon.hpp"

#include <algorithm>

namespace bq::ui {

namespace {

struct Box {
  double x0, x1, y0, y1;
};

// Within 3.2 of the rectangle: a rectangle with rounded corners.
bool inside(const Box& box, int x, int y) {
  // Each distance is 0 between the edges. For kFirst, (17, 20) gives 2.84 and 0, inside; (17, 14)
  // gives 2.84 and 2.64, whose squares sum to about 15, outside.
  double dx = std::max({box.x0 - x, 0.0, x - box.x1});
  double dy = std::max({box.y0 - y, 0.0, y - box.y1});
  return dx * dx + dy * dy <= 10.24;
}

uint8_t channel(double value) {
  return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}

}  // namespace

std::array<uint8_t, kIconSize * kIconSize * 4> draw_window_icon() {
  constexpr Box kFirst{19.84, 33.92, 16.64, 40.96};
  constexpr Box kSecond{30.08, 44.16, 23.04, 47.36};
  std::array<uint8_t, kIconSize * kIconSize * 4> image{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      double t = (x + y) / 128.0;
      uint8_t red = channel(120 * t), green = channel(120 - 60 * t), blue = channel(212 - 20 * t);
      if (inside(kFirst, x, y) || inside(kSecond, x, y)) red = green = blue = 255;
      // The centre lies between pixels 31 and 32, and 1024 is 32 squared: (0, 31) gives 992.5,
      // opaque; (0, 0) gives 1984.5, transparent.
      double cx = x - 31.5, cy = y - 31.5;
      uint8_t alpha = cx * cx + cy * cy <= 1024 ? 255 : 0;
      uint8_t* pixel = &image[(y * kIconSize + x) * 4];
      pixel[0] = red;
      pixel[1] = green;
      pixel[2] = blue;
      pixel[3] = alpha;
    }
  }
  return image;
}

}  // namespace bq::ui
