#pragma once
// Unicode text in UTF-8: trimming, lossy decoding, counting, case mapping.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq::core {

inline constexpr char32_t replacement_character = U'\uFFFD';

// Without leading and trailing White_Space characters (Unicode's property, so
// U+00A0 and U+3000 too). A view into `text`.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Each ill-formed sequence (a maximal subpart) becomes U+FFFD; valid text comes
// back unchanged.
std::string lossy_utf8(std::string_view bytes);

// Code points of the text, read lossily as above.
std::vector<char32_t> code_points(std::string_view text);

// Calls `visit(char32_t)` for each code point, read lossily; no allocation.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit);

// Appends the UTF-8 form of a code point (a surrogate or a value past U+10FFFF
// appends U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

// Unicode scalar values in the text (read lossily).
std::size_t character_count(std::string_view text);

// The first `count` characters (Unicode scalar values, read lossily).
std::string first_chars(std::string_view text, std::size_t count);

// Without every leading and trailing `c`.
std::string_view strip_char(std::string_view text, char c);

// The lines split at "\n", each without a final "\r". A text that ends in "\n"
// gives no empty last line; an empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text);

// Calls `visit(std::string_view line)` for each line as split_lines gives it,
// except that a text ending in "\n" (or an empty text) ends with one empty line.
// Stops early when `visit` returns true.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit);

enum class PlusSign { allowed, refused };

// ASCII decimal digits (after one optional "+" where allowed) whose value fits
// in 32 bits; nothing else is a number.
std::optional<std::uint32_t> parse_u32(std::string_view text, PlusSign plus = PlusSign::allowed);

// Only A-Z lowered; for protocol words, header names and hex digits.
std::string ascii_lower(std::string_view text);

// A name that stays one folder entry when joined to a path: not empty, not "."
// or "..", and without "/", "\\" or NUL.
bool is_plain_component(std::string_view name);

// Appends `text` with "&", "<" and ">" as entities for HTML or XML, and `"` too
// inside an attribute value.
void escape_markup_into(std::string& out, std::string_view text, bool attribute);

// Full case mapping, independent of locale: "ß" upper is "SS", a final sigma
// lowers to "ς".
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The Alphabetic property; the Numeric one means general category Nd, Nl or No.
bool is_alphabetic(char32_t code_point);
bool is_numeric(char32_t code_point);
bool is_white_space(char32_t code_point);

namespace detail {
// Decodes one code point at `text[pos]`, advancing `pos` past it (one maximal
// subpart for an ill-formed sequence, which gives U+FFFD).
char32_t next_code_point(std::string_view text, std::size_t& pos);
}  // namespace detail

template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) visit(detail::next_code_point(text, pos));
}

template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (visit(line)) return;
    start = end + 1;
  }
}

}  // namespace bq::core
