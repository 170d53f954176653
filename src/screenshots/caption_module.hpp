#pragma once
// The caption module's interface: FreeType, HarfBuzz and fontconfig live in a
// module of their own (brightquay-captions.so), loaded by caption_text.cpp when
// the first caption font is opened, so the program starts without them. Built
// from the same sources with the same compiler as the program, so C++ types
// may cross.
#include <span>

#include "screenshots/caption_text.hpp"

namespace bq::screenshots {

// One entry for each function of caption_text.hpp that draws or measures.
struct CaptionModule {
  int version;
  Result<CaptionFont::Impl*> (*open)(std::span<const unsigned char> embedded_font);
  void (*close)(CaptionFont::Impl* font);
  Result<std::vector<CaptionGlyph>> (*caption_glyphs)(CaptionFont::Impl& font, float scale,
                                                      std::string_view text,
                                                      std::string_view language);
  Result<std::pair<std::uint32_t, std::uint32_t>> (*text_size)(CaptionFont::Impl& font, float scale,
                                                               std::string_view text,
                                                               std::string_view language);
  Result<void> (*draw_text)(images::RgbaImage& canvas, Rgba colour, std::int32_t x, std::int32_t y,
                            float scale, CaptionFont::Impl& font, std::string_view text,
                            std::string_view language);
};

constexpr int kCaptionModuleVersion = 1;

}  // namespace bq::screenshots

// The one symbol the module exports.
extern "C" const bq::screenshots::CaptionModule* bq_caption_module();
