// The caption module: the embedded Roboto Bold and the machine's fonts, laid out
// and drawn for caption_text.cpp, which loads this module for the first caption.
#include "screenshots/caption_module.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fmt/format.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <span>

namespace bq::screenshots {

namespace {

// A face the caption may draw with: FreeType for outlines and coverage,
// HarfBuzz (in font units) for shaping.
struct Face {
  std::string file;  // "" for the embedded font
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  // Starts at 0, so the first call with a real size reaches FreeType.
  float pixel_size = 0;  // the size the FreeType face is set to, in pixels per em

  Face() = default;
  // A copy would free both handles twice.
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  // Either handle may be null when opening stopped halfway. The FreeType library must still be
  // alive here.
  ~Face() {
    if (hb) hb_font_destroy(hb);
    if (ft) FT_Done_Face(ft);
  }

  // Index 0 is the font's missing-glyph entry, so it stands for "not covered".
  bool has(char32_t cp) const { return FT_Get_Char_Index(ft, cp) != 0; }
  float units_per_em() const { return static_cast<float>(ft->units_per_EM); }
  void set_pixel_size(float em) {
    if (em != pixel_size) {
      // FreeType takes the size in 64ths of a point, and at 72 dpi a point is a pixel: 40.5 pixels
      // per em is passed as 2592.
      FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(em * 64.0f)), 72, 72);
      pixel_size = em;
    }
  }
};

// Takes over the caller's reference to the blob. The face holds the blob and the font holds the
// face, so both local references can be dropped at once and hb_font_destroy later frees the chain.
// With the scale set to the em size, positions come back in font units.
hb_font_t* hb_font_for(hb_blob_t* blob, long index, unsigned upem) {
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index & 0xFFFF));
  hb_blob_destroy(blob);
  hb_font_t* font = hb_font_create(face);
  hb_face_destroy(face);
  hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
  // The low 16 bits of the index choose the face in the file, the high bits a named instance
  // counted from 1. HarfBuzz counts instances from 0: 0x20001 means face 1 and instance 1 here.
  if (index >> 16) hb_font_set_var_named_instance(font, static_cast<unsigned>((index >> 16) - 1));
  return font;
}

// The machine's fonts, asked only when a caption holds a character the
// embedded font lacks: loading fontconfig's configuration costs more than a
// whole Latin caption. Shared by every composition, hence the lock.
struct SystemFont {
  std::string file;
  int index = 0;
};

class SystemFonts {
 public:
  static SystemFonts& get() {
    static SystemFonts fonts;
    return fonts;
  }

  // The best bold sans-serif outline font that has every one of `cps`.
  std::optional<SystemFont> find(const std::vector<char32_t>& cps, const std::string& language) {
    // The key is the language, a line break and the characters in hexadecimal, such as "65e5 " for
    // U+65E5. The order of the characters is part of it.
    std::string key = language + '\n';
    for (char32_t cp : cps) key += fmt::format("{:x} ", static_cast<std::uint32_t>(cp));
    // Held through the search as well, so the configuration is loaded and used by one thread at a
    // time.
    std::lock_guard lock(m_mutex);
    if (auto known = m_found.find(key); known != m_found.end()) return known->second;
    if (!m_config) m_config = FcInitLoadConfigAndFonts();
    auto found = m_config ? search(cps, language) : std::nullopt;
    // A miss is kept too, so a character that no font covers is not searched for again in the same
    // language.
    m_found.emplace(key, found);
    return found;
  }

