#pragma once
// Caption text for manual screenshots: the embedded Roboto Bold, laid out and
// drawn by our own rules over FreeType's outlines and coverage, and the colour
// parser the manual job uses for the project's colours.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "screenshots/image_ops.hpp"

namespace bq::screenshots {

using Rgba = std::array<std::uint8_t, 4>;

// One parsed face of the embedded font. Not shared between threads: every
// composition opens its own.
class CaptionFont {
 public:
  [[nodiscard]] static Result<CaptionFont> open();
  CaptionFont(CaptionFont&&) noexcept;
  CaptionFont& operator=(CaptionFont&&) noexcept;
  ~CaptionFont();

  struct Impl;
  Impl& impl() const { return *m_impl; }

 private:
  explicit CaptionFont(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// (width, height) in pixels at `scale` pixels of font height; (0, 0) when empty.
std::pair<std::uint32_t, std::uint32_t> text_size(float scale, const CaptionFont& font,
                                                  std::string_view text);

// Draws with the glyphs' coverage blended into all four channels; pixels off
// the canvas are skipped.
void draw_text(RgbaImage& canvas, Rgba colour, std::int32_t x, std::int32_t y, float scale,
               const CaptionFont& font, std::string_view text);

// "#3B82F6", "3b82f6", "##3B82F6FF" ...: leading "#"s dropped, pairs of hex
// digits, at least three bytes (further ones ignored); always opaque.
std::optional<Rgba> parse_hex_color(std::string_view text);

}  // namespace bq::screenshots
