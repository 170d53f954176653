/*
 * Feeds parse_aab_manifest byte strings, mostly built with proto_manifest and proto_element, and
 * compares the whole result with the expected AabManifest, or with nullopt where the bytes must be
 * refused.
 */
#include "builds/aab_manifest.hpp"

#include <gtest/gtest.h>

#include "support/proto_manifest.hpp"

namespace bq::builds {
namespace {

using bq::testing::proto_element;
using bq::testing::proto_manifest;

TEST(AabManifest, ReadsPackageVersionsAndTargetFromProtoXml) {
  const std::string full = proto_manifest("com.acme.tovik", "1.2.0", 12, 36);
  struct Case {
    const char* what;
    // The APK case passes its length, 4, because a plain literal would end at the first zero byte.
    std::string bytes;
    // nullopt refuses the input; a manifest without versions is still accepted, with an empty name
    // and two unset numbers.
    std::optional<AabManifest> expected;
  } cases[] = {
      {"a whole manifest", full, AabManifest{"com.acme.tovik", "1.2.0", 12u, 36u}},
      {"numbers only compiled, no text",
       proto_element("manifest", {{"versionCode", "", 7}, {"package", "a.b", std::nullopt}},
                     {proto_element("uses-sdk", {{"targetSdkVersion", "", 35}})}),
       AabManifest{"a.b", "", 7u, 35u}},
      {"no version at all", proto_element("manifest", {{"package", "a.b", std::nullopt}}),
       AabManifest{"a.b", "", std::nullopt, std::nullopt}},
      {"another root element", proto_element("application", {}), std::nullopt},
      {"cut short", full.substr(0, full.size() / 2), std::nullopt},
      {"text XML", "<manifest package=\"a.b\"/>", std::nullopt},
      {"binary XML of an APK", std::string("\x03\x00\x08\x00", 4), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_aab_manifest(c.bytes), c.expected) << c.what;
}

}  // namespace
}  // namespace bq::builds
