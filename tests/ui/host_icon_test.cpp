/*
 * Pins the drawn window icon, a 64 by 64 image with four bytes a pixel, in two ways. Totals over
 * the whole image catch a change in area, and chosen pixels catch a shift or a recolouring that
 * leaves the totals alone.
 */
#include <gtest/gtest.h>

#include <array>

#include "ui/icon.hpp"

namespace {

using Pixel = std::array<int, 4>;

Pixel at(const std::array<uint8_t, 16384>& image, int x, int y) {
  // Rows follow one another, so x=1, y=2 starts at byte (2*64+1)*4 = 516.
  const uint8_t* p = &image[(y * 64 + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(WindowIcon, HasTheRoundShapeAndTheWhiteMarks) {
  auto image = bq::ui::draw_window_icon();
  int opaque = 0, white = 0, other_alpha = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      Pixel p = at(image, x, y);
      if (p[3] == 255)
        ++opaque;
      else if (p[3] != 0)
        ++other_alpha;
      // White is judged by colour alone, whatever the pixel's alpha.
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++white;
    }
  }
  EXPECT_EQ(opaque, 3228);
  EXPECT_EQ(white, 1009);
  EXPECT_EQ(other_alpha, 0);
}

TEST(WindowIcon, SamplePixels) {
  auto image = bq::ui::draw_window_icon();
  struct Case {
    int x, y;
    Pixel expected;
  };
  const Case cases[] = {
      {0, 0, {0, 120, 212, 0}},  // corner: transparent, colour still written
      {63, 63, {118, 60, 192, 0}},    {32, 0, {30, 105, 207, 255}}, {31, 31, {255, 255, 255, 255}},
      {19, 14, {255, 255, 255, 255}},  // inside the rounded corner of the first mark
      {17, 14, {29, 105, 207, 255}},   // just outside it
      {31, 50, {255, 255, 255, 255}},  // bottom edge of the second mark
      {31, 51, {76, 81, 199, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(at(image, c.x, c.y), c.expected) << c.x << "," << c.y;
}

}  // namespace
