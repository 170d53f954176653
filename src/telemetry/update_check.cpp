/*
 * Fetches a release manifest, parses it and turns it into an offer when its version is higher than
 * the running one. fetch_update_offer() drives the chain: the body goes through
 * parse_latest_json(), then offer_from_manifest() compares versions and picks the link. Parsing is
 * strict and reports errors as Result, but the fetch folds every failure into "no offer", so its
 * caller cannot tell a network error from being up to date. No state is kept between calls.
 */
#include "telemetry/update_check.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

#include "core/json.hpp"
#include "core/links.hpp"
#include "core/text.hpp"
#include "net/http.hpp"
#include "telemetry/maker.hpp"

namespace bq::telemetry {
namespace {

Result<ArtifactMap> parse_artifacts(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  ArtifactMap map;
  // With duplicate keys kept, a later entry of one kind wins.
  for (const auto& [kind, entry] : value.items()) {
    auto fields = json::Fields::of(entry, "struct Artifact", {"url"});
    // One faulty entry fails the whole map, and through parse_platforms() the whole manifest, even
    // for a kind that would not be chosen.
    if (!fields) return std::unexpected(fields.error());
    Artifact artifact;
    if (auto r = json::require_field(*fields, "url", artifact.url); !r)
      return std::unexpected(r.error());
    map[kind] = std::move(artifact);
  }
  return map;
}

Result<Platforms> parse_platforms(const json::Value& value) {
  auto fields = json::Fields::of(value, "struct Platforms", {"windows", "macos", "linux"});
  if (!fields) return std::unexpected(fields.error());
  Platforms platforms;
  for (auto [key, target] :
       {std::pair{"windows", &platforms.windows}, std::pair{"macos", &platforms.macos},
        std::pair{"linux", &platforms.linux}}) {
    const json::Value* entry = fields->find(key);
    // An absent platform keeps its empty map, which is not an error.
    if (!entry) continue;
    auto map = parse_artifacts(*entry);
    if (!map) return std::unexpected(map.error());
    *target = std::move(*map);
  }
  return platforms;
}

// Keeps an existing query intact: "a.exe" becomes "a.exe?src=updater", and "a.exe?x=1" becomes
// "a.exe?x=1&src=updater".
std::string with_updater_mark(const std::string& url) {
  return url + (url.find('?') == std::string::npos ? "?src=updater" : "&src=updater");
}

}  // namespace

Result<LatestJson> parse_latest_json(std::string_view text) {
  // Duplicate keys are let through, so that parse_artifacts() can settle repeated kinds itself.
  auto document = json::parse(text, {.duplicate_keys = json::DuplicateKeys::keep});
  if (!document) return std::unexpected(document.error());
  auto fields = json::Fields::of(*document, "struct LatestJson", {"version", "tag", "platforms"});
  if (!fields) return std::unexpected(fields.error());
  LatestJson manifest;
  if (auto r = json::require_field(*fields, "version", manifest.version); !r)
    return std::unexpected(r.error());
  if (auto r = json::require_field(*fields, "tag", manifest.tag); !r)
    return std::unexpected(r.error());
  // Only version and tag are required; without platforms the maps stay empty and the offer links
  // to the apps page.
  if (const json::Value* platforms = fields->find("platforms")) {
    auto parsed = parse_platforms(*platforms);
    if (!parsed) return std::unexpected(parsed.error());
    manifest.platforms = std::move(*parsed);
  }
  return manifest;
}

// Needs at least two dots, so "1.2" gives none. Leading "v" letters are dropped first, and all
// three numbers must parse.
std::optional<VersionTriple> parse_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  auto first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  auto second_dot = text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return std::nullopt;
  auto major = core::parse_u32(text.substr(0, first_dot));
  auto minor = core::parse_u32(text.substr(first_dot + 1, second_dot - first_dot - 1));
  auto third = text.substr(second_dot + 1);
  third = third.substr(0, third.find('.'));
  third = third.substr(0, third.find_first_of("-+"));
  auto patch = core::parse_u32(third, core::PlusSign::refused);
  if (!major || !minor || !patch) return std::nullopt;
  return VersionTriple{*major, *minor, *patch};
}

std::string download_url_for_platform(const Platforms& platforms, const std::string& apps_page) {
  const ArtifactMap& map = platforms.linux;
  if (map.empty()) return apps_page;
  // The fallback is the first key in map order: with "deb" and "rpm" it is "deb", but a "msi"
  // entry beside them wins through the loop below.
  const Artifact* chosen = &map.begin()->second;
  for (const char* kind : {"exe", "msi", "exe_or_msi"}) {
    if (auto found = map.find(kind); found != map.end()) {
      chosen = &found->second;
      break;
    }
  }
  // Only the chosen entry is tested: when its link cannot be used, the result is the apps page,
  // not the next kind.
  if (chosen->url.empty() || !core::is_openable_link(chosen->url)) return apps_page;
  return with_updater_mark(chosen->url);
}

std::optional<UpdateInfo> offer_from_manifest(const LatestJson& manifest,
                                              std::string_view own_version,
                                              const std::string& apps_page) {
  auto offered = parse_version(manifest.version);
  auto own = parse_version(own_version);
  // The arrays compare number by number, so 1.10.0 beats 1.9.9. Suffixes are already gone, so
  // 1.2.3-rc1 equals 1.2.3 and neither is offered over the other. An unreadable version on either
  // side means no offer.
  if (!offered || !own || !(*offered > *own)) return std::nullopt;
  return UpdateInfo{manifest.version, manifest.tag,
                    download_url_for_platform(manifest.platforms, apps_page)};
}

std::optional<UpdateInfo> fetch_update_offer(const std::string& maker) {
  // DISABLE_UPDATE_CHECK means what it says, here as for the notices.
  if (maker.empty() || std::getenv("DISABLE_UPDATE_CHECK")) return std::nullopt;
  net::HttpRequest request;
  request.url = maker + "/downloads/brightquay/latest/latest.json";
  request.user_agent = fmt::format("brightquay/{} (updater)", BQ_VERSION);
  request.timeout = std::chrono::seconds(5);
  auto response = net::send(request);
  // The response status is not looked at: an error page is turned away only if its body does not
  // parse as a manifest.
  if (!response) return std::nullopt;
  auto manifest = parse_latest_json(net::body_text(*response));
  if (!manifest) return std::nullopt;
  return offer_from_manifest(*manifest, own_version, apps_page_url(maker));
}

}  // namespace bq::telemetry
