#pragma once
// What dx --version says, and which dioxus a project's Cargo.lock pins.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bq::doctor {

struct DxNotFound {
  bool operator==(const DxNotFound&) const = default;
};
// Some other program called dx; its first word.
struct DxForeign {
  std::string name;
  bool operator==(const DxForeign&) const = default;
};
struct DxDioxus {
  std::string version;
  bool operator==(const DxDioxus&) const = default;
};
using DxVersion = std::variant<DxNotFound, DxForeign, DxDioxus>;

// "dioxus 0.7.1 (abc)" is the Dioxus CLI 0.7.1; no output or no word is not found.
DxVersion parse_dx_version(const std::optional<std::string>& output);

// The version line right after the first `name = "dioxus"` line, unquoted.
std::optional<std::string> read_dioxus_version_from_lock(std::string_view lock_text);

}  // namespace bq::doctor
