/*
 * Pins down helpers for UTF-8 text with exact results: trimming, repair, decoding and encoding,
 * case mapping, character properties, number parsing and line splitting. Much of the input is
 * written as raw byte escapes, so that ill-formed sequences can be given too. Where text is
 * decoded or repaired, a bad piece becomes U+FFFD, the bytes EF BF BD, while trim leaves bad bytes
 * alone.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bq::core {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0name\xE3\x80\x80", "name"},                        // U+00A0, U+3000
      {"\xE2\x80\xA8x\xC2\x85", "x"},                              // line separator, next line
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not
      {" \xFF ", "\xFF"},                                          // ill-formed bytes stay
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(LossyUtf8, ReplacesEachMaximalSubpart) {
  // A hex escape takes in every hex digit after it, so the FF byte and the letter b have to be
  // separate literals. ED may not be followed by A0, so each byte of the surrogate is replaced
  // alone, giving three marks; F0 9F 98 is a proper start of a longer sequence and gives one.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two bad bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                          // truncated: one subpart
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD is valid
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out) << in;
    // Text is valid exactly when the repair leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(in)));
  }
}

TEST(IsValidUtf8, SeesABadSequenceWhereverLongAsciiPutsIt) {
  // Bad or cut-short sequences at each place in and after an eight-byte run.
  for (const std::string bad : {"\xFF", "\xC3", "\xED\xA0\x80", "\xF0\x9F\x98"}) {
    // Runs of 0 to 19 letters put the bad bytes at each offset of an eight-byte block, and also
    // past one and two whole blocks.
    for (std::size_t before = 0; before < 20; ++before) {
      const std::string ascii(before, 'a');
      EXPECT_FALSE(is_valid_utf8(ascii + bad)) << before;
      EXPECT_FALSE(is_valid_utf8(ascii + bad + std::string(9, 'b'))) << before;
      // The opposite case: a well-formed two-byte character at the same places has to pass.
      EXPECT_TRUE(is_valid_utf8(ascii + "\xC3\xA9" + std::string(before, 'b'))) << before;
    }
  }
}

TEST(CodePoints, DecodeCountAndEncode) {
  // Characters of 1, 2, 3 and 4 bytes and one bad byte: 11 bytes, 5 characters.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF";
  EXPECT_EQ(code_points(text), (std::vector<char32_t>{U'a', U'é', U'€', U'😀', U'\uFFFD'}));
  EXPECT_EQ(character_count(text), 5u);
  EXPECT_EQ(character_count(""), 0u);

  std::string out;
  // A surrogate and a value past U+10FFFF have no UTF-8 form, so each is written as U+FFFD.
  for (char32_t c : {U'a', U'é', U'€', U'😀', char32_t{0xD800}, char32_t{0x110000}})
    append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CaseMapping, IsFullAndLocaleIndependent) {
  // One character becomes two here, so the mapping can't simply swap one character for another.
  EXPECT_EQ(to_upper("stra\xC3\x9F"
                     "e"),
            "STRASSE");
  EXPECT_EQ(to_upper("\xEF\xAC\x81"), "FI");                    // the ligature fi
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(to_lower("I\xC4\xB0"), "ii\xCC\x87");               // no Turkish rules
  EXPECT_EQ(to_upper("mixed Case 123"), "MIXED CASE 123");
  EXPECT_EQ(to_lower("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(to_upper(""), "");
}

TEST(Properties, AlphabeticNumericWhiteSpace) {
  EXPECT_TRUE(is_alphabetic(U'a'));
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_TRUE(is_alphabetic(U'中'));
  EXPECT_TRUE(is_alphabetic(U'Ⅻ'));  // letter numbers are Alphabetic
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'_'));
  EXPECT_TRUE(is_numeric(U'7'));
  EXPECT_TRUE(is_numeric(U'٣'));  // Arabic-Indic digit
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_TRUE(is_numeric(U'Ⅻ'));
  EXPECT_FALSE(is_numeric(U'a'));
  EXPECT_TRUE(is_white_space(U'\u2003'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
}

TEST(FirstChars, CountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("2024-05-01 12:30", 10), "2024-05-01");
  // Seven characters take eight bytes here, as é takes two.
  EXPECT_EQ(first_chars("h\xC3\xA9llo w\xC3\xB6rld", 7), "h\xC3\xA9llo w");
  EXPECT_EQ(first_chars("\xF0\x9F\x8E\x89!", 1), "\xF0\x9F\x8E\x89");
  EXPECT_EQ(first_chars("short", 500), "short");
  EXPECT_EQ(first_chars("abc", 0), "");
}

TEST(ParseU32, TakesDigitsThatFitAndAnOptionalPlus) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> allowed;  // with the plus allowed
    std::optional<std::uint32_t> refused;  // without
  };
  // 4294967295 is the largest 32-bit value; one more gives nothing instead of wrapping to 0, and
  // the 20-digit row does not fit 64 bits either. A leading zero does not mean octal.
  const Case cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"007", 7, 7},
      {"+5", 5, std::nullopt},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++5", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"\xD9\xA3", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT THREE is not ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u32(c.text), c.allowed) << c.text;
    EXPECT_EQ(parse_u32(c.text, PlusSign::refused), c.refused) << c.text;
  }
}

TEST(Lines, SplitAtNewlineAndDropCarriageReturns) {
  using Lines = std::vector<std::string_view>;
  // Returning false asks for the next line, so this collects them all.
  auto each = [](std::string_view text) {
    Lines out;
    for_each_line(text, [&](std::string_view line) {
      out.push_back(line);
      return false;
    });
    return out;
  };
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  // A final newline ends the last line and starts no new one, though a blank line in the middle is
  // kept.
  EXPECT_EQ(split_lines("a\n"), (Lines{"a"}));
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("\r\n"), (Lines{""}));
  // The visitor also sees the empty line after a final newline.
  EXPECT_EQ(each("a\r\nb\n"), (Lines{"a", "b", ""}));
  EXPECT_EQ(each(""), (Lines{""}));

  Lines seen;
  // Returning true stops the walk after "two", which has been visited already, so "three" is never
  // seen.
  for_each_line("one\ntwo\nthree", [&](std::string_view line) {
    seen.push_back(line);
    return line == "two";
  });
  EXPECT_EQ(seen, (Lines{"one", "two"}));
}

TEST(StripChar, RemovesEveryRepeatAtBothEndsOnly) {
  // Two quotes go from the front and one from the end; the inner one stays.
  EXPECT_EQ(strip_char("\"\"a\"b\"", '"'), "a\"b");
  EXPECT_EQ(strip_char("\"\"", '"'), "");
  EXPECT_EQ(strip_char("'x\"", '"'), "'x");
}

}  // namespace
}  // namespace bq::core
