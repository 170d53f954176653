/*
 * Turns a slug into an ASCII identifier part and checks store identifiers. Slugs are
 * transliterated first and filtered afterwards, so an accented letter can survive as its base
 * letter. The two checks work on raw bytes without transliteration and return either a message to
 * show or nothing.
 */
#include "project/store_identifiers.hpp"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace bq {
namespace {

bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string latin_ascii(std::string_view text) {
  static std::mutex mutex;
  // Built once, on the first call, and then shared, which is why each use takes the mutex. If ICU
  // cannot make it, the text passes through unchanged and the caller's filter drops its non-ASCII
  // letters.
  static std::unique_ptr<icu::Transliterator> transliterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  if (transliterator) {
    std::lock_guard lock(mutex);
    transliterator->transliterate(unicode);
  }
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

std::string ascii_identifier_part(std::string_view slug) {
  std::string part;
  for (char c : latin_ascii(slug))
    if (ascii_letter(c) || ascii_digit(c)) part += c;
  if (part.empty()) return "app";
  // Tested after the filter, since dropping characters can bring a digit to the front: "-3d"
  // becomes "3d", then "app3d".
  if (ascii_digit(part.front())) part.insert(0, "app");
  return part;
}

std::optional<std::string> bundle_id_problem(std::string_view bundle_id) {
  for (char c : bundle_id)
    if (!ascii_letter(c) && !ascii_digit(c) && c != '-' && c != '.')
      return std::string(
          "App Store Connect accepts only letters, digits, hyphens (-) and periods (.) in a "
          "bundle ID.");
  return std::nullopt;
}

std::optional<std::string> android_package_problem(std::string_view package) {
  const std::string message =
      "Android needs a package of two or more parts separated by periods, each starting with a "
      "letter and holding only letters, digits and underscores (_).";
  int parts = 0;
  while (true) {
    auto end = package.find('.');
    // With no period left, `end` is npos and the part is the whole remainder. "com." leaves an
    // empty remainder for the second turn, which is refused there.
    auto part = package.substr(0, end);
    if (part.empty() || !ascii_letter(part.front())) return message;
    for (char c : part)
      if (!ascii_letter(c) && !ascii_digit(c) && c != '_') return message;
    ++parts;
    if (end == std::string_view::npos) break;
    package.remove_prefix(end + 1);
  }
  if (parts < 2) return message;
  return std::nullopt;
}

}  // namespace bq
