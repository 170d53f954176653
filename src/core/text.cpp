/*
 * Decodes, checks, repairs and converts UTF-8 text, with ICU supplying character properties and
 * case mapping. The functions that work in characters share one decoder, which moves a position
 * forward by at least one byte per call, so loops built on it end on any input. Validation and
 * repair add a check that tells a real U+FFFD from a decoding failure, and case mapping repairs
 * its input before ICU sees it. The line, number and markup functions compare single bytes, which
 * works because multi-byte UTF-8 sequences contain no byte below 0x80. Returned views point into
 * the caller's text and must not outlive it.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace bq::core {

namespace detail {

// Needs `pos` below text.size(), since the lead byte is read unchecked. A byte that breaks a
// sequence is not consumed but starts the next call: E2 82 41 gives U+FFFD with `pos` at 2, then
// "A".
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // Bounds of the second byte narrow for E0, ED, F0 and F4, which rules out
  // overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall to the last branch together with stray
  // continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return replacement_character;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < length; ++k, ++i) {
    // The text ends inside a sequence: the bytes read so far count as one ill-formed unit.
    if (i >= text.size()) {
      pos = i;
      return replacement_character;
    }
    const unsigned char next = byte(i);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (next < lo || next > hi) {
      pos = i;
      return replacement_character;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  pos = i;
  return value;
}

}  // namespace detail

namespace {

// The decoder gives U+FFFD both for a real U+FFFD and for a bad sequence; this
// tells the two apart.
bool next_is_valid(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  const char32_t c = detail::next_code_point(text, pos);
  return c != replacement_character || text.substr(start, pos - start) == "\xEF\xBF\xBD";
}

// Goes from UTF-8 to UTF-16, through `convert`, and back. `convert` must follow ICU's convention
// of returning the full length needed even when the buffer is too small. When a checked step
// fails, the repaired but unmapped text is returned.
template <class Convert>
std::string case_map(std::string_view text, Convert convert) {
  const std::string valid = lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  // With no buffer this call only measures, and ICU reports that as an overflow. The status has to
  // be reset before the next call, because ICU functions do nothing when handed a failure status.
  u_strFromUTF8(nullptr, 0, &utf16_length, valid.data(), static_cast<int32_t>(valid.size()),
                &status);
  std::u16string source(static_cast<std::size_t>(utf16_length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(source.data(), utf16_length, nullptr, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;

  // Mapping can lengthen the text ("ß" becomes "SS"); the 16 spare units let small growth succeed
  // in one pass.
  std::u16string mapped(source.size() + 16, u'\0');
  status = U_ZERO_ERROR;
  int32_t mapped_length = convert(mapped.data(), static_cast<int32_t>(mapped.size()), source.data(),
                                  utf16_length, &status);
  // After an overflow `mapped_length` holds the length required, so the second pass gets a buffer
  // of exactly that size. The missing terminator is then only a warning, which U_FAILURE does not
  // count.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    mapped.assign(static_cast<std::size_t>(mapped_length), u'\0');
    status = U_ZERO_ERROR;
    mapped_length = convert(mapped.data(), mapped_length, source.data(), utf16_length, &status);
  }
  if (U_FAILURE(status)) return valid;

  std::string out;
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  // Passes `mapped_length`, not mapped.size(): the buffer may end in unused zero units.
  u_strToUTF8(nullptr, 0, &out_length, mapped.data(), mapped_length, &status);
  out.assign(static_cast<std::size_t>(out_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_length, nullptr, mapped.data(), mapped_length, &status);
  if (U_FAILURE(status)) return valid;
  return out;
}

}  // namespace

bool is_white_space(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t code_point) {
  const int8_t category = u_charType(static_cast<UChar32>(code_point));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decodes on a copy of the position, so the first character that is not white space stays in
    // the result.
    std::size_t next = pos;
    if (!is_white_space(detail::next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Decoding forward keeps ill-formed bytes from being mistaken for a tail.
  std::size_t pos = 0, end = 0;
  // `end` is the offset just past the last character that is not white space: for "a b " it goes
  // 1, then 3, and the result is "a b".
  while (pos < text.size()) {
    const char32_t c = detail::next_code_point(text, pos);
    if (!is_white_space(c)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII, most of any text the program reads, goes eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, because `pos` may be at an address not
      // aligned for 64 bits.
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      // The mask holds the top bit of each byte, so byte order does not matter. On a hit `pos`
      // stays at the start of the word and the code below takes over byte by byte.
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!next_is_valid(bytes, pos)) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (next_is_valid(bytes, pos))
      out.append(bytes.substr(start, pos - start));
    else
      out.append("\xEF\xBF\xBD");
  }
  return out;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // The byte count is an upper bound, as each code point uses up at least one byte.
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the ranges are tested, so that no ill-formed bytes are written.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement_character;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 gives C3 A9: the top bits go into the lead byte, the low six into the continuation
    // byte.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for_each_code_point(text, [&](char32_t) { ++count; });
  return count;
}

std::string to_lower(std::string_view text) {
  return case_map(text, [](UChar* dest, int32_t capacity, const UChar* src, int32_t length,
                           UErrorCode* status) {
    return u_strToLower(dest, capacity, src, length, "", status);
  });
}

std::string to_upper(std::string_view text) {
  return case_map(text, [](UChar* dest, int32_t capacity, const UChar* src, int32_t length,
                           UErrorCode* status) {
    return u_strToUpper(dest, capacity, src, length, "", status);
  });
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t taken = 0;
  // The visitor cannot stop the walk, so the rest of the text is still decoded, just not appended.
  for_each_code_point(text, [&](char32_t point) {
    if (taken++ < count) append_utf8(out, point);
  });
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view strip_char(std::string_view text, char c) {
  while (text.starts_with(c)) text.remove_prefix(1);
  while (text.ends_with(c)) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    // Without a line feed `end` is npos, and substr then takes the whole rest.
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::uint32_t> parse_u32(std::string_view text, PlusSign plus) {
  if (plus == PlusSign::allowed && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps `value` within 32 bits before the next multiplication, so
    // the 64-bit arithmetic cannot wrap however long the input is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Text that is already escaped is escaped again: "&lt;" becomes "&amp;lt;".
void escape_markup_into(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
}

}  // namespace bq::core