 private:
  // The pattern only states preferences: fontconfig sorts the fonts by closeness to it, and the
  // loop takes the first one that passes the hard conditions.
  std::optional<SystemFont> search(const std::vector<char32_t>& cps, const std::string& language) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    for (char32_t cp : cps) FcCharSetAddChar(wanted, cp);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (!language.empty())
      FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
    // Both substitutions have to run before the sort; they apply the configured rules and fill in
    // the values the pattern leaves open.
    FcConfigSubstitute(m_config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse keeps the list untrimmed. Trimming would drop a font whose characters are already
    // covered by several earlier ones together, though it may be the first to hold all the wanted
    // ones by itself.
    FcFontSet* sorted = FcFontSort(m_config, pattern, FcFalse, nullptr, &result);
    std::optional<SystemFont> found;
    for (int i = 0; sorted && i < sorted->nfont && !found; ++i) {
      FcPattern* candidate = sorted->fonts[i];
      FcCharSet* has = nullptr;
      FcBool outline = FcFalse, colour = FcFalse;
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetCharSet(candidate, FC_CHARSET, 0, &has) != FcResultMatch) continue;
      if (FcPatternGetBool(candidate, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline)
        continue;
      // Colour fonts hold bitmaps the outline drawing cannot use.
      if (FcPatternGetBool(candidate, FC_COLOR, 0, &colour) == FcResultMatch && colour) continue;
      if (FcPatternGetString(candidate, FC_FILE, 0, &file) != FcResultMatch) continue;
      // The result is not looked at: without an index the 0 set above stands.
      FcPatternGetInteger(candidate, FC_INDEX, 0, &index);
      if (!std::all_of(cps.begin(), cps.end(),
                       [&](char32_t cp) { return FcCharSetHasChar(has, cp); }))
        continue;
      // Copies the path, because `file` points into a pattern that is freed with the sorted set
      // below.
      found = SystemFont{reinterpret_cast<const char*>(file), index};
    }
    if (sorted) FcFontSetDestroy(sorted);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return found;
  }

  std::mutex m_mutex;
  FcConfig* m_config = nullptr;
  std::map<std::string, std::optional<SystemFont>> m_found;
};

}  // namespace

struct CaptionFont::Impl {
  FT_Library library = nullptr;
  std::unique_ptr<Face> embedded;
  std::vector<std::unique_ptr<Face>> borrowed;

  // Faces go before the library: FT_Done_FreeType also destroys faces that are still open, and
  // ~Face would then free them again. The members' own destructors would run too late, after this
  // body.
  ~Impl() {
    embedded.reset();
    borrowed.clear();
    if (library) FT_Done_FreeType(library);
  }

  // The factor from Roboto's font units to pixels at `scale` pixels of
  // ascent-to-descent height, and the em size every face is drawn at.
  float factor(float scale) const {
    // The descender is negative in FreeType, so subtracting it adds its size: ascender 1900,
    // descender -500 and scale 48 give 48 / 2400 = 0.02 pixels per unit.
    return scale / static_cast<float>(embedded->ft->ascender - embedded->ft->descender);
  }

  // Opens a system face once per font object and returns it again for the same file and index. The
  // vector holds owning pointers, so a returned Face stays where it is when the vector grows,
  // until the Impl is destroyed. Null means the file could not be opened.
  Face* borrow(const SystemFont& font) {
    for (auto& face : borrowed)
      if (face->file == font.file && face->ft->face_index == font.index) return face.get();
    auto face = std::make_unique<Face>();
    if (FT_New_Face(library, font.file.c_str(), font.index, &face->ft) != 0) {
      // Leaves ~Face nothing to close after a failed open.
      face->ft = nullptr;
      return nullptr;
    }
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(font.file.c_str());
    if (!blob) return nullptr;
    face->hb = hb_font_for(blob, font.index, face->ft->units_per_EM);
    face->file = font.file;
    borrowed.push_back(std::move(face));
    return borrowed.back().get();
  }
};

namespace {

// Neither FreeType nor the read-only blob copies the bytes, which is why they must stay in place.
// An early return destroys the half-built Impl with whatever it had opened. On success the caller
// owns the pointer and gives it back through close_font.
Result<CaptionFont::Impl*> open_font(std::span<const unsigned char> bytes) {
  auto impl = std::make_unique<CaptionFont::Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) return fail("FreeType could not start");
  impl->embedded = std::make_unique<Face>();
  if (FT_New_Memory_Face(impl->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                         &impl->embedded->ft) != 0) {
    impl->embedded->ft = nullptr;
    return fail("The embedded caption font does not parse");
  }
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  impl->embedded->hb = hb_font_for(blob, 0, impl->embedded->ft->units_per_EM);
  return impl.release();
}

