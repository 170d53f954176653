/*
 * Turns system clock readings or epoch seconds into UTC calendar fields and fixed-width text.
 * Clock readings are cut to whole seconds, the fields come from integer arithmetic alone, and each
 * stamp formats the fields it needs.
 */
#include "core/time.hpp"

#include <fmt/format.h>

namespace bq::core {

std::uint64_t utc_seconds(std::chrono::system_clock::time_point at) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

std::uint64_t utc_now_seconds() {
  return utc_seconds(std::chrono::system_clock::now());
}

CivilTime civil_time(std::uint64_t seconds) {
  CivilTime t;
  t.hour = static_cast<unsigned>(seconds % 86400 / 3600);
  t.minute = static_cast<unsigned>(seconds % 3600 / 60);
  t.second = static_cast<unsigned>(seconds % 60);

  // Civil from days; every operand is non-negative, so unsigned arithmetic holds.
  const std::uint64_t z = seconds / 86400 + 719468;
  // The added 719468 days move the start to 1 March of year 0, which puts the leap day at the end
  // of a year; 146097 days make one 400-year era.
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - 146097 * era;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them span 153 days.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // Months 10 and 11 are January and February of the next calendar year, hence the 1 added below.
  // Second 0 gives era 4, yoe 369, doy 306 and mp 10: 1 January 1970.
  t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + 400 * era + (t.month <= 2 ? 1 : 0);
  return t;
}

std::string utc_stamp(std::uint64_t seconds) {
  const CivilTime t = civil_time(seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);
}

std::string utc_stamp(std::chrono::system_clock::time_point at) {
  return utc_stamp(utc_seconds(at));
}

std::string utc_now_stamp() {
  return utc_stamp(utc_now_seconds());
}

std::string utc_date(std::uint64_t seconds) {
  const CivilTime t = civil_time(seconds);
  return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

std::string utc_file_stamp(std::uint64_t seconds) {
  const CivilTime t = civil_time(seconds);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

}  // namespace bq::core
