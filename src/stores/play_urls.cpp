/*
 * Builds the Google Play addresses: a base that an environment variable can replace, then the
 * package, "edits" and the segments of one request, each value encoded on its own.
 */
#include "stores/play_urls.hpp"

#include "stores/store_request.hpp"

namespace bq::stores {

Result<std::string> google_token_url() {
  return service_base("BRIGHTQUAY_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token");
}

namespace {
// The path is added after the override too, so one BRIGHTQUAY_PLAY_URL redirects both API calls
// and uploads.
Result<std::string> play_host_with(std::string_view path) {
  auto host = service_base("BRIGHTQUAY_PLAY_URL", "https://androidpublisher.googleapis.com");
  if (!host) return host;
  return *host + std::string(path);
}
}  // namespace

Result<std::string> play_api_base() {
  return play_host_with("/androidpublisher/v3/applications");
}
Result<std::string> play_upload_base() {
  return play_host_with("/upload/androidpublisher/v3/applications");
}

// Base B, package "com.example.app" and segments "7" and "tracks" give
// "B/com.example.app/edits/7/tracks". The suffix skips the encoding, which could alter the colon
// of ":commit".
std::string play_edits_url(std::string_view base, std::string_view package,
                           std::initializer_list<std::string_view> segments,
                           std::string_view suffix) {
  std::string url(base);
  url += "/" + url_segment(package) + "/edits";
  for (auto segment : segments) url += "/" + url_segment(segment);
  url += suffix;
  return url;
}

std::string play_language_code(std::string_view code) {
  if (code == "ar-SA") return "ar";
  if (code == "zh-Hans") return "zh-CN";
  if (code == "tr") return "tr-TR";
  if (code == "hi") return "hi-IN";
  return std::string(code);
}

}  // namespace bq::stores
