/*
 * Finds plist keys in the text of provisioning profiles and judges what it found against a
 * project. Listing walks two folders and hands each new file to read_provisioning_profile, which
 * fills a record through plist_text and plist_bool. profile_check_rows then turns one record into
 * pass or fail rows, using the app id and expiry tests below. Nothing is kept between calls, and
 * dates stay strings throughout, so their YYYY-MM-DD form is what makes comparing them work.
 */
#include "doctor/profiles.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/known_folders.hpp"

namespace bq::doctor {
std::string_view profile_kind_name(ProfileKind kind) {
  switch (kind) {
    case ProfileKind::AppStore:
      return "App Store";
    case ProfileKind::AdHoc:
      return "Ad Hoc";
    case ProfileKind::Development:
      return "Development";
    case ProfileKind::Enterprise:
      return "Enterprise";
  }
  // Reached only by a value that is none of the enumerators.
  return "App Store";
}

bool plist_bool(std::string_view text, std::string_view key) {
  auto at = text.find(fmt::format("<key>{}</key>", key));
  if (at == std::string_view::npos) return false;
  auto close = text.find("</key>", at);
  // 6 is the length of "</key>". The search for it cannot fail, because the key text matched above
  // ends with that tag.
  auto rest = core::trim_start(text.substr(close + 6));
  return rest.starts_with("<true/>");
}

std::optional<std::string> plist_text(std::string_view text, std::string_view key) {
  auto at = text.find(fmt::format("<key>{}</key>", key));
  if (at == std::string_view::npos) return std::nullopt;
  // The value need not follow the key directly: for a key holding
  // <array><string>ABC</string></array> the result is "ABC", the first entry of the array.
  auto rest = text.substr(at);
  auto string_at = rest.find("<string>");
  auto date_at = rest.find("<date>");
  if (string_at == std::string_view::npos && date_at == std::string_view::npos) return std::nullopt;
  std::size_t start;
  // The nearer tag wins, so a date is not skipped in favour of a string that belongs to a later
  // key. 8 and 6 are the lengths of "<string>" and "<date>".
  if (string_at != std::string_view::npos &&
      (date_at == std::string_view::npos || string_at < date_at))
    start = string_at + 8;
  else
    start = date_at + 6;
  auto value = rest.substr(start);
  // npos is the largest size_t, so a closing tag that is absent loses to one that is present; the
  // result is npos only when both are absent.
  auto end = std::min(value.find("</string>"), value.find("</date>"));
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(core::trim(value.substr(0, end)));
}

std::optional<ProvisioningProfile> read_provisioning_profile(const std::string& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return std::nullopt;
  // The plist lies as readable text inside a signed binary container, so the whole file is
  // searched without unpacking it.
  const std::string text = core::lossy_utf8(*bytes);

  ProvisioningProfile profile;
  profile.team_id = plist_text(text, "TeamIdentifier").value_or("");
  profile.app_id = plist_text(text, "application-identifier").value_or("");
  // With team "ABCDE12345", "ABCDE12345.com.example.app" becomes "com.example.app", the form
  // bundle ids are compared in. An id with another prefix stays whole.
  if (auto prefix = profile.team_id + "."; profile.app_id.starts_with(prefix))
    profile.app_id.erase(0, prefix.size());

  // The order matters: development profiles list devices too, so testing ProvisionedDevices first
  // would report them as Ad Hoc. App Store is what remains when no test matches.
  if (plist_bool(text, "get-task-allow"))
    profile.kind = ProfileKind::Development;
  else if (plist_bool(text, "ProvisionsAllDevices"))
    profile.kind = ProfileKind::Enterprise;
  else if (text.find("<key>ProvisionedDevices</key>") != std::string::npos)
    profile.kind = ProfileKind::AdHoc;
  else
    profile.kind = ProfileKind::AppStore;

  profile.path = core::lossy_utf8(path);
  if (auto name = plist_text(text, "Name"))
    profile.name = std::move(*name);
  else
    profile.name = core::lossy_utf8(std::filesystem::path(path).stem().string());
  // Keeps the day of a stamp such as "2030-05-01T10:00:00Z", giving "2030-05-01". Without the key
  // the field is empty, which the expiry test reads as not expired.
  profile.expires = core::first_chars(plist_text(text, "ExpirationDate").value_or(""), 10);
  return profile;
}

std::vector<ProvisioningProfile> list_provisioning_profiles() {
  const auto home = platform::home_folder().value_or(std::filesystem::path());
  const std::filesystem::path folders[] = {
      home / "Library/MobileDevice/Provisioning Profiles",
      home / "Library/Developer/Xcode/UserData/Provisioning Profiles",
  };
  std::vector<ProvisioningProfile> profiles;
  // File names already met, shared by both folders: when a name occurs in both, the first folder's
  // file is used.
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that does not exist or cannot be opened is passed over, and the other one is still
    // listed.
    if (ec) continue;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& entry = it->path();
      if (entry.extension() != ".mobileprovision") continue;
      if (!seen.insert(entry.filename().string()).second) continue;
      if (auto profile = read_provisioning_profile(entry.string()))
        profiles.push_back(std::move(*profile));
    }
  }
  return profiles;
}

