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

// The tool's own error line among its output: the first line beginning with
// "error", else the last line that is not blank or part of a Rust backtrace,
// else "failed".
std::string fix_error_line(const std::vector<std::string>& lines);

// None on success, else fix_error_line of its standard error, or the system's
// words when it cannot start.
std::optional<std::string> run_fix_command(const platform::Command& command);

// The program a fix runs (rustup, cargo), none for the fixes that run none.
std::optional<platform::Command> fix_command(const std::filesystem::path& project,
                                             const FixAction& fix);
// What a fix that ran its program says on success.
std::string fix_success_text(const FixAction& fix);

// A success text, or the failure text as the error. Blocking; UseJava is the card's own.
[[nodiscard]] Result<std::string> apply_doctor_fix(const std::filesystem::path& project,
                                                   const FixAction& fix);

// android-studio on PATH, then studio.sh under the Android Studio folders.
std::vector<std::filesystem::path> android_studio_candidates();

}  // namespace bq::doctor
