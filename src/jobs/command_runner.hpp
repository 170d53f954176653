#pragma once
// Long external programs whose output shows line by line in a job's log.
#include <string>

#include "core/error.hpp"
#include "jobs/job_board.hpp"
#include "platform/process.hpp"
#include "ui/task.hpp"

namespace bq::jobs {

// Starts the command and, every 50 ms until it has ended, moves the lines it has
// written to either stream into `log`: escape sequences stripped, blank lines
// dropped, indentation kept. Output is read to its end, also from a grandchild
// that holds a pipe open. The result is success, or failure with the end
// message: "Could not start {label}: {error}", "{label} exited with code {n}",
// "{label} was stopped by signal {n}" or "wait: {error}".
//
// If the task ends early (its scope went away), the program is not stopped: it
// runs to its end and the rest of its output is read and dropped.
ui::Task<Result<void>> run_logged_command(platform::Command command, std::string label, JobLog log);

}  // namespace bq::jobs
