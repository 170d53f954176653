/*
 * Checks the text codecs and the random source against fixed strings and against each other.
 * Percent encoding and both base64 alphabets are compared with known pairs and decoded back to the
 * same bytes. Random tokens go through the base64url decoder to show how many bytes they carry.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/base64.hpp"
#include "core/percent.hpp"
#include "core/random.hpp"

namespace bq::core {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("C:\\Users\\me\\a b.png"), "C%3A%5CUsers%5Cme%5Ca%20b.png");
  EXPECT_EQ(percent_encode("/home/me/Bilder/\xC3\xBC-1_x~.png"),
            "%2Fhome%2Fme%2FBilder%2F%C3%BC-1_x~.png");
  EXPECT_EQ(percent_encode("+%?#&="), "%2B%25%3F%23%26%3D");
  EXPECT_EQ(percent_encode(std::string("\0\x7F", 2)), "%00%7F");
  // The path form yields valid UTF-8 even for a path that is not: the lone byte FF becomes U+FFFD,
  // whose bytes EF BF BD are then escaped.
  EXPECT_EQ(percent_encode_path("/tmp/a\xFF.png"), "%2Ftmp%2Fa%EF%BF%BD.png");
}

TEST(PercentDecode, DecodesPairsOnlyAndLeavesTheRest) {
  // A percent sign without two hex digits after it is kept, and decoding goes on at the next
  // character: in `%%41` the first sign is followed by `%4`, so it stays, and `%41` then gives
  // `A`.
  const std::pair<const char*, std::string> cases[] = {
      {"C%3A%5Cshots%5Chome.png", "C:\\shots\\home.png"},
      {"%2f%2F", "//"},  // either case
      {"%zz.png", "%zz.png"},
      {"a%2", "a%2"},
      {"%", "%"},
      {"%%41", "%A"},
      {"a+b", "a+b"},
      {"%00", std::string("\0", 1)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;

  EXPECT_EQ(percent_decode_utf8("%FF"), "");
  EXPECT_EQ(percent_decode_utf8("%C3%BC"), "\xC3\xBC");
}

TEST(PercentCodec, RoundTripsEveryByte) {
  std::mt19937 random(3);
  for (int i = 0; i < 200; ++i) {
    std::string bytes(random() % 40, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    EXPECT_EQ(percent_decode(percent_encode(bytes)), bytes);
  }
}

TEST(Base64, KnownVectors) {
  const std::tuple<std::string, const char*, const char*> cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg=="},
      {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg=="},
      {"\xFB\xFF\xBF", "-_-_", "+/+/"},
  };
  for (const auto& [bytes, url, standard] : cases) {
    EXPECT_EQ(base64url_encode(bytes), url);
    EXPECT_EQ(base64_encode(bytes), standard);
    EXPECT_EQ(base64url_decode(url).value(), bytes);
    EXPECT_EQ(base64_decode(standard).value(), bytes);
  }
}

TEST(Base64, DecodingIsStrict) {
  // Unused trailing bits must be zero: `g` is 100000, so `Zg` decodes, while `h` is 100001 and
  // `Zh` is refused.
  for (const char* bad : {"Zg==", "Z", "Zm9v!", "Zh", "+/+/", "Zm 9v"})
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "-_-_", "Zm9v\n"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Random, TokensHaveTheirFormAndDiffer) {
  const std::string hex = random_hex(16).value();
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(random_hex(16).value(), hex);

  const std::string token = random_token(32).value();
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(base64url_decode(token).value().size(), 32u);
  EXPECT_EQ(random_bytes(0).value(), "");
}

}  // namespace
}  // namespace bq::core
