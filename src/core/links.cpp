/*
 * Decides from the text of an address alone, without a name lookup, whether it may be opened. It
 * cuts out the scheme and the host, accepts https with any non-empty host and checks an http host
 * against the loopback forms. The base address of a service goes through the same test.
 */
#include "core/links.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "core/text.hpp"

namespace bq::core {
namespace {

// Expects the host in lower case, without its port and with any brackets.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  // The <= lets an empty last part be seen, so "127.0.0." is refused. "127.1" has valid parts but
  // only two of them.
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    std::string_view part =
        host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    unsigned number = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || number > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool is_openable_link(std::string_view url) {
  if (url.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Browsers read "\" as "/" here, so their host could differ from the one found below.
  if (authority.find('\\') != std::string_view::npos) return false;
  // The host follows the last "@", so "http://user@evil@127.0.0.1/" is loopback.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // An IPv6 host holds colons itself: [::1]:8080 must be cut after the bracket, not at the first
  // colon.
  if (host.starts_with('[')) {
    auto close = host.find(']');
    host = host.substr(0, close == std::string_view::npos ? host.npos : close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && is_loopback_host(ascii_lower(host));
}

Result<std::string> service_base(const char* variable, std::string_view fallback) {
  const char* from_env = std::getenv(variable);
  std::string url = from_env && *from_env ? from_env : std::string(fallback);
  while (url.ends_with('/')) url.pop_back();
  if (!is_openable_link(url))
    return fail(fmt::format("{} must be an https address (plain http only to this machine): {}",
                            variable, url));
  return url;
}

}  // namespace bq::core
