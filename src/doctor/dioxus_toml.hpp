#pragma once
// The [android] section of Dioxus.toml against what dx 0.7 and Google Play
// accept: the problems as texts, and the content with them repaired.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bq::doctor {

inline constexpr std::uint32_t play_target_sdk = 36;

// Empty when the section is fine or absent.
std::vector<std::string> check_dioxus_toml(std::string_view content);

// Everything outside the problems is kept; line ends come back as LF.
std::string fix_dioxus_toml(std::string_view content);

}  // namespace bq::doctor
