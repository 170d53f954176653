#pragma once
// Where Google Play lives: the API and upload bases, the token endpoint, the
// console, and the addresses of the edits API with their values encoded.
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::stores {

inline constexpr std::string_view play_scope = "https://www.googleapis.com/auth/androidpublisher";
inline constexpr std::string_view play_console_url = "https://play.google.com/console";

// BRIGHTQUAY_GOOGLE_TOKEN_URL, else https://oauth2.googleapis.com/token.
[[nodiscard]] Result<std::string> google_token_url();
// BRIGHTQUAY_PLAY_URL (else https://androidpublisher.googleapis.com) with
// "/androidpublisher/v3/applications" or "/upload/androidpublisher/v3/applications".
[[nodiscard]] Result<std::string> play_api_base();
[[nodiscard]] Result<std::string> play_upload_base();

// "{base}/{package}/edits" followed by "/{segment}" for each segment; every
// value is one percent-encoded path segment (ordinary values come out
// unchanged). `suffix` is appended as it stands (":commit").
std::string play_edits_url(std::string_view base, std::string_view package,
                           std::initializer_list<std::string_view> segments = {},
                           std::string_view suffix = {});

// The code Google Play uses for a store language: "ar-SA" is "ar", "zh-Hans"
// "zh-CN", "tr" "tr-TR", "hi" "hi-IN", every other code itself.
std::string play_language_code(std::string_view code);

}  // namespace bq::stores
