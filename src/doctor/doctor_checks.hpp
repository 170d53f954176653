#pragma once
// Can this machine build this project? One row per check, each with its verdict,
// a one-line detail and, where one exists, a one-click fix.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "project/project_state.hpp"

namespace bq::doctor {

struct FixInstallTargets {
  std::vector<std::string> targets;
  bool operator==(const FixInstallTargets&) const = default;
};
struct FixUseDioxus {
  std::string version;
  bool operator==(const FixUseDioxus&) const = default;
};
struct FixOpenAndroidStudio {
  bool operator==(const FixOpenAndroidStudio&) const = default;
};
struct FixDioxusToml {
  bool operator==(const FixDioxusToml&) const = default;
};
// An empty home puts the Java for builds back to automatic.
struct FixUseJava {
  std::string home;
  std::uint32_t major = 0;
  bool operator==(const FixUseJava&) const = default;
};
using FixAction =
    std::variant<FixInstallTargets, FixUseDioxus, FixOpenAndroidStudio, FixDioxusToml, FixUseJava>;

struct DoctorRow {
  std::string group;  // "Tools" or "Android"
  std::string label;
  bool ok = false;
  std::string detail;
  std::optional<FixAction> fix;
  bool operator==(const DoctorRow&) const = default;
};

inline constexpr const char* required_rust_targets[] = {
    "aarch64-linux-android",
    "armv7-linux-androideabi",
    "x86_64-linux-android",
    "i686-linux-android",
};

// Entry names in the system's order, those beginning with "." left out.
std::vector<std::string> visible_entry_names(const std::filesystem::path& folder);

// The numeric target_sdk of [android] in Dioxus.toml, else 36.
std::uint32_t dioxus_target_api(std::string_view dioxus_toml);

// Only reads; every problem becomes a failing row. Blocking.
std::vector<DoctorRow> run_doctor_checks(const std::filesystem::path& project,
                                         PlatformType platform);

}  // namespace bq::doctor
