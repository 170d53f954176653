#pragma once
// The one-click fixes of the doctor's rows: a button label each, and the four
// that run a program or edit a file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "doctor/doctor_checks.hpp"
#include "platform/process.hpp"

namespace bq::doctor {

std::string fix_action_label(const FixAction& fix);

// None on success, else the last line of its standard error ("failed" when it
// wrote none), or the system's words when it cannot start.
std::optional<std::string> run_fix_command(const platform::Command& command);

// A success text, or the failure text as the error. Blocking; UseJava is the card's own.
[[nodiscard]] Result<std::string> apply_doctor_fix(const std::filesystem::path& project,
                                                   const FixAction& fix);

// android-studio on PATH, then studio.sh under the Android Studio folders.
std::vector<std::filesystem::path> android_studio_candidates();

}  // namespace bq::doctor
