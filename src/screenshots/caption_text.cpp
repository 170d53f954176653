// The program's side of the caption module: loads brightquay-captions.so when
// the first caption font is opened and forwards to it; the colour parser.
#include "screenshots/caption_text.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <span>

#include "platform/modules.hpp"
#include "screenshots/caption_module.hpp"

namespace bq::embedded {
// The module reads these bytes in place, so they must outlive every open font.
std::span<const unsigned char> roboto_bold();
}

namespace bq::screenshots {

namespace {

constexpr const char* kModuleName = "brightquay-captions.so";

// Null until the module is loaded; atomic because compositions on different threads may each open
// a font.
std::atomic<const CaptionModule*> loaded_module = nullptr;

Result<const CaptionModule*> caption_module() {
  return platform::load_once(loaded_module, [] {
    return platform::open_module<CaptionModule>(platform::module_places(kModuleName),
                                                "bq_caption_module", kCaptionModuleVersion,
                                                "caption", kModuleName);
  });
}

// Only an opened font exists, so the module is loaded whenever one is used.
const CaptionModule& module() {
  // The first * takes the pointer out of the Result unchecked, the second gives the table. Calling
  // this before a font was opened could dereference a failed load.
  return **caption_module();
}

}  // namespace

Result<CaptionFont> CaptionFont::open() {
  auto module = caption_module();
  if (!module) return std::unexpected(module.error());
  auto impl = (*module)->open(embedded::roboto_bold());
  if (!impl) return std::unexpected(impl.error());
  // The module's own close becomes the deleter, so the code that allocated the Impl also frees it,
  // and this side needs no definition of it.
  return CaptionFont(*impl, (*module)->close);
}

Result<std::vector<CaptionGlyph>> caption_glyphs(float scale, const CaptionFont& font,
                                                 std::string_view text, std::string_view language) {
  return module().caption_glyphs(font.impl(), scale, text, language);
}

Result<std::pair<std::uint32_t, std::uint32_t>> text_size(float scale, const CaptionFont& font,
                                                          std::string_view text,
                                                          std::string_view language) {
  return module().text_size(font.impl(), scale, text, language);
}

Result<void> draw_text(images::RgbaImage& canvas, Rgba colour, std::int32_t x, std::int32_t y,
                       float scale, const CaptionFont& font, std::string_view text,
                       std::string_view language) {
  auto drawn = module().draw_text(canvas, colour, x, y, scale, font.impl(), text, language);
  // Which font drew which glyph, for a caption that looks wrong.
  if (drawn && !text.empty() && spdlog::should_log(spdlog::level::debug)) {
    std::string summary;
    // Lays the line out a second time, a cost the level check keeps to debug runs. A failure here
    // leaves the summary empty and does not change the outcome of the drawing.
    if (auto glyphs = caption_glyphs(scale, font, text, language))
      for (const auto& glyph : *glyphs)
        summary +=
            fmt::format(" {}#{}", glyph.font.empty() ? "Roboto-Bold" : glyph.font, glyph.glyph);
    spdlog::debug("caption [{}] \"{}\":{}", language, text, summary);
  }
  return drawn;
}

std::optional<Rgba> parse_hex_color(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  // Digits are read in pairs, so the short form "#FFF" is refused.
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
    // "3B" gives 3 * 16 + 11 = 59.
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  // Tested after the whole text was read: a bad digit in a fourth pair still refuses the colour,
  // while a valid fourth pair is dropped and alpha stays 255.
  if (bytes.size() < 3) return std::nullopt;
  return Rgba{bytes[0], bytes[1], bytes[2], 255};
}

}  // namespace bq::screenshots
