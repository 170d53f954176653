#pragma once
// Caption text for manual screenshots: the embedded Roboto Bold for everything
// it covers, laid out and drawn by our own rules over FreeType's outlines and
// coverage; characters it lacks come from the machine's fonts (fontconfig) and
// are shaped with HarfBuzz, in the reading order the bidi algorithm gives. The
// colour parser the manual job uses for the project's colours lives here too.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "images/image_ops.hpp"

namespace bq::screenshots {

using Rgba = std::array<std::uint8_t, 4>;

// The embedded face and the system faces borrowed for one composition. Not
// shared between threads: every composition opens its own. The first one
// loads the caption module (caption_module.hpp); its error reads "the caption
// module brightquay-captions.so could not be loaded: " and the loader's messages.
class CaptionFont {
 public:
  [[nodiscard]] static Result<CaptionFont> open();
  CaptionFont(CaptionFont&&) noexcept = default;
  CaptionFont& operator=(CaptionFont&&) noexcept = default;
  ~CaptionFont() = default;

  struct Impl;  // the module's
  Impl& impl() const { return *m_impl; }

 private:
  CaptionFont(Impl* impl, void (*close)(Impl*)) : m_impl(impl, close) {}
  std::unique_ptr<Impl, void (*)(Impl*)> m_impl;
};

// One glyph of a laid-out line, left to right as it is drawn.
struct CaptionGlyph {
  std::string font;  // the font file, or "" for the embedded Roboto Bold
  long face = 0;     // the face's index in that file
  std::uint32_t glyph = 0;
  float x = 0;              // origin, in pixels from the line's left edge
  std::size_t text_at = 0;  // byte offset of its first character in the text
};

// The glyphs of `text` at `scale` pixels of Roboto's ascent-to-descent height.
// `language` (a store language code) picks the system font where scripts share
// characters (Chinese, Japanese) and the direction of a line without a strong
// character. Fails, naming the language and the character, when no font on the
// machine has a glyph for a character.
Result<std::vector<CaptionGlyph>> caption_glyphs(float scale, const CaptionFont& font,
                                                 std::string_view text, std::string_view language);

// (width, height) in pixels at `scale` pixels of font height; (0, 0) when empty.
Result<std::pair<std::uint32_t, std::uint32_t>> text_size(float scale, const CaptionFont& font,
                                                          std::string_view text,
                                                          std::string_view language);

// Draws with the glyphs' coverage blended into all four channels; pixels off
// the canvas are skipped. Draws nothing when it fails.
Result<void> draw_text(images::RgbaImage& canvas, Rgba colour, std::int32_t x, std::int32_t y,
                       float scale, const CaptionFont& font, std::string_view text,
                       std::string_view language);

// "#3B82F6", "3b82f6", "##3B82F6FF" ...: leading "#"s dropped, pairs of hex
// digits, at least three bytes (further ones ignored); always opaque.
std::optional<Rgba> parse_hex_color(std::string_view text);

}  // namespace bq::screenshots
