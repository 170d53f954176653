#include "screenshots/caption_text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace bq::embedded {
std::span<const unsigned char> roboto_bold();
}

namespace bq::screenshots {

struct CaptionFont::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  float pixel_size = 0;  // the size the face is set to, in pixels per em

  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Outlines at `scale` pixels of ascent-to-descent height.
  float set_scale(float scale) {
    float units = static_cast<float>(face->ascender - face->descender);
    float f = scale / units;
    float em = f * static_cast<float>(face->units_per_EM);
    if (em != pixel_size) {
      FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64.0f)), 72, 72);
      pixel_size = em;
    }
    return f;
  }
};

CaptionFont::CaptionFont(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
CaptionFont::CaptionFont(CaptionFont&&) noexcept = default;
CaptionFont& CaptionFont::operator=(CaptionFont&&) noexcept = default;
CaptionFont::~CaptionFont() = default;

Result<CaptionFont> CaptionFont::open() {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) return fail("FreeType could not start");
  auto bytes = embedded::roboto_bold();
  if (FT_New_Memory_Face(impl->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                         &impl->face) != 0)
    return fail("The embedded caption font does not parse");
  return CaptionFont(std::move(impl));
}

namespace {

// UTF-8 to code points; a broken sequence counts as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80           ? 1
                 : (byte >> 5) == 0x6  ? 2
                 : (byte >> 4) == 0xE  ? 3
                 : (byte >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
    bool ok = true;
    for (int k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    out.push_back(ok ? cp : 0xFFFD);
    i += ok ? length : 1;
  }
  return out;
}

struct PlacedGlyph {
  FT_UInt index;
  float x;  // origin, in pixels from the text's left edge
};

struct Layout {
  std::vector<PlacedGlyph> outlined;
  float width = 0;
  float baseline = 0;
};

Layout lay_out(const CaptionFont::Impl& font, float f, std::string_view text) {
  Layout layout;
  FT_Face face = font.face;
  layout.baseline = static_cast<float>(face->ascender) * f;
  float pen = 0;
  std::optional<FT_UInt> earlier;
  for (char32_t cp : code_points(text)) {
    FT_UInt index = FT_Get_Char_Index(face, cp);  // 0: the missing-glyph glyph
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
      continue;
    bool outlined =
        face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_contours > 0;
    float advance = static_cast<float>(face->glyph->metrics.horiAdvance) * f;
    if (outlined && earlier && FT_HAS_KERNING(face)) {
      FT_Vector kern{};
      if (FT_Get_Kerning(face, *earlier, index, FT_KERNING_UNSCALED, &kern) == 0)
        pen += static_cast<float>(kern.x) * f;
    }
    if (outlined) {
      layout.outlined.push_back({index, pen});
      earlier = index;
    }
    pen += advance;
  }
  layout.width = pen;
  return layout;
}

// Renders one glyph whose origin sits at (origin_x, origin_y) of the canvas
// space; calls plot(px, py, coverage) for each pixel of its box.
template <class Plot>
void render_glyph(const CaptionFont::Impl& font, FT_UInt index, float origin_x, float origin_y,
                  Plot&& plot) {
  FT_Face face = font.face;
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
  float base_x = std::floor(origin_x);
  float base_y = std::floor(origin_y);
  FT_Outline_Translate(&face->glyph->outline, std::lround((origin_x - base_x) * 64.0f),
                       -std::lround((origin_y - base_y) * 64.0f));
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  auto left = static_cast<std::int64_t>(base_x) + face->glyph->bitmap_left;
  auto top = static_cast<std::int64_t>(base_y) - face->glyph->bitmap_top;
  for (unsigned row = 0; row < bitmap.rows; ++row)
    for (unsigned col = 0; col < bitmap.width; ++col) {
      auto coverage = bitmap.buffer[row * bitmap.pitch + col];
      plot(left + col, top + row, coverage / 255.0f, bitmap.rows);
    }
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> text_size(float scale, const CaptionFont& font,
                                                  std::string_view text) {
  if (text.empty()) return {0, 0};
  auto& impl = font.impl();
  float f = impl.set_scale(scale);
  auto layout = lay_out(impl, f, text);
  unsigned height = 0;
  for (const auto& glyph : layout.outlined)
    if (FT_Load_Glyph(impl.face, glyph.index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
      FT_BBox box;
      FT_Outline_Get_CBox(&impl.face->glyph->outline, &box);
      auto rows = static_cast<long>(std::floor((box.yMax - box.yMin) / 64.0));
      height = std::max<unsigned>(height, rows > 0 ? static_cast<unsigned>(rows) : 0);
    }
  auto width = layout.width > 0 ? static_cast<std::uint32_t>(layout.width) : 0u;
  return {width, height};
}

void draw_text(RgbaImage& canvas, Rgba colour, std::int32_t x, std::int32_t y, float scale,
               const CaptionFont& font, std::string_view text) {
  if (text.empty()) return;
  auto& impl = font.impl();
  float f = impl.set_scale(scale);
  auto layout = lay_out(impl, f, text);
  for (const auto& glyph : layout.outlined)
    render_glyph(impl, glyph.index, glyph.x, layout.baseline,
                 [&](std::int64_t gx, std::int64_t gy, float c, unsigned) {
                   std::int64_t px = x + gx;
                   std::int64_t py = y + gy;
                   if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height) return;
                   auto* pixel =
                       canvas.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
                   for (int k = 0; k < 4; ++k) {
                     float v = colour[k] * c + pixel[k] * (1.0f - c);
                     pixel[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
                   }
                 });
}

std::optional<Rgba> parse_hex_color(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  if (bytes.size() < 3) return std::nullopt;
  return Rgba{bytes[0], bytes[1], bytes[2], 255};
}

}  // namespace bq::screenshots
