/*
 * Compares the UTC date and time formatting with known calendar edges, with gmtime_r, and with the
 * clock itself. Seconds since 1970 go in, and minute stamps, dates or file-name stamps come out.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include <fmt/format.h>

namespace bq::core {
namespace {

TEST(UtcStamp, CalendarEdges) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01 00:00"},
      {951868799, "2000-02-29 23:59"},  // seconds never round up
      {951868800, "2000-03-01 00:00"},
      {4107499200 + 86400, "2100-03-01 12:00"},  // 2100 is no leap year
      {1709078400 + 86400, "2024-02-29 00:00"},
      {253402300799, "9999-12-31 23:59"},
      {253402300800, "10000-01-01 00:00"},
  };
  for (const auto& [seconds, stamp] : cases) EXPECT_EQ(utc_stamp(seconds), stamp) << seconds;
}

TEST(UtcStamp, AgreesWithTheCLibraryAndIgnoresTheLocalZone) {
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: local midnight is still yesterday in UTC
  tzset();
  // The fixed seed repeats the same 2000 times in each run, and the modulus, the first second of
  // year 10000, keeps years within four digits.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    const auto seconds = static_cast<std::time_t>(random() % 253402300800ull);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    const auto s = static_cast<std::uint64_t>(seconds);
    EXPECT_EQ(utc_stamp(s), fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900,
                                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min));
    EXPECT_EQ(civil_time(s).second, static_cast<unsigned>(tm.tm_sec));
  }
  unsetenv("TZ");
  tzset();
}

TEST(UtcStamp, ClockBeforeTheEpochReadsAsTheEpoch) {
  // 25 hours before 1970. Such a time is held at 0, so that it can't wrap round to a huge count.
  const auto before = std::chrono::system_clock::time_point(std::chrono::seconds(-90000));
  EXPECT_EQ(utc_seconds(before), 0u);
  EXPECT_EQ(utc_stamp(before), "1970-01-01 00:00");
}

TEST(UtcStamp, NowIsSixteenCharactersBetweenTwoReadings) {
  const std::string low = utc_stamp(utc_now_seconds());
  const std::string now = utc_now_stamp();
  const std::string high = utc_stamp(utc_now_seconds());
  EXPECT_EQ(now.size(), 16u);
  // Comparing as text works because the fields have fixed widths and run from year to minute.
  // Equal is allowed, since all three readings usually fall in one minute.
  EXPECT_LE(low, now);
  EXPECT_LE(now, high);
}

TEST(UtcStamp, DateAndFileForms) {
  EXPECT_EQ(utc_date(1797858309), "2026-12-21");
  EXPECT_EQ(utc_file_stamp(1797858309), "20261221-130509");
  EXPECT_EQ(utc_file_stamp(0), "19700101-000000");
}

}  // namespace
}  // namespace bq::core
