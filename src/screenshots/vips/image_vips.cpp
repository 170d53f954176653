// The image module: every call into libvips. Loaded by image_ops.cpp, which
// reaches these functions only through the table at the end.
#include <fmt/format.h>
#include <unistd.h>
#include <vips/vips8>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "screenshots/image_module.hpp"

namespace bq::screenshots {

namespace fs = std::filesystem;

namespace {

// Each function here that starts libvips work calls this first. The once_flag lets several threads
// arrive together: one runs the setup and the others wait until it is done.
void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("brightquay") != 0) return;
    // Every image is made once: caching operations only holds memory.
    vips_cache_set_max(0);
  });
}

// Turns a libvips exception into one line of text for a Result. The fallback is used when nothing
// is left after trimming, so a failure never carries an empty message.
std::string vips_message(const vips::VError& error,
                         std::string_view fallback = "unknown image error") {
  std::string text = error.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // libvips appends to a shared error buffer, so without this the next failure would repeat the
  // text of this one. The text has already been copied out above.
  vips_error_clear();
  return text.empty() ? std::string(fallback) : text;
}

// Views the caller's pixels as a libvips image without copying them, so the buffer must outlive
// every image derived from the result. The buffer must hold width × height × bands bytes: 1320 ×
// 2868 with 4 bands is 15,143,040.
vips::VImage wrap(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                  int bands) {
  auto image = vips::VImage::new_from_memory(
      const_cast<std::uint8_t*>(pixels), static_cast<size_t>(width) * height * bands,
      static_cast<int>(width), static_cast<int>(height), bands, VIPS_FORMAT_UCHAR);
  // This only labels the samples as sRGB; no pixel value changes.
  return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Brings any band layout to four 8-bit bands. Callers keep this inside their try block, because
// the lazy pipeline runs here and can still throw.
RgbaImage to_rgba(vips::VImage image) {
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  // The cast clips instead of scaling, so it has to follow the colour conversion: a 16-bit grey of
  // 32768 becomes about 128 there, but would be clipped to 255 here.
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
  // Grey is repeated into three bands and then gets its alpha below: 90 becomes 90, 90, 90, 255.
  if (image.bands() == 1) image = image.bandjoin({image, image});
  // Two bands are taken as grey and alpha: 90, 40 becomes 90, 90, 90, 40.
  if (image.bands() == 2) {
    auto grey = image.extract_band(0);
    image = grey.bandjoin({grey, grey, image.extract_band(1)});
  }
  if (image.bands() == 3) image = image.bandjoin_const({255});
  RgbaImage out(static_cast<std::uint32_t>(image.width()),
                static_cast<std::uint32_t>(image.height()));
  size_t size = 0;
  // Runs the whole pipeline into a buffer allocated by GLib, which is why it is released with
  // g_free.
  void* memory = image.write_to_memory(&size);
  if (size == out.pixels.size()) std::memcpy(out.pixels.data(), memory, size);
  g_free(memory);
  return out;
}

// zlib level 1: store files somewhat larger than at the usual 6, written several
// times faster.
constexpr int store_compression = 1;

// Gives a new option set each time, because the libvips call that receives one also deletes it.
vips::VOption* png_options(int compression) {
  return vips::VImage::option()->set("compression", compression)->set("strip", true);
}

template <class Image>
Result<std::string> encode(const Image& image, int bands, PngEffort effort) {
  start_vips();
  try {
    VipsBlob* blob = wrap(image.pixels.data(), image.width, image.height, bands)
                         .pngsave_buffer(png_options(effort == PngEffort::fast ? 1 : 6));
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string bytes(static_cast<const char*>(data), size);
    // The blob owns the encoded bytes, so they are copied into the string before this reference is
    // dropped.
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
  } catch (const vips::VError& error) {
    return fail(vips_message(error));
  }
}

template <class Image>
Result<void> save_aside(const Image& image, int bands, const fs::path& file) {
  start_vips();
  auto aside = file.parent_path() /
               fmt::format(".{}.{}.tmp", file.filename().string(), static_cast<long>(getpid()));
  try {
    wrap(image.pixels.data(), image.width, image.height, bands)
        .pngsave(aside.c_str(), png_options(store_compression));
  } catch (const vips::VError& error) {
    // A separate error code keeps a failed removal from hiding the error that is returned.
    std::error_code ignored;
    fs::remove(aside, ignored);
    return fail(vips_message(error));
  }
  std::error_code ec;
  fs::rename(aside, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(aside, ignored);
    return fail(ec.message());
  }
  return {};
}

Result<RgbaImage> decode_bytes(std::string_view bytes) {
  start_vips();
  try {
    // Lazy: only the header is read here, so a huge image is refused cheaply.
    auto image = vips::VImage::new_from_buffer(
        bytes.data(), bytes.size(), "",
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    // Widened before multiplying: 50000 × 50000 is 2,500,000,000, which does not fit in a 32-bit
    // int.
    auto pixels =
        static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height());
    if (pixels > max_image_pixels)
      return fail(fmt::format("the image is {}×{} pixels, more than 100 megapixels", image.width(),
                              image.height()));
    return to_rgba(image);
  } catch (const vips::VError& error) {
    return fail(vips_message(error));
  }
}

Result<RgbaImage> decode_file(const fs::path& file) {
  start_vips();
  try {
    auto image = vips::VImage::new_from_file(
        file.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    auto pixels =
        static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height());
    if (pixels > max_image_pixels)
      return fail(fmt::format("the image is {} × {} pixels, larger than 100 megapixels",
                              image.width(), image.height()));
    // Sequential access reads the file from top to bottom during this call, so damage in the pixel
    // data can first show up here, after the header was accepted.
    return to_rgba(image);
  } catch (const vips::VError& error) {
    return fail(vips_message(error, "the image could not be read"));
  }
}

Result<RgbaImage> resize(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  start_vips();
  // Zero source sides would divide by zero in the scales below.
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0)
    return fail("cannot resize an empty image");
  if (static_cast<std::uint64_t>(width) * height > max_image_pixels)
    return fail(fmt::format("{}×{} pixels is more than 100 megapixels", width, height));
  if (width == image.width && height == image.height) return image;
  try {
    // Each axis has its own scale, so the image is stretched when the proportions differ: 1320 ×
    // 2868 to 1290 × 2796 gives about 0.977 across and 0.975 down. A gap of 0 turns off the quick
    // block shrink before the Lanczos filter, trading speed for quality.
    double hscale = static_cast<double>(width) / image.width;
    double vscale = static_cast<double>(height) / image.height;
    auto resized = wrap(image.pixels.data(), image.width, image.height, 4)
                       .resize(hscale, vips::VImage::option()
                                           ->set("vscale", vscale)
                                           ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                           ->set("gap", 0.0));
    // Rounding inside the library may miss by a pixel; the size is a promise.
    if (resized.width() != static_cast<int>(width) || resized.height() != static_cast<int>(height))
      resized = resized.embed(0, 0, static_cast<int>(width), static_cast<int>(height),
                              vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return to_rgba(resized);
  } catch (const vips::VError& error) {
    return fail(vips_message(error));
  }
}

// The band count has to match the bytes per pixel of the image type, since wrap computes the
// buffer length from it.
Result<std::string> encode_rgba(const RgbaImage& image, PngEffort effort) {
  return encode(image, 4, effort);
}

Result<std::string> encode_rgb(const RgbImage& image, PngEffort effort) {
  return encode(image, 3, effort);
}

Result<void> save_rgba(const RgbaImage& image, const fs::path& file) {
  return save_aside(image, 4, file);
}

Result<void> save_rgb(const RgbImage& image, const fs::path& file) {
  return save_aside(image, 3, file);
}

}  // namespace

}  // namespace bq::screenshots

// C linkage keeps the symbol name unmangled and default visibility exports it, so it can be looked
// up by name after loading.
extern "C" __attribute__((visibility("default"))) const bq::screenshots::ImageModule*
bq_image_module() {
  using namespace bq::screenshots;
  // The entries are matched by position, so their order must follow the fields of ImageModule.
  // Being static, the table stays valid after the return for as long as the module is loaded.
  static const ImageModule module{kImageModuleVersion, decode_bytes, decode_file, resize,
                                  encode_rgba,         encode_rgb,   save_rgba,   save_rgb};
  return &module;
}