void close_font(CaptionFont::Impl* impl) {
  delete impl;
}

}  // namespace

namespace {

struct CodePoint {
  char32_t cp;
  std::size_t at;  // byte offset in the text
};

// UTF-8 to code points; a broken sequence counts as U+FFFD.
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length: 0xE6 >> 4 is 0xE, so three bytes. A stray continuation byte
    // such as 0x97 matches none of the forms and gets 0.
    int length = byte < 0x80           ? 1
                 : (byte >> 5) == 0x6  ? 2
                 : (byte >> 4) == 0xE  ? 3
                 : (byte >> 3) == 0x1E ? 4
                                       : 0;
    // Also catches a sequence cut off by the end of the text, before the loop below could read
    // past it.
    if (length == 0 || i + length > text.size()) {
      out.push_back({0xFFFD, i});
      ++i;
      continue;
    }
    // The mask keeps the payload of the lead byte. For E6 97 A5 it is 0x0F and leaves 6; the next
    // two bytes add six bits each, giving 0x197 and then 0x65E5.
    char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
    bool ok = true;
    for (int k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    out.push_back({ok ? cp : 0xFFFD, i});
    // After a broken sequence only one byte is skipped, so a valid character right behind it is
    // still found.
    i += ok ? length : 1;
  }
  return out;
}

// The reverse of code_points for one character, used in the error text: U+65E5 becomes E6 97 A5.
std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Characters such as joiners and variation selectors show nothing themselves, so a font without
// them still counts as covering the text.
bool ignorable(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}
bool is_mark(char32_t cp) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_M_MASK) != 0;
}

// fontconfig's form of a store language code: lower case, and the script
// subtags of Chinese as the territories its language tables know.
std::string fontconfig_language(std::string_view code) {
  std::string out;
  for (char c : code)
    out += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Tested on the lowered text, so "zh-Hans" matches. Whatever follows the script is dropped:
  // "zh-Hant-HK" also becomes "zh-tw".
  if (out.starts_with("zh-hans")) return "zh-cn";
  if (out.starts_with("zh-hant")) return "zh-tw";
  return out;
}

bool right_to_left_language(std::string_view code) {
  std::string locale(code);
  std::replace(locale.begin(), locale.end(), '-', '_');
  // An empty code counts as left to right.
  return !locale.empty() && uloc_isRightToLeft(locale.c_str());
}

Error missing_glyph(char32_t cp, std::string_view language) {
  return Error{
      fmt::format("No font on this machine has a glyph for \"{}\" (U+{:04X}) in the {} caption",
                  utf8(cp), static_cast<std::uint32_t>(cp), language)};
}

struct Placed {
  // Owned by the font's Impl, so a Placed must not outlive the font.
  Face* face;
  FT_UInt glyph;
  float x;     // origin, in pixels from the line's left edge
  float rise;  // pixels above the baseline
  std::size_t at;
};

struct Line {
  std::vector<Placed> glyphs;
  // Also the pen while the line is being laid out: the next glyph starts here.
  float width = 0;
  float baseline = 0;
  float em = 0;  // pixels per em every face is drawn at
};

// Consecutive characters of one bidi run that one face draws.
struct Segment {
  Face* face;
  // Half open: `to` is one past the last character.
  std::size_t from, to;  // indices into the code points
  UScriptCode script;
};

