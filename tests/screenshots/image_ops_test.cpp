#include "images/image_ops.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "screenshots/image_fixture.hpp"
#include "support/temp_folder.hpp"

namespace bq::screenshots {
namespace {

namespace fs = std::filesystem;
using bq::testing::pixel;
using bq::testing::png_bytes;
using bq::testing::TempFolder;
using ::testing::HasSubstr;

// An app-like shot with fine detail: bands, hard edges and noise.
images::RgbaImage detailed_shot(std::uint32_t width, std::uint32_t height) {
  images::RgbaImage image(width, height);
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      auto* p = image.at(x, y);
      bool text = (y / 3) % 3 == 1 && (x / 2) % 4 != 0;
      p[0] = text ? 20 : static_cast<std::uint8_t>(state >> 24);
      p[1] = text ? 30 : static_cast<std::uint8_t>(x * 255 / width);
      p[2] = text ? 40 : static_cast<std::uint8_t>((state >> 16) & 0xFF);
      p[3] = 255;
    }
  return image;
}

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
         (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) |
         std::uint32_t(std::uint8_t(bytes[at + 3]));
}

std::uint32_t crc32(const std::string& bytes, std::size_t from, std::size_t to) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<std::uint8_t>(bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
}

// Where the first chunk of `type` starts (its length field), or npos.
std::size_t chunk_at(const std::string& png, std::string_view type) {
  for (std::size_t at = 8; at + 8 <= png.size();) {
    if (png.compare(at + 4, 4, type) == 0) return at;
    at += 12 + be32(png, at);
  }
  return std::string::npos;
}

TEST(DecodeImage, BrokenFilesFailWithTheDecodersReason) {
  auto good = png_bytes(detailed_shot(64, 48));
  ASSERT_TRUE(images::decode_image(good));

  auto idat = chunk_at(good, "IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::uint32_t length = be32(good, idat);

  // Half of the file: the pixel data stops in the middle.
  std::string truncated = good.substr(0, idat + 8 + length / 2);
  // The zlib stream scrambled in its middle, the chunk's checksum made right
  // again, so only the inflater can notice.
  std::string scrambled = good;
  for (std::size_t i = idat + 8 + length / 3; i < idat + 8 + length / 3 + 40; ++i)
    scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
  put32(scrambled, idat + 8 + length, crc32(scrambled, idat + 4, idat + 8 + length));
  // The header and the end, with no pixel data between them.
  std::string header_only =
      good.substr(0, chunk_at(good, "IHDR") + 25) + good.substr(good.size() - 12);
  // A JPEG cut off in its scan.
  auto jpeg = bq::testing::read_file(fs::path(BQ_FIXTURES_DIR) / "images/rotated-right.jpg");
  ASSERT_FALSE(jpeg.empty());
  std::string short_jpeg = jpeg.substr(0, jpeg.size() - 40);

  const std::pair<const char*, std::string> cases[] = {{"truncated PNG", truncated},
                                                       {"broken zlib stream", scrambled},
                                                       {"header without data", header_only},
                                                       {"truncated JPEG", short_jpeg}};
  for (const auto& [name, bytes] : cases) {
    auto decoded = images::decode_image(bytes);
    EXPECT_FALSE(decoded) << name << " decoded as " << decoded->width << "×" << decoded->height;
    if (!decoded) {
      EXPECT_FALSE(decoded.error().message.empty()) << name;
    }
    TempFolder folder;
    bq::testing::write_file(folder / "broken", bytes);
    auto from_file = images::decode_image_file(folder / "broken");
    EXPECT_FALSE(from_file) << name << " decoded from a file";
  }
}

TEST(DecodeImage, TheExifOrientationIsApplied) {
  // Stored 40 × 10, red on the left, blue on the right, tagged "right-top":
  // upright it is 10 × 40 with red at the top.
  auto file = fs::path(BQ_FIXTURES_DIR) / "images/rotated-right.jpg";
  auto from_bytes = images::decode_image(bq::testing::read_file(file));
  auto from_file = images::decode_image_file(file);
  for (const auto* decoded : {&from_bytes, &from_file}) {
    ASSERT_TRUE(*decoded) << decoded->error().message;
    EXPECT_EQ((*decoded)->width, 10u);
    EXPECT_EQ((*decoded)->height, 40u);
    auto top = pixel(**decoded, 5, 2), bottom = pixel(**decoded, 5, 37);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_GT(bottom[2], 200);
    EXPECT_LT(bottom[0], 60);
  }
}

TEST(ResizeLanczos3, TransparentPixelsLendNoColourToTheEdges) {
  // Opaque red beside fully transparent green: no green may show at the edge.
  images::RgbaImage image(40, 12);
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      auto* p = image.at(x, y);
      bool red = x < 20;
      p[0] = red ? 255 : 0, p[1] = red ? 0 : 255, p[2] = 0, p[3] = red ? 255 : 0;
    }
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{17, 5}, {97, 29}, {40, 30}};
  for (auto [w, h] : sizes) {
    auto resized = images::resize_lanczos3(image, w, h);
    ASSERT_TRUE(resized) << resized.error().message;
    ASSERT_EQ(resized->width, w);
    ASSERT_EQ(resized->height, h);
    int worst = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        auto p = pixel(*resized, x, y);
        if (p[3] >= 8) worst = std::max(worst, int(p[1]));
      }
    EXPECT_LT(worst, 16) << w << "×" << h;
    // Far from the edge each side keeps its own value.
    EXPECT_EQ(pixel(*resized, 0, h / 2), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*resized, w - 1, h / 2)[3], 0);
  }
}

// ImageMagick's Lanczos filter is the reference for the kernel: an enlarged shot
// matches its output within one level on average.
TEST(ResizeLanczos3, EnlargementsMatchImageMagicksLanczos) {
  if (std::system("command -v convert-im6.q16 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "convert-im6.q16 is not installed";
  TempFolder folder;
  auto shot = detailed_shot(118, 256);
  bq::testing::write_png(folder / "shot.png", shot);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{132, 287}, {205, 273}, {354, 768}};
  for (auto [w, h] : sizes) {
    auto out = folder / fmt::format("magick-{}x{}.png", w, h);
    auto command = fmt::format(
        "convert-im6.q16 '{}' -filter Lanczos -resize {}x{}! -depth 8 -define png:color-type=6 "
        "'{}'",
        (folder / "shot.png").string(), w, h, out.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto reference = bq::testing::read_png(out);
    auto ours = images::resize_lanczos3(shot, w, h);
    ASSERT_TRUE(ours) << ours.error().message;
    ASSERT_EQ(reference.width, w);
    double sum = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          sum += std::abs(int(ours->at(x, y)[c]) - int(reference.at(x, y)[c]));
    double mean = sum / (3.0 * w * h);
    EXPECT_LE(mean, 1.0) << w << "×" << h;
    RecordProperty(fmt::format("mean_difference_{}x{}", w, h), fmt::format("{:.3f}", mean));
  }
}

}  // namespace
}  // namespace bq::screenshots
