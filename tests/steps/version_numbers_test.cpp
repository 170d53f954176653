#include "steps/version_numbers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace bq::steps {
namespace {

TEST(BumpVersion, BumpsOnePartAndZeroesTheLaterOnes) {
  struct Case {
    std::string version;
    std::array<std::string, 3> bumped;  // major, minor, patch
  };
  const Case cases[] = {
      {"1.2", {"2.0.0", "1.3.0", "1.2.1"}},
      {"1", {"2.0.0", "1.1.0", "1.0.1"}},
      {"1.02.3", {"2.0.0", "1.3.0", "1.2.4"}},
      {"1.2.3.4", {"2.0.0", "1.3.0", "1.2.4"}},  // a fourth part is dropped
      {"+1.x.3", {"2.0.0", "1.1.0", "1.0.4"}},   // an unreadable part counts as 0
      {"..", {"1.0.0", "0.1.0", "0.0.1"}},
      {"99999999999999999999.1", {"1.0.0", "0.2.0", "0.1.1"}},  // overflow counts as 0
  };
  for (const auto& c : cases)
    for (int part = 0; part < 3; ++part)
      EXPECT_EQ(bump_version(c.version, part), c.bumped[part]) << c.version << " part " << part;
}

TEST(ParseBuildNumber, TakesOnlyPositive32BitNumbers) {
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"007", 7},
      {"\u00a012\u3000", 12},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"0", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"-3", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"++7", std::nullopt},
      {"+-7", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_build_number(text), expected) << text;
}

}  // namespace
}  // namespace bq::steps
