#pragma once
// The maker's release manifest and the offer of a newer version.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::telemetry {

struct Artifact {
  std::string url;
};

// Installer kind to artifact, ordered by kind.
using ArtifactMap = std::map<std::string, Artifact>;

struct Platforms {
  ArtifactMap windows;
  ArtifactMap macos;
  ArtifactMap linux;
};

struct LatestJson {
  std::string version;
  std::string tag;
  Platforms platforms;
};

struct UpdateInfo {
  std::string version;  // as the manifest writes it
  std::string tag;
  std::string url;
  bool operator==(const UpdateInfo&) const = default;
};

using VersionTriple = std::array<std::uint32_t, 3>;

[[nodiscard]] Result<LatestJson> parse_latest_json(std::string_view text);
std::optional<VersionTriple> parse_version(std::string_view text);

// The installer for this system from the `linux` map ("exe", "msi", "exe_or_msi",
// else the smallest kind) with "?src=updater" added, or the apps page when the
// map is empty or the chosen address is empty or not an https link.
std::string download_url_for_platform(const Platforms& platforms, const std::string& apps_page);

// The offer a manifest makes to `own_version`, if it is newer.
std::optional<UpdateInfo> offer_from_manifest(const LatestJson& manifest,
                                              std::string_view own_version,
                                              const std::string& apps_page);

// Blocking: fetches "/downloads/brightquay/latest/latest.json" from the maker's
// host (5 s limit, any status) and gives the offer; none on any failure, with
// no host, or when DISABLE_UPDATE_CHECK is set.
std::optional<UpdateInfo> fetch_update_offer(const std::string& maker);

}  // namespace bq::telemetry
