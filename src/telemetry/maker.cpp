/*
 * Gives the maker's host, where a variable set to empty still overrides the build default, and its
 * apps page address.
 */
#include "telemetry/maker.hpp"

#include <cstdlib>

namespace bq::telemetry {

std::string maker_url() {
  const char* from_env = std::getenv("BRIGHTQUAY_MAKER_URL");
  std::string url = from_env ? from_env : BQ_DEFAULT_MAKER_URL;
  while (url.ends_with('/')) url.pop_back();
  return url;
}

std::string apps_page_url(const std::string& maker) {
  return maker + "/en/apps";
}

}  // namespace bq::telemetry
