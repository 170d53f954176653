// The program's side of the image module: loads brightquay-images.so on the
// first call and forwards every function to it.
#include "images/image_ops.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#include "images/image_module.hpp"
#include "images/resample.hpp"

namespace bq::images {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModuleName = "brightquay-images.so";

// Beside the program, else where an installation (or the build tree) keeps it.
std::vector<fs::path> module_places() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = program.parent_path();
  return {dir / kModuleName, dir.parent_path() / "lib" / "brightquay" / kModuleName};
}

std::atomic<const ImageModule*> loaded_module = nullptr;

Result<const ImageModule*> image_module() {
  if (const ImageModule* module = loaded_module.load(std::memory_order_acquire)) return module;
  static std::mutex loading;
  std::lock_guard lock(loading);
  if (const ImageModule* module = loaded_module.load(std::memory_order_acquire)) return module;
  auto module = open_image_module(module_places());
  if (module) loaded_module.store(*module, std::memory_order_release);
  return module;
}

}  // namespace

Result<const ImageModule*> open_image_module(const std::vector<fs::path>& places) {
  std::string errors;
  auto add = [&errors](const std::string& error) {
    errors += (errors.empty() ? "" : "; ") + error;
  };
  for (const fs::path& place : places) {
    // Never closed: the library's threads and types live for the whole run.
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      add(error ? error : place.string() + ": not loadable");
      continue;
    }
    auto entry = reinterpret_cast<const ImageModule* (*)()>(dlsym(handle, "bq_image_module"));
    const ImageModule* module = entry ? entry() : nullptr;
    if (module == nullptr || module->version != kImageModuleVersion) {
      add(place.string() + " is not this program's image module");
      continue;
    }
    return module;
  }
  if (errors.empty()) errors = "no place to look for it";
  return fail(fmt::format("the image module {} could not be loaded: {}", kModuleName, errors));
}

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
  return resize_lanczos3(image, width, height, ResizeWindow{0, 0, width, height});
}

Result<RgbaImage> resize_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                  const ResizeWindow& window) {
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0 || window.width == 0 ||
      window.height == 0)
    return fail("cannot resize an empty image");
  if (std::uint64_t{window.x} + window.width > width ||
      std::uint64_t{window.y} + window.height > height)
    return fail("the part asked for lies outside the resized image");
  if (static_cast<std::uint64_t>(window.width) * window.height > max_image_pixels)
    return fail(
        fmt::format("{}×{} pixels is more than 100 megapixels", window.width, window.height));
  if (width == image.width && height == image.height) {
    RgbaImage part(window.width, window.height);
    for (std::uint32_t row = 0; row < window.height; ++row)
      std::copy_n(image.at(window.x, window.y + row), std::size_t{window.width} * 4,
                  part.at(0, row));
    return part;
  }
  if (width > image.width || height > image.height)
    return detail::resample_lanczos3(image, width, height, window);
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->shrink_lanczos3(image, width, height, window);
}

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
