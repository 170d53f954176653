/*
 * Escapes and unescapes text byte by byte, with no knowledge of URL parts. Since "%" itself is
 * escaped, decoding gives back exactly the bytes that were encoded; the path form first replaces
 * bytes that are not UTF-8.
 */
#include "core/percent.hpp"

#include "core/text.hpp"

namespace bq::core {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string percent_encode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    // A negative char would give a negative index below; byte 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0F]);
    }
  }
  return out;
}

std::string percent_encode_path(const std::filesystem::path& path) {
  return percent_encode(lossy_utf8(path.native()));
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // The loop's own step passes the second digit. Output is not scanned again: "%2541" gives
        // "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string percent_decode_utf8(std::string_view text) {
  std::string bytes = percent_decode(text);
  // An empty result thus means either empty input or invalid bytes.
  if (!is_valid_utf8(bytes)) return {};
  return bytes;
}

}  // namespace bq::core
