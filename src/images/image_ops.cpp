// The program's side of the image module: loads brightquay-images.so on the
// first call and forwards every function to it.
#include "images/image_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "images/image_module.hpp"
#include "images/resample.hpp"
#include "platform/modules.hpp"

namespace bq::images {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModuleName = "brightquay-images.so";

// Shared by every call in this file that needs libvips; null at the start.
std::atomic<const ImageModule*> loaded_module = nullptr;

// Callers check the result before they dereference the table, and hand a loading error back
// unchanged.
Result<const ImageModule*> image_module() {
  return platform::load_once(
      loaded_module, [] { return open_image_module(platform::module_places(kModuleName)); });
}

}  // namespace

Result<const ImageModule*> open_image_module(const std::vector<fs::path>& places) {
  return platform::open_module<ImageModule>(places, "bq_image_module", kImageModuleVersion, "image",
                                            kModuleName);
}

// The view's bytes must stay alive for this call only: the module has read every pixel into the
// returned buffer before it returns.
Result<RgbaImage> decode_image(std::string_view bytes) {
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->decode_image(bytes);
}

Result<RgbaImage> decode_image_file(const fs::path& file) {
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->decode_image_file(file);
}

Result<RgbaImage> resize_lanczos3(const RgbaImage& image, std::uint32_t width,
                                  std::uint32_t height) {
  // A window covering the whole target, so the checks and the choice of resampler stay in one
  // place.
  return resize_lanczos3(image, width, height, ResizeWindow{0, 0, width, height});
}

Result<RgbaImage> resize_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                  const ResizeWindow& window) {
  // Must come first: both resamplers divide by the image's width and height.
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0 || window.width == 0 ||
      window.height == 0)
    return fail("cannot resize an empty image");
  // Summed in 64 bits, because x = 4294967295 with width 2 would wrap to 1 in 32 bits and pass.
  if (std::uint64_t{window.x} + window.width > width ||
      std::uint64_t{window.y} + window.height > height)
    return fail("the part asked for lies outside the resized image");
  // The limit applies to the window, not to the full target: a 1000×1000 part of a 20000×20000
  // enlargement is accepted, and so is exactly 10000×10000.
  if (static_cast<std::uint64_t>(window.width) * window.height > max_image_pixels)
    return fail(
        fmt::format("{}×{} pixels is more than 100 megapixels", window.width, window.height));
  // Same size means a plain crop, row by row as the two images differ in row length. No filter
  // runs, so bytes stay exact, even the colour under zero alpha, and the module is not loaded.
  if (width == image.width && height == image.height) {
    RgbaImage part(window.width, window.height);
    for (std::uint32_t row = 0; row < window.height; ++row)
      std::copy_n(image.at(window.x, window.y + row), std::size_t{window.width} * 4,
                  part.at(0, row));
    return part;
  }
  // One growing axis is enough: 100×100 to 200×50 goes here too, since the module's shrink must
  // never enlarge. Past this line neither axis grows.
  if (width > image.width || height > image.height)
    return detail::resample_lanczos3(image, width, height, window);
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->shrink_lanczos3(image, width, height, window);
}

// The module reads width × height × 4 bytes from the pixels, or × 3 for the RGB overload, so the
// buffer must match its dimensions.
Result<std::string> encode_png(const RgbaImage& image, PngEffort effort) {
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->encode_png_rgba(image, effort);
}

Result<std::string> encode_png(const RgbImage& image, PngEffort effort) {
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->encode_png_rgb(image, effort);
}

// Encoding finishes before the file is opened and truncated, so an encoder error leaves an
// existing file as it was, while a failed write does not. The module clamps the level to 0–9.
Result<void> write_png(const RgbaImage& image, const fs::path& file, int level) {
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->write_png_rgba(image, file, level);
}

Result<void> write_png(const RgbImage& image, const fs::path& file, int level) {
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->write_png_rgb(image, file, level);
}

}  // namespace bq::images
