/*
 * Builds single-colour images, stores them as PNG files and reads results back, either fully
 * decoded or as a few header fields. An encoding or decoding failure surfaces through value() and
 * not as a return code the caller could check.
 */
#pragma once
// Small images for the screenshot tests, and a look at written PNG files.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "images/image_ops.hpp"

namespace bq::testing {

inline images::RgbaImage solid_image(std::uint32_t width, std::uint32_t height,
                                     std::array<std::uint8_t, 4> colour) {
  images::RgbaImage image(width, height);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    std::copy_n(colour.data(), 4, image.pixels.data() + i);
  return image;
}

inline std::string png_bytes(const images::RgbaImage& image) {
  return images::encode_png(image, images::PngEffort::fast).value();
}

inline void write_png(const std::filesystem::path& file, const images::RgbaImage& image) {
  // An ofstream does not create folders, so they are made first. The temporary stream closes at
  // the end of its statement, so the file is complete on return.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << png_bytes(image);
}

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colour_type = -1;  // 2 RGB, 6 RGBA
  bool operator==(const PngHeader&) const = default;
};

inline PngHeader png_header(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The 8-byte signature and the IHDR chunk (length 4, type 4, data 13, checksum 4) make 33 bytes.
  // That puts the width at 16, the height at 20 and the colour type at 25.
  std::string head(33, '\0');
  in.read(head.data(), 33);
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(head[at])) << 24) |
           (std::uint32_t(std::uint8_t(head[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(head[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(head[at + 3]));
  };
  // A missing or short file fails the read and gives the default header, whose colour type −1
  // matches no real PNG.
  if (!in || head.substr(1, 3) != "PNG") return {};
  return {be32(16), be32(20), std::uint8_t(head[25])};
}

inline images::RgbaImage read_png(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return images::decode_image(bytes).value();
}

inline std::array<std::uint8_t, 4> pixel(const images::RgbaImage& image, std::uint32_t x,
                                         std::uint32_t y) {
  const auto* p = image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace bq::testing
