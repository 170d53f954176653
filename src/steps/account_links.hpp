#pragma once
// The outside pages the Accounts cards link to (opened in the system browser).
#include <string_view>

namespace bq::steps::links {

inline constexpr std::string_view app_store_connect = "https://appstoreconnect.apple.com";
inline constexpr std::string_view apple_developer = "https://developer.apple.com";
inline constexpr std::string_view icloud = "https://www.icloud.com";
inline constexpr std::string_view google_cloud_console = "https://console.cloud.google.com";
inline constexpr std::string_view play_console = "https://play.google.com";
inline constexpr std::string_view google_developers = "https://developers.google.com";

}  // namespace bq::steps::links
