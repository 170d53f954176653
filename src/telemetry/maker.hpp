#pragma once
// The maker's web host: BRIGHTQUAY_MAKER_URL, else the build's default (empty by
// default). Empty means the update check, the notices and the pings stay off.
#include <string>

namespace bq::telemetry {

// Without a trailing "/".
std::string maker_url();
// The maker's apps page on that host.
std::string apps_page_url(const std::string& maker);

inline constexpr const char* own_version = BQ_VERSION;

}  // namespace bq::telemetry
