#pragma once
// The image module's interface: libvips lives in a module of its own
// (brightquay-images.so), loaded by image_ops.cpp when the first image is made,
// so the program starts without it. Built from the same sources with the same
// compiler as the program, so C++ types may cross.
#include <vector>

#include "images/image_ops.hpp"

namespace bq::images {

// The functions of image_ops.hpp that need libvips.
struct ImageModule {
  int version;
  Result<RgbaImage> (*decode_image)(std::string_view bytes);
  Result<RgbaImage> (*decode_image_file)(const std::filesystem::path& file);
  // Only for sizes no larger than the image's: libvips enlarges with another kernel.
  Result<RgbaImage> (*shrink_lanczos3)(const RgbaImage& image, std::uint32_t width,
                                       std::uint32_t height, const ResizeWindow& window);
  Result<std::string> (*encode_png_rgba)(const RgbaImage& image, PngEffort effort);
  Result<std::string> (*encode_png_rgb)(const RgbImage& image, PngEffort effort);
  Result<void> (*write_png_rgba)(const RgbaImage& image, const std::filesystem::path& file,
                                 int level);
  Result<void> (*write_png_rgb)(const RgbImage& image, const std::filesystem::path& file,
                                int level);
};

constexpr int kImageModuleVersion = 2;

// The module as the loader finds it: from the first of `places` that opens
// (normally beside the program, then ../lib/brightquay/), kept loaded. The
// error reads "the image module brightquay-images.so could not be loaded: "
// and the loader's messages.
[[nodiscard]] Result<const ImageModule*> open_image_module(
    const std::vector<std::filesystem::path>& places);

}  // namespace bq::images

// The one symbol the module exports.
extern "C" const bq::images::ImageModule* bq_image_module();
