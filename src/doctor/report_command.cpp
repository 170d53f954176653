/*
 * Runs a command under a time limit and joins its two output streams into one string, or gives
 * none when the run has no usable result.
 */
#include "doctor/report_command.hpp"

namespace bq::doctor {

std::optional<std::string> run_hidden_capture(platform::Command command,
                                              std::chrono::milliseconds limit) {
  command.time_limit = limit;
  auto output = platform::run_capture(command);
  if (!output || !output->success() || output->exit.timed_out) return std::nullopt;
  return output->out + output->err;
}

std::optional<std::string> run_report_any_exit(platform::Command command,
                                               std::chrono::milliseconds limit) {
  command.time_limit = limit;
  auto output = platform::run_capture(command);
  // The exit code is left unchecked, so a failing tool's messages still reach the caller.
  if (!output || output->exit.timed_out) return std::nullopt;
  return output->err + output->out;
}

}  // namespace bq::doctor
