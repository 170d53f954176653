#pragma once
// iOS provisioning profiles: reading one by plain text search, listing the
// installed ones, and judging one against the project.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/check_row.hpp"

namespace bq::doctor {

enum class ProfileKind { AppStore, AdHoc, Development, Enterprise };

// "App Store", "Ad Hoc", "Development", "Enterprise"
std::string_view profile_kind_name(ProfileKind kind);

struct ProvisioningProfile {
  std::string path;
  std::string name;
  std::string app_id;  // without the team prefix; may end with "*"
  std::string team_id;
  std::string expires;  // YYYY-MM-DD, or empty
  ProfileKind kind = ProfileKind::AppStore;

  bool operator==(const ProvisioningProfile&) const = default;
};

// True when the text has <key>{key}</key> followed, after white space, by <true/>.
bool plist_bool(std::string_view text, std::string_view key);
// The first <string> or <date> value after <key>{key}</key>, trimmed.
std::optional<std::string> plist_text(std::string_view text, std::string_view key);

// None when the file cannot be read; missing keys give empty fields.
std::optional<ProvisioningProfile> read_provisioning_profile(const std::string& path);

// The .mobileprovision files of the two profile folders under the home folder,
// each file name once. Blocking.
std::vector<ProvisioningProfile> list_provisioning_profiles();

// Whether an app id ("*" at the end is a wildcard) covers a bundle id.
bool profile_app_id_matches(std::string_view app_id, std::string_view bundle_id);

bool profile_is_expired(const ProvisioningProfile& profile);
// Same, against a given date (YYYY-MM-DD).
bool profile_is_expired_on(const ProvisioningProfile& profile, std::string_view today);

// "Matches bundle ID", "Not expired", "App Store distribution", and "Same team as
// signing identity" when the identity ends with a team in parentheses.
std::vector<CheckRow> profile_check_rows(const ProvisioningProfile& profile,
                                         std::string_view bundle_id,
                                         std::string_view signing_identity);

}  // namespace bq::doctor
