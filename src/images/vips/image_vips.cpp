// The image module: every call into libvips. Loaded by image_ops.cpp, which
// reaches these functions only through the table at the end.
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "images/image_module.hpp"

namespace bq::images {

namespace fs = std::filesystem;

namespace {

void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("brightquay") != 0) return;
    // Every image is made once: caching operations only holds memory.
    vips_cache_set_max(0);
    // One thread per pipeline: the export runs its sizes side by side already,
    // and with several threads a decoder's error sometimes reaches the caller
    // only as a warning, the image half black.
    vips_concurrency_set(1);
    // Image buffers are large and short-lived: mapped and unmapped each time,
    // so that what one image freed is not kept by a thread's heap (glibc would
    // otherwise raise this threshold to 32 MB as it sees them freed).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
  });
}

std::string vips_message(const vips::VError& error,
                         std::string_view fallback = "unknown image error") {
  std::string text = error.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  vips_error_clear();
  return text.empty() ? std::string(fallback) : text;
}

vips::VImage wrap(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                  int bands) {
  auto image = vips::VImage::new_from_memory(
      const_cast<std::uint8_t*>(pixels), static_cast<size_t>(width) * height * bands,
      static_cast<int>(width), static_cast<int>(height), bands, VIPS_FORMAT_UCHAR);
  return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Turns the image as the EXIF orientation tag says, so it is upright.
RgbaImage upright(RgbaImage image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::uint32_t w = image.width, h = image.height;
  bool swap = orientation >= 5;
  RgbaImage out(swap ? h : w, swap ? w : h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t tx = x, ty = y;
      switch (orientation) {
        case 2:
          tx = w - 1 - x;
          break;
        case 3:
          tx = w - 1 - x, ty = h - 1 - y;
          break;
        case 4:
          ty = h - 1 - y;
          break;
        case 5:
          tx = y, ty = x;
          break;
        case 6:
          tx = h - 1 - y, ty = x;
          break;
        case 7:
          tx = h - 1 - y, ty = w - 1 - x;
          break;
        case 8:
          tx = y, ty = w - 1 - x;
          break;
      }
      std::copy_n(image.at(x, y), 4, out.at(tx, ty));
    }
  return out;
}

int orientation_of(const vips::VImage& image) {
  if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
  return image.get_int(VIPS_META_ORIENTATION);
}

// The pixels straight into `out`, which has the image's size and 4 bands.
void write_into(const vips::VImage& image, RgbaImage& out) {
  auto target = vips::VImage::new_from_memory(out.pixels.data(), out.pixels.size(),
                                              static_cast<int>(out.width),
                                              static_cast<int>(out.height), 4, VIPS_FORMAT_UCHAR);
  image.write(target);
}

// Reads every pixel; a decoder that stumbles on the way (a file cut short, a
// broken zlib stream) ends it with the decoder's message.
RgbaImage to_rgba(vips::VImage image) {
  int orientation = orientation_of(image);
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
  if (image.bands() == 1) image = image.bandjoin({image, image});
  if (image.bands() == 2) {
    auto grey = image.extract_band(0);
    image = grey.bandjoin({grey, grey, image.extract_band(1)});
  }
  if (image.bands() == 3) image = image.bandjoin_const({255});
  RgbaImage out(static_cast<std::uint32_t>(image.width()),
                static_cast<std::uint32_t>(image.height()));
  write_into(image, out);
  return upright(std::move(out), orientation);
}

// Every decoder stops at its first error instead of warning and carrying on.
vips::VOption* load_options() {
  return vips::VImage::option()
      ->set("access", VIPS_ACCESS_SEQUENTIAL)
      ->set("fail_on", VIPS_FAIL_ON_ERROR);
}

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
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
  } catch (const vips::VError& error) {
    return fail(vips_message(error));
  }
}