bool profile_app_id_matches(std::string_view app_id, std::string_view bundle_id) {
  // "com.example.*" covers "com.example.app" because the part before the star is a plain prefix;
  // "*" alone covers any id. Without a star the two must be equal, case included.
  if (app_id.ends_with('*')) return bundle_id.starts_with(app_id.substr(0, app_id.size() - 1));
  return app_id == bundle_id;
}

bool profile_is_expired_on(const ProvisioningProfile& profile, std::string_view today) {
  if (profile.expires.empty()) return false;
  // Year-first dates of equal width sort as text in calendar order. The comparison is strict, so a
  // profile that expires today still counts as valid.
  return std::string_view(profile.expires) < today;
}

bool profile_is_expired(const ProvisioningProfile& profile) {
  return profile_is_expired_on(profile, core::first_chars(core::utc_now_stamp(), 10));
}

std::vector<CheckRow> profile_check_rows(const ProvisioningProfile& profile,
                                         std::string_view bundle_id,
                                         std::string_view signing_identity) {
  std::vector<CheckRow> rows;
  // An empty bundle id is only shown as "not set"; the match itself runs on the empty text.
  rows.push_back(check_row("Matches bundle ID",
                           fmt::format("Profile is for {} · app is {}", profile.app_id,
                                       bundle_id.empty() ? std::string_view("not set") : bundle_id),
                           profile_app_id_matches(profile.app_id, bundle_id)));
  rows.push_back(check_row("Not expired",
                           profile.expires.empty() ? std::string("No expiry date found")
                                                   : fmt::format("Expires {}", profile.expires),
                           !profile_is_expired(profile)));
  rows.push_back(check_row("App Store distribution",
                           fmt::format("{} profile", profile_kind_name(profile.kind)),
                           profile.kind == ProfileKind::AppStore));
  // The team sits in the last parentheses, as in "Apple Distribution: Name (TEAMID)".
  auto close = signing_identity.rfind(')');
  // Without a ")" the npos is passed on as the result for "(" too, so one test below covers both.
  auto open = close == std::string_view::npos ? close : signing_identity.rfind('(', close);
  if (open != std::string_view::npos) {
    // For "X (AB)" open is 2 and close is 5, so 2 characters from index 3 give "AB". An identity
    // without parentheses gets no team row instead of a failed one.
    auto team = signing_identity.substr(open + 1, close - open - 1);
    rows.push_back(
        check_row("Same team as signing identity",
                  fmt::format("Profile team {} · identity team {}", profile.team_id, team),
                  team == profile.team_id));
  }
  return rows;
}

}  // namespace bq::doctor