// Roboto's own layout: advances and pair kerning from the font's tables, as
// every Latin caption has always been set.
void place_embedded(Line& line, Face& face, float f, std::span<const CodePoint> cps) {
  // The last glyph with an outline. A space has none and leaves it as it is, so in "A V" the pair
  // A and V is still looked up. It starts empty for each segment, so nothing is kerned across a
  // change of face.
  std::optional<FT_UInt> earlier;
  for (const auto& [cp, at] : cps) {
    FT_UInt index = FT_Get_Char_Index(face.ft, cp);
    if (index == 0) continue;  // an invisible character the font leaves out
    // Unscaled loading gives advances in font units, which f turns into pixels.
    if (FT_Load_Glyph(face.ft, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) !=
        0)
      continue;
    bool outlined =
        face.ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face.ft->glyph->outline.n_contours > 0;
    float advance = static_cast<float>(face.ft->glyph->metrics.horiAdvance) * f;
    if (outlined && earlier && FT_HAS_KERNING(face.ft)) {
      FT_Vector kern{};
      // Has to move the pen before the glyph is recorded, since kerning shifts the second glyph of
      // the pair.
      if (FT_Get_Kerning(face.ft, *earlier, index, FT_KERNING_UNSCALED, &kern) == 0)
        line.width += static_cast<float>(kern.x) * f;
    }
    if (outlined) {
      line.glyphs.push_back({&face, index, line.width, 0, at});
      earlier = index;
    }
    // Runs for glyphs without an outline too: a space widens the line but adds no glyph to it.
    line.width += advance;
  }
}

Result<void> place_shaped(Line& line, const Segment& segment, bool rtl,
                          const std::vector<CodePoint>& cps, const std::vector<std::uint32_t>& all,
                          std::string_view language) {
  Face& face = *segment.face;
  // The em in pixels is the same for every face, but the units differ by font: at 40.96 pixels per
  // em, a face of 1000 units gets 0.04096.
  float f = line.em / face.units_per_em();
  hb_buffer_t* buffer = hb_buffer_create();
  // The whole text is passed with the segment marked inside it, so HarfBuzz sees the neighbours
  // and letters that join, as in Arabic, take the right form at the edges. Clusters then count
  // from the start of the text and index cps directly.
  hb_buffer_add_utf32(buffer, all.data(), static_cast<int>(all.size()),
                      static_cast<unsigned>(segment.from),
                      static_cast<int>(segment.to - segment.from));
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, hb_script_from_string(uscript_getShortName(segment.script), -1));
  std::string tag(language);
  hb_buffer_set_language(buffer, hb_language_from_string(tag.c_str(), -1));
  hb_shape(face.hb, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  // HarfBuzz returns right-to-left glyphs in visual order, so the pen moves rightwards for both
  // directions.
  for (unsigned i = 0; i < count; ++i) {
    const CodePoint& source = cps[infos[i].cluster];
    // Glyph 0 means the face has nothing for this character. An invisible one is passed over; any
    // other fails the whole caption.
    if (infos[i].codepoint == 0) {
      if (ignorable(source.cp)) continue;
      hb_buffer_destroy(buffer);
      return std::unexpected(missing_glyph(source.cp, language));
    }
    // The offsets move this glyph alone, as for a mark set over its letter; the pen follows the
    // advance.
    line.glyphs.push_back({&face, infos[i].codepoint,
                           line.width + static_cast<float>(positions[i].x_offset) * f,
                           static_cast<float>(positions[i].y_offset) * f, source.at});
    line.width += static_cast<float>(positions[i].x_advance) * f;
  }
  hb_buffer_destroy(buffer);
  return {};
}

