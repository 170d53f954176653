#pragma once
// Commands that only report (java -version, dx --version, rustup, the terminal
// check): run to the end, or to a time limit, with their output read at the end.
#include <chrono>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace bq::doctor {

// A stuck tool must not hold the doctor or a card for ever.
inline constexpr std::chrono::milliseconds report_time_limit{30'000};

// Standard output followed by standard error; none when the program cannot be
// started, exits with another code than 0, or runs past the limit.
std::optional<std::string> run_hidden_capture(platform::Command command,
                                              std::chrono::milliseconds limit = report_time_limit);

// Like run_hidden_capture but whatever the exit code (none only when the
// program cannot be started or runs past the limit). Standard error first.
std::optional<std::string> run_report_any_exit(platform::Command command,
                                               std::chrono::milliseconds limit = report_time_limit);

}  // namespace bq::doctor
