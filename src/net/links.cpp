/*
 * Decides from scheme and host alone whether a link may be opened, comparing both in lower case.
 */
#include "net/links.hpp"

#include <algorithm>
#include <string>

namespace bq::net {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// The host of "scheme://[userinfo@]host[:port]/...", lower-cased, brackets kept.
std::string host_of(std::string_view rest) {
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 literal contains colons itself, so it ends at the bracket: "[::1]:8080" gives "[::1]".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    return lower(
        authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return lower(authority.substr(0, authority.find(':')));
}

}  // namespace

bool is_openable_link(std::string_view url) {
  if (url.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  std::string lowered = lower(url.substr(0, 8));
  if (lowered.starts_with("https://")) return !host_of(url.substr(8)).empty();
  if (lowered.starts_with("http://")) {
    auto host = host_of(url.substr(7));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  }
  return false;
}

}  // namespace bq::net