// Decodes the text, chooses a face and script for each character, has ICU order the runs, and
// places the segments from left to right with line.width as the pen. A text with nothing left
// after decoding gives a line without glyphs and of width 0.
Result<Line> lay_out(CaptionFont::Impl& font, float scale, std::string_view text,
                     std::string_view language) {
  Line line;
  float f = font.factor(scale);
  line.em = f * font.embedded->units_per_em();
  line.baseline = static_cast<float>(font.embedded->ft->ascender) * f;

  std::vector<CodePoint> cps;
  // Control characters, line breaks among them, are dropped, so a caption is one line. Each kept
  // character still carries its byte offset in the original text.
  for (const auto& point : code_points(text))
    if (u_charType(static_cast<UChar32>(point.cp)) != U_CONTROL_CHAR) cps.push_back(point);
  if (cps.empty()) return line;
  std::vector<std::uint32_t> all;
  std::u16string units;
  // ICU counts UTF-16 units while the rest counts code points. For "a", U+1F600, "b" there are
  // four units, which map to 0, 1, 1, 2.
  std::vector<std::size_t> unit_to_cp;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    all.push_back(cps[i].cp);
    UChar pair[2];
    int length = 0;
    [[maybe_unused]] UBool error = false;  // code points above U+10FFFF are already U+FFFD
    U16_APPEND(pair, length, 2, static_cast<UChar32>(cps[i].cp), error);
    for (int k = 0; k < length; ++k) {
      units += static_cast<char16_t>(pair[k]);
      unit_to_cp.push_back(i);
    }
  }

  // Which face draws which character: Roboto whenever it can, else the face
  // already in use for this run, else the best system font for the character
  // with the marks and invisible characters that follow it.
  std::string fc_language = fontconfig_language(language);
  std::vector<Face*> face_of(cps.size(), nullptr);
  std::vector<UScriptCode> script_of(cps.size(), USCRIPT_COMMON);
  Face* current = font.embedded.get();
  UScriptCode script = USCRIPT_COMMON;
  for (std::size_t i = 0; i < cps.size();) {
    // A character and the marks after it are handled as one group, so an accent is drawn by the
    // same face as its letter.
    std::size_t end = i + 1;
    while (end < cps.size() && (is_mark(cps[end].cp) || ignorable(cps[end].cp))) ++end;
    // Stays empty for a lone invisible character. all_of over nothing is true, so a face is chosen
    // before needed.front() could be reached.
    std::vector<char32_t> needed;
    for (std::size_t k = i; k < end; ++k)
      if (!ignorable(cps[k].cp)) needed.push_back(cps[k].cp);
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode own = uscript_getScript(static_cast<UChar32>(cps[i].cp), &status);
    // Spaces, digits and most punctuation belong to no single script and take that of the text
    // before them.
    bool weak = own == USCRIPT_COMMON || own == USCRIPT_INHERITED;
    if (!weak) script = own;
    auto covers = [&](const Face* face) {
      return std::all_of(needed.begin(), needed.end(), [&](char32_t cp) { return face->has(cp); });
    };
    Face* chosen = nullptr;
    // The order matters: a weak character stays with the current face, so a space inside Japanese
    // text does not split the run, while a strong one tries Roboto first, so a Latin word after it
    // returns to Roboto.
    if (weak && covers(current))
      chosen = current;
    else if (covers(font.embedded.get()))
      chosen = font.embedded.get();
    else if (current != font.embedded.get() && covers(current))
      chosen = current;
    else if (auto system = SystemFonts::get().find(needed, fc_language))
      chosen = font.borrow(*system);
    if (!chosen) {
      // No face could be had for the whole group. If one of its characters is in no font at all,
      // that one is named in the error.
      for (char32_t cp : needed)
        if (!SystemFonts::get().find({cp}, fc_language) && !font.embedded->has(cp))
          return std::unexpected(missing_glyph(cp, language));
      // Otherwise the font of the first character takes the group, and shaping decides whether it
      // can draw the marks.
      auto base = SystemFonts::get().find({needed.front()}, fc_language);
      chosen = base ? font.borrow(*base) : nullptr;
      if (!chosen) return std::unexpected(missing_glyph(needed.front(), language));
    }
    for (std::size_t k = i; k < end; ++k) face_of[k] = chosen, script_of[k] = script;
    current = chosen;
    i = end;
  }
  // Common characters before the first strong one take its script.
  if (auto first = std::find_if(script_of.begin(), script_of.end(),
                                [](UScriptCode s) { return s != USCRIPT_COMMON; });
      first != script_of.end())
    std::fill(script_of.begin(), first, *first);

  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_open();
  // Both constants take the direction from the first strong character. The language counts when
  // there is none: "123" reads as a right-to-left paragraph in an Arabic caption.
  ubidi_setPara(
      bidi, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()),
      right_to_left_language(language) ? UBIDI_DEFAULT_RTL : UBIDI_DEFAULT_LTR, nullptr, &status);
  // Counting the runs does the reordering and can fail itself, so the status is tested after both
  // calls.
  int32_t runs = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
  if (U_FAILURE(status)) {
    ubidi_close(bidi);
    return fail(
        fmt::format("The caption's reading order could not be found: {}", u_errorName(status)));
  }
  // Visual runs from left to right; inside a right-to-left run the segments
  // follow each other from right to left.
  for (int32_t run = 0; run < runs; ++run) {
    int32_t start = 0, length = 0;
    bool rtl = ubidi_getVisualRun(bidi, run, &start, &length) == UBIDI_RTL;
    std::size_t from = unit_to_cp[static_cast<std::size_t>(start)];
    // The last unit of the run is mapped and one added, which keeps surrogate pairs whole: in the
    // example above, start 1 and length 2 give from 1 and to 2.
    std::size_t to = unit_to_cp[static_cast<std::size_t>(start + length - 1)] + 1;
    std::vector<Segment> segments;
    // One HarfBuzz call takes one font and one script, so a change of either starts a new segment.
    for (std::size_t i = from; i < to; ++i)
      if (segments.empty() || segments.back().face != face_of[i] ||
          segments.back().script != script_of[i])
        segments.push_back({face_of[i], i, i + 1, script_of[i]});
      else
        segments.back().to = i + 1;
    if (rtl) std::reverse(segments.begin(), segments.end());
    for (const auto& segment : segments) {
      // Roboto inside a right-to-left run goes through HarfBuzz instead, which reverses the order
      // and mirrors brackets.
      if (segment.face == font.embedded.get() && !rtl) {
        place_embedded(line, *segment.face, f,
                       std::span(cps).subspan(segment.from, segment.to - segment.from));
        continue;
      }
      if (auto placed = place_shaped(line, segment, rtl, cps, all, language); !placed) {
        ubidi_close(bidi);
        return std::unexpected(placed.error());
      }
    }
  }
  ubidi_close(bidi);
  return line;
}

