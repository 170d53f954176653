#include "stores/play_urls.hpp"

#include "core/percent.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"

namespace bq::stores {
namespace {

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// The host of an "http://" address, without user information or port.
std::string_view http_host(std::string_view address) {
  auto rest = address.substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

std::string service_base_from_env(const char* variable, std::string_view fallback) {
  auto value = platform::get_env(variable);
  if (!value) return std::string(fallback);
  std::string address(core::trim(*value));
  while (address.ends_with('/')) address.pop_back();
  bool secure = address.starts_with("https://") && address.size() > 8;
  bool loopback = address.starts_with("http://") && is_loopback_host(http_host(address));
  return secure || loopback ? address : std::string(fallback);
}

std::string google_token_url() {
  return service_base_from_env("BRIGHTQUAY_GOOGLE_TOKEN_URL",
                               "https://oauth2.googleapis.com/token");
}

namespace {
std::string play_host() {
  return service_base_from_env("BRIGHTQUAY_PLAY_URL", "https://androidpublisher.googleapis.com");
}
}  // namespace

std::string play_api_base() {
  return play_host() + "/androidpublisher/v3/applications";
}
std::string play_upload_base() {
  return play_host() + "/upload/androidpublisher/v3/applications";
}

std::string play_edits_url(std::string_view base, std::string_view package,
                           std::initializer_list<std::string_view> segments,
                           std::string_view suffix) {
  std::string url(base);
  url += "/" + core::percent_encode(package) + "/edits";
  for (auto segment : segments) url += "/" + core::percent_encode(segment);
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