// Encoded in memory and written here: libvips keeps its error texts in one
// buffer for the whole process, so with sizes saved side by side the system's
// reason for a failed write ("File too large") could end up in another
// thread's error; a write of our own has the reason at hand.
template <class Image>
Result<void> write_file(const Image& image, int bands, const fs::path& file, int level) {
  start_vips();
  std::string bytes;
  try {
    VipsBlob* blob = wrap(image.pixels.data(), image.width, image.height, bands)
                         .pngsave_buffer(png_options(std::clamp(level, 0, 9)));
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    bytes.assign(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
  } catch (const vips::VError& error) {
    return fail(vips_message(error));
  }
  auto reason = [](int code) { return std::error_code(code, std::system_category()).message(); };
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(reason(errno));
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      int code = wrote < 0 ? errno : ENOSPC;
      ::close(fd);
      return fail(reason(code));
    }
    at += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0) return fail(reason(errno));
  return {};
}

Result<RgbaImage> decode_bytes(std::string_view bytes) {
  start_vips();
  try {
    // Lazy: only the header is read here, so a huge image is refused cheaply.
    auto image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "", load_options());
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

// Through memory: libvips' loaders that read a file lazily turn a decoder's
// error into a warning and carry on with black tiles; from a buffer it fails.
Result<RgbaImage> decode_file(const fs::path& file) {
  start_vips();
  try {
    // Only the header: a huge image is refused before the file is read whole.
    auto header = vips::VImage::new_from_file(
        file.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    auto pixels =
        static_cast<std::uint64_t>(header.width()) * static_cast<std::uint64_t>(header.height());
    if (pixels > max_image_pixels)
      return fail(fmt::format("the image is {} × {} pixels, larger than 100 megapixels",
                              header.width(), header.height()));
  } catch (const vips::VError& error) {
    return fail(vips_message(error, "the image could not be read"));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(fmt::format("{}: {}", file.string(), std::strerror(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("{}: the file could not be read", file.string()));
  auto decoded = decode_bytes(bytes);
  if (!decoded) return fail(fmt::format("{}: {}", file.string(), decoded.error().message));
  return decoded;
}

// Shrinking only: libvips' reduce honours the kernel then (it does not when it
// enlarges). Alpha is premultiplied around it so that transparent pixels lend
// no colour to their neighbours.
Result<RgbaImage> shrink(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                         const ResizeWindow& window) {
  start_vips();
  try {
    double hscale = static_cast<double>(width) / image.width;
    double vscale = static_cast<double>(height) / image.height;
    auto resized = wrap(image.pixels.data(), image.width, image.height, 4)
                       .premultiply()
                       .resize(hscale, vips::VImage::option()
                                           ->set("vscale", vscale)
                                           ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                           ->set("gap", 0.0));
    // Rounding inside the library may miss by a pixel; the size is a promise.
    if (resized.width() != static_cast<int>(width) || resized.height() != static_cast<int>(height))
      resized = resized.embed(0, 0, static_cast<int>(width), static_cast<int>(height),
                              vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    resized = resized.unpremultiply()
                  .extract_area(static_cast<int>(window.x), static_cast<int>(window.y),
                                static_cast<int>(window.width), static_cast<int>(window.height))
                  .linear(1.0, 0.5)
                  .cast(VIPS_FORMAT_UCHAR);
    RgbaImage out(window.width, window.height);
    write_into(resized, out);
    return out;
  } catch (const vips::VError& error) {
    return fail(vips_message(error));
  }
}

Result<std::string> encode_rgba(const RgbaImage& image, PngEffort effort) {
  return encode(image, 4, effort);
}

Result<std::string> encode_rgb(const RgbImage& image, PngEffort effort) {
  return encode(image, 3, effort);
}

Result<void> write_rgba(const RgbaImage& image, const fs::path& file, int level) {
  return write_file(image, 4, file, level);
}

Result<void> write_rgb(const RgbImage& image, const fs::path& file, int level) {
  return write_file(image, 3, file, level);
}

}  // namespace

}  // namespace bq::images

extern "C" __attribute__((visibility("default"))) const bq::images::ImageModule* bq_image_module() {
  using namespace bq::images;
  static const ImageModule module{kImageModuleVersion, decode_bytes, decode_file, shrink,
                                  encode_rgba,         encode_rgb,   write_rgba,  write_rgb};
  return &module;
}
