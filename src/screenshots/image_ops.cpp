// The program's side of the image module: loads brightquay-images.so on the
// first call and forwards every function to it.
#include "screenshots/image_ops.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <system_error>

#include "screenshots/image_module.hpp"

namespace bq::screenshots {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModuleName = "brightquay-images.so";

// Beside the program, else where an installation (or the build tree) keeps it.
std::vector<fs::path> module_places() {
  // Finds the running program through /proc, so the result does not depend on the working
  // directory. If the link can't be read the list is empty, and loading fails with "no place to
  // look for it".
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = program.parent_path();
  // For /opt/bq/bin/app this gives /opt/bq/bin/brightquay-images.so, then
  // /opt/bq/lib/brightquay/brightquay-images.so.
  return {dir / kModuleName, dir.parent_path() / "lib" / "brightquay" / kModuleName};
}

// Null until a load succeeds; after that it is not changed again.
std::atomic<const ImageModule*> loaded_module = nullptr;

// Once loaded, calls take only the atomic read and skip the lock. A failure is not remembered, so
// the next call tries all places again.
Result<const ImageModule*> image_module() {
  if (const ImageModule* module = loaded_module.load(std::memory_order_acquire)) return module;
  static std::mutex loading;
  std::lock_guard lock(loading);
  // Another thread may have finished loading while this one waited for the lock.
  if (const ImageModule* module = loaded_module.load(std::memory_order_acquire)) return module;
  auto module = open_image_module(module_places());
  // The release store pairs with the acquire loads above, so a thread that sees the pointer also
  // sees the module set up behind it.
  if (module) loaded_module.store(*module, std::memory_order_release);
  return module;
}

}  // namespace

// Tries the places in order and returns the first module that fits; errors from earlier places are
// dropped on success and joined with "; " when none fits.
Result<const ImageModule*> open_image_module(const std::vector<fs::path>& places) {
  std::string errors;
  auto add = [&errors](const std::string& error) {
    errors += (errors.empty() ? "" : "; ") + error;
  };
  // RTLD_NOW makes unresolved symbols fail here, where the next place can still be tried, instead
  // of in a later call.
  for (const fs::path& place : places) {
    // Never closed: the library's threads and types live for the whole run.
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror clears its message when read, so it is called once and the result kept.
      const char* error = dlerror();
      add(error ? error : place.string() + ": not loadable");
      continue;
    }
    auto entry = reinterpret_cast<const ImageModule* (*)()>(dlsym(handle, "bq_image_module"));
    const ImageModule* module = entry ? entry() : nullptr;
    // The version is compared before any function in the table is used, since a table of another
    // version may be laid out differently.
    if (module == nullptr || module->version != kImageModuleVersion) {
      add(place.string() + " is not this program's image module");
      continue;
    }
    return module;
  }
  // Each rejected place adds its own text, so this is reached only with an empty list.
  if (errors.empty()) errors = "no place to look for it";
  return fail(fmt::format("the image module {} could not be loaded: {}", kModuleName, errors));
}

// Like the forwarders below, this may load the module on first use, so a loading error can come
// back from any of them in place of an image error.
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
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->resize_lanczos3(image, width, height);
}

Result<std::string> encode_png(const RgbaImage& image, PngEffort effort) {
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  // The overloads for RGBA and RGB images go to separately named table entries, because struct
  // members can't be overloaded.
  return (*module)->encode_png_rgba(image, effort);
}

Result<std::string> encode_png(const RgbImage& image, PngEffort effort) {
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->encode_png_rgb(image, effort);
}

Result<void> save_png(const RgbaImage& image, const fs::path& file) {
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->save_png_rgba(image, file);
}

Result<void> save_png(const RgbImage& image, const fs::path& file) {
  auto module = image_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->save_png_rgb(image, file);
}

}  // namespace bq::screenshots
