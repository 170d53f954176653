#pragma once
// The pixel work that needs the image library: decoding, Lanczos3 resizing and
// PNG encoding. libvips is called only behind these functions, from the image
// module (image_module.hpp), loaded when the first image is made; enlarging is
// our own Lanczos3 pass (resample.hpp). Images cross
// this boundary as plain 8-bit buffers; everything else about pixels is our own
// code. When the module cannot be loaded, every call fails with that message.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bq::images {

// Straight (not premultiplied) alpha, rows top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4

  RgbaImage() = default;
  RgbaImage(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {}
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 3
};

// Larger decoded images are refused before their pixels are read.
inline constexpr std::uint64_t max_image_pixels = 100'000'000;

// PNG, JPEG, WebP, GIF ... told apart by their first bytes, as 8-bit RGBA,
// turned upright as an EXIF orientation says. The first error of the decoder
// (a file cut short, a broken zlib stream, a header without data) fails it
// with the decoder's message.
[[nodiscard]] Result<RgbaImage> decode_image(std::string_view bytes);
// The same from a file (its header checked first, then read whole); the errors
// name the file, and a refused size reads "the image is W × H pixels, larger than 100 megapixels".
[[nodiscard]] Result<RgbaImage> decode_image_file(const std::filesystem::path& file);

// Exactly width × height with the Lanczos3 filter; the aspect ratio is not kept.
// Alpha is premultiplied while the pixels are mixed, so fully transparent
// pixels lend no colour to their neighbours.
[[nodiscard]] Result<RgbaImage> resize_lanczos3(const RgbaImage& image, std::uint32_t width,
                                                std::uint32_t height);
// Only the part `window` of that resized image, which is all that is computed.
struct ResizeWindow {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
[[nodiscard]] Result<RgbaImage> resize_lanczos3(const RgbaImage& image, std::uint32_t width,
                                                std::uint32_t height, const ResizeWindow& window);

// Into memory. Fast means light compression: for a master image that is decoded
// again at once.
enum class PngEffort { fast, store };
[[nodiscard]] Result<std::string> encode_png(const RgbaImage& image, PngEffort effort);
[[nodiscard]] Result<std::string> encode_png(const RgbImage& image, PngEffort effort);

// The zlib level of the files sent to the stores: the sum of the time to write
// a run and the time to upload it at 20 Mbit/s is smallest here (measured by
// bench/screenshot_export_bench).
inline constexpr int store_png_level = 4;

// Writes the PNG at `file` itself; callers that replace a file write a
// temporary one and rename it. The error is the encoder's or the system's.
[[nodiscard]] Result<void> write_png(const RgbaImage& image, const std::filesystem::path& file,
                                     int level = store_png_level);
[[nodiscard]] Result<void> write_png(const RgbImage& image, const std::filesystem::path& file,
                                     int level = store_png_level);

}  // namespace bq::images