// Renders one glyph whose origin sits at (origin_x, origin_y) of the canvas
// space; calls plot(px, py, coverage) for each pixel of its box.
template <class Plot>
void render_glyph(Face& face, float em, FT_UInt index, float origin_x, float origin_y,
                  Plot&& plot) {
  // Layout loads Roboto unscaled and a Face may last have been set to another size, so the size is
  // set before each load.
  face.set_pixel_size(em);
  if (FT_Load_Glyph(face.ft, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  if (face.ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
  // The origin is split into a whole pixel and a fraction: 12.25 gives 12 and shifts the outline
  // by 16/64, so the coverage keeps the exact position. The vertical shift is negated because
  // FreeType's y axis points up and the canvas's down.
  float base_x = std::floor(origin_x);
  float base_y = std::floor(origin_y);
  FT_Outline_Translate(&face.ft->glyph->outline, std::lround((origin_x - base_x) * 64.0f),
                       -std::lround((origin_y - base_y) * 64.0f));
  if (FT_Render_Glyph(face.ft->glyph, FT_RENDER_MODE_NORMAL) != 0) return;
  const FT_Bitmap& bitmap = face.ft->glyph->bitmap;
  auto left = static_cast<std::int64_t>(base_x) + face.ft->glyph->bitmap_left;
  // bitmap_top is the distance from the baseline up to the first row, hence the subtraction.
  auto top = static_cast<std::int64_t>(base_y) - face.ft->glyph->bitmap_top;
  for (unsigned row = 0; row < bitmap.rows; ++row)
    for (unsigned col = 0; col < bitmap.width; ++col) {
      // Rows are pitch bytes apart, which can be more than the width; each byte is the coverage of
      // one pixel from 0 to 255.
      auto coverage = bitmap.buffer[row * bitmap.pitch + col];
      plot(left + col, top + row, coverage / 255.0f);
    }
}

Result<std::vector<CaptionGlyph>> glyphs_of(CaptionFont::Impl& font, float scale,
                                            std::string_view text, std::string_view language) {
  auto line = lay_out(font, scale, text, language);
  if (!line) return std::unexpected(line.error());
  std::vector<CaptionGlyph> out;
  // Copies file, index and position out, so the result holds no pointer into the font.
  for (const auto& placed : line->glyphs)
    out.push_back(
        {placed.face->file, placed.face->ft->face_index, placed.glyph, placed.x, placed.at});
  return out;
}

// The width is the pen's travel cut to whole pixels, so 120.9 gives 120. The height is that of the
// tallest single glyph, not the span from the highest top to the lowest bottom of the line.
Result<std::pair<std::uint32_t, std::uint32_t>> size_of(CaptionFont::Impl& font, float scale,
                                                        std::string_view text,
                                                        std::string_view language) {
  if (text.empty()) return std::pair<std::uint32_t, std::uint32_t>{0, 0};
  auto line = lay_out(font, scale, text, language);
  if (!line) return std::unexpected(line.error());
  unsigned height = 0;
  for (const auto& placed : line->glyphs) {
    FT_Face face = placed.face->ft;
    placed.face->set_pixel_size(line->em);
    if (FT_Load_Glyph(face, placed.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    // The box is in 64ths of a pixel: from -20 to 1500 is 1520, or 23.75 pixels, counted as 23.
    auto rows = static_cast<long>(std::floor((box.yMax - box.yMin) / 64.0));
    height = std::max<unsigned>(height, rows > 0 ? static_cast<unsigned>(rows) : 0);
  }
  auto width = line->width > 0 ? static_cast<std::uint32_t>(line->width) : 0u;
  return std::pair<std::uint32_t, std::uint32_t>{width, height};
}

Result<void> draw(images::RgbaImage& canvas, Rgba colour, std::int32_t x, std::int32_t y,
                  float scale, CaptionFont::Impl& font, std::string_view text,
                  std::string_view language) {
  if (text.empty()) return {};
  // The whole line is laid out before the first pixel is touched, so a failed layout leaves the
  // canvas as it was.
  auto line = lay_out(font, scale, text, language);
  if (!line) return std::unexpected(line.error());
  for (const auto& placed : line->glyphs)
    render_glyph(*placed.face, line->em, placed.glyph, placed.x, line->baseline - placed.rise,
                 [&](std::int64_t gx, std::int64_t gy, float c) {
                   // Signed 64-bit sums let a glyph start left of or above the canvas; the test
                   // below skips those pixels.
                   std::int64_t px = x + gx;
                   std::int64_t py = y + gy;
                   if (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height) return;
                   auto* pixel =
                       canvas.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
                   for (int k = 0; k < 4; ++k) {
                     // With coverage 0.5, 200 over 100 gives 150. Alpha goes through the same mix,
                     // and fractions are cut off.
                     float v = colour[k] * c + pixel[k] * (1.0f - c);
                     pixel[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
                   }
                 });
  return {};
}

}  // namespace

}  // namespace bq::screenshots

// C linkage and default visibility keep the name findable by the loader, which looks it up as
// "bq_caption_module".
extern "C" __attribute__((visibility("default"))) const bq::screenshots::CaptionModule*
bq_caption_module() {
  using namespace bq::screenshots;
  // Filled by position, so the order must be that of the fields in CaptionModule. Being static,
  // the table stays valid for as long as the module is loaded.
  static const CaptionModule module{
      kCaptionModuleVersion, open_font, close_font, glyphs_of, size_of, draw};
  return &module;
}
