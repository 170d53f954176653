#pragma once
// UTC time stamps. Whole seconds since the UNIX epoch; a clock before 1970 reads 0.
#include <chrono>
#include <cstdint>
#include <string>

namespace bq::core {

struct CivilTime {
  std::uint64_t year = 1970;
  unsigned month = 1;  // 1-12
  unsigned day = 1;    // 1-31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

std::uint64_t utc_seconds(std::chrono::system_clock::time_point at);
std::uint64_t utc_now_seconds();

// Proleptic Gregorian calendar, UTC.
CivilTime civil_time(std::uint64_t seconds);

// "YYYY-MM-DD HH:MM": release records, backups, store status, profile expiry.
std::string utc_stamp(std::uint64_t seconds);
std::string utc_stamp(std::chrono::system_clock::time_point at);
std::string utc_now_stamp();

// "YYYY-MM-DD"
std::string utc_date(std::uint64_t seconds);

// "YYYYMMDD-HHMMSS", for names of files set aside.
std::string utc_file_stamp(std::uint64_t seconds);

}  // namespace bq::core
