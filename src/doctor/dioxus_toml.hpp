#pragma once
// The [android] table of Dioxus.toml against what dx 0.7 and Google Play
// accept: the problems as texts, and the content with them repaired.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bq::doctor {

inline constexpr std::uint32_t play_target_sdk = 36;

// Empty when the table is fine or absent; a file that is not TOML at all is
// one problem naming where the parser stopped.
std::vector<std::string> check_dioxus_toml(std::string_view content);

// The content with the problems of check_dioxus_toml repaired; every byte
// outside the changed keys stays as it was. Fails, changing nothing, when the
// content is not TOML or when the edited text would not read back as exactly
// the intended change.
Result<std::string> fix_dioxus_toml(std::string_view content);

// android.target_sdk when it is a plain number; none otherwise (also for a
// file that is not TOML).
std::optional<std::uint32_t> dioxus_target_sdk(std::string_view content);

}  // namespace bq::doctor
