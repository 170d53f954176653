/*
 * Resizes in two passes, first across and then down. For each axis a table of weights is worked
 * out up front, covering only the window's columns or rows. Output rows are then built top to
 * bottom, each asking for the input rows it mixes; these are filtered across on demand and held in
 * a small ring of float rows. Rounding to bytes happens once, at the very end.
 */
#include "images/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace bq::images::detail {

namespace {

constexpr double lobes = 3.0;

double sinc(double x) {
  // The limit at zero, where the formula would divide 0 by 0.
  if (x == 0.0) return 1.0;
  double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) {
  x = std::abs(x);
  // Cut off at three lobes. Between distances 1 and 2 the value is negative, which is why mixed
  // pixels can leave the 0–255 range.
  return x < lobes ? sinc(x) * sinc(x / lobes) : 0.0;
}

// For each output index in [from, from + count): the first input index and the
// normalised weights of the inputs it mixes.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;  // into weights
  std::vector<float> weights;
  std::uint32_t widest = 0;
};

Taps taps_for(std::uint32_t in, std::uint32_t out, std::uint32_t from, std::uint32_t count) {
  Taps taps;
  double scale = static_cast<double>(out) / in;
  // Shrinking 100 to 50 gives scale 0.5, blur 2 and support 6, so about 12 inputs are mixed;
  // enlarging keeps blur 1 and support 3, at most 6 inputs.
  double blur = std::max(1.0, 1.0 / scale);
  double support = lobes * blur;
  for (std::uint32_t o = from; o < from + count; ++o) {
    // Pixel centres sit at half positions. Enlarging 10 to 20, output 9 has its centre at 4.75, so
    // start is 2 and stop is 8: inputs 2 to 7.
    double centre = (o + 0.5) / scale;
    auto start = static_cast<std::int64_t>(std::max(centre - support + 0.5, 0.0));
    auto stop =
        static_cast<std::int64_t>(std::min(centre + support + 0.5, static_cast<double>(in)));
    // Leaves at least one input, inside the image, so no output pixel is without a source.
    if (stop <= start) stop = std::min<std::int64_t>(start + 1, in), start = stop - 1;
    std::vector<double> w;
    double sum = 0;
    for (std::int64_t j = start; j < stop; ++j) {
      double v = lanczos3((static_cast<double>(j) - centre + 0.5) / blur);
      w.push_back(v);
      sum += v;
    }
    if (sum == 0.0) sum = 1.0;
    taps.first.push_back(static_cast<std::uint32_t>(start));
    taps.count.push_back(static_cast<std::uint32_t>(w.size()));
    // Taken before the weights are appended, so it points at this output's first weight.
    taps.offset.push_back(taps.weights.size());
    // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value even where
    // the image edge cuts the kernel short.
    for (double v : w) taps.weights.push_back(static_cast<float>(v / sum));
    taps.widest = std::max(taps.widest, static_cast<std::uint32_t>(w.size()));
  }
  return taps;
}

std::uint8_t to_byte(float v) {
  // Clamped before the cast, as converting an out-of-range float is undefined: 260 becomes 255, -3
  // becomes 0.
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

RgbaImage resample_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                            const ResizeWindow& window) {
  auto columns = taps_for(image.width, width, window.x, window.width);
  auto rows = taps_for(image.height, height, window.y, window.height);

  // Rows filtered across (premultiplied, window width × 4), kept only while the
  // rows of the current output row need them.
  const std::size_t row_floats = static_cast<std::size_t>(window.width) * 4;
  // The inputs of one output row are consecutive and at most this many, so they never share a
  // slot. With 6 slots, rows 2 to 7 fill 2, 3, 4, 5, 0, 1, and row 8 then replaces row 2.
  const std::uint32_t kept = std::max<std::uint32_t>(rows.widest, 1);
  std::vector<float> cache(row_floats * kept);
  // -1 matches no row number, so each slot starts out empty.
  std::vector<std::int64_t> held(kept, -1);
  std::vector<float> premultiplied(static_cast<std::size_t>(image.width) * 4);
  auto filtered_row = [&](std::uint32_t y) -> const float* {
    float* row = cache.data() + (y % kept) * row_floats;
    if (held[y % kept] == y) return row;
    const std::uint8_t* in = image.at(0, y);
    for (std::uint32_t x = 0; x < image.width; ++x, in += 4) {
      float a = in[3] / 255.0f;
      premultiplied[x * 4 + 0] = in[0] * a;
      premultiplied[x * 4 + 1] = in[1] * a;
      premultiplied[x * 4 + 2] = in[2] * a;
      // Alpha keeps its 0–255 scale, while the colours are scaled by alpha / 255.
      premultiplied[x * 4 + 3] = in[3];
    }
    for (std::uint32_t o = 0; o < window.width; ++o) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = columns.weights.data() + columns.offset[o];
      const float* src = premultiplied.data() + static_cast<std::size_t>(columns.first[o]) * 4;
      for (std::uint32_t k = 0; k < columns.count[o]; ++k, src += 4)
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * src[c];
      std::copy_n(acc, 4, row + static_cast<std::size_t>(o) * 4);
    }
    held[y % kept] = y;
    return row;
  };

  RgbaImage out(window.width, window.height);
  std::vector<float> acc(row_floats);
  for (std::uint32_t o = 0; o < window.height; ++o) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = rows.weights.data() + rows.offset[o];
    for (std::uint32_t k = 0; k < rows.count[o]; ++k) {
      const float* src = filtered_row(rows.first[o] + k);
      float weight = w[k];
      for (std::size_t i = 0; i < row_floats; ++i) acc[i] += weight * src[i];
    }
    std::uint8_t* dst = out.at(0, o);
    for (std::uint32_t x = 0; x < window.width; ++x, dst += 4) {
      const float* p = acc.data() + static_cast<std::size_t>(x) * 4;
      std::uint8_t alpha = to_byte(p[3]);
      // Alpha below 0.5, or negative from the kernel's lobes, ends here, which keeps the division
      // below away from zero.
      if (alpha == 0) {
        dst[0] = dst[1] = dst[2] = dst[3] = 0;
        continue;
      }
      // Uses the unrounded alpha, the one mixed with the same weights as the colours, so rounding
      // does not shift the colour of faint pixels.
      float unmultiply = 1.0f / (p[3] / 255.0f);
      for (int c = 0; c < 3; ++c) dst[c] = to_byte(p[c] * unmultiply);
      dst[3] = alpha;
    }
  }
  return out;
}

}  // namespace bq::images::detail
