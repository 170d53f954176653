/*
 * Turns the drawn window icon into a PNG inside a data URL. The first call of logo_data_url runs
 * encode_png, which compresses the pixels with zlib and writes the signature and the chunks; later
 * calls return the kept string.
 */
#include "shell/logo.hpp"

#include <zlib.h>

#include <cstdint>

#include "core/base64.hpp"
#include "ui/icon.hpp"

namespace bq::shell {
namespace {

// Most significant byte first, as PNG requires: 13 becomes 00 00 00 0D.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, while the checksum covers type and data: 13 and 17 bytes for
  // IHDR.
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

std::string encode_png() {
  auto pixels = ui::draw_window_icon();
  constexpr int size = ui::kIconSize;
  std::string rows;
  for (int y = 0; y < size; ++y) {
    rows += '\0';  // no filter
    rows.append(reinterpret_cast<const char*>(pixels.data()) + y * size * 4, size * 4);
  }
  // Starts as the worst case; compress2 overwrites it with the size really used, to which the
  // buffer is then cut.
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    return {};
  packed.resize(packed_size);

  std::string header;
  put_u32(header, size);
  put_u32(header, size);
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA

  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace

const std::string& logo_data_url() {
  static const std::string url = "data:image/png;base64," + core::base64_encode(encode_png());
  return url;
}

}  // namespace bq::shell
