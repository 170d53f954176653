#pragma once
// The App Review job: wait until the uploaded build is processed, answer export
// compliance when the project says so, attach the build, submit for review.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "jobs/job_board.hpp"
#include "jobs/job_state.hpp"
#include "project/update_project.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

namespace bq::stores {

struct ReviewJobInput {
  std::filesystem::path project_dir;
  std::string bundle_id;  // trimmed
  std::string version;
  std::uint32_t build_number = 0;
  bool exempt_encryption = false;
  ui::Signal<jobs::MessageJobState> state;
  jobs::JobLog log;
  ProjectRecord record;
};

// The poll: at most this many lookups, this far apart (times BRIGHTQUAY_WAIT_SCALE).
inline constexpr int review_poll_checks = 60;
inline constexpr std::chrono::seconds review_poll_interval{30};

// The store conversation, with its log lines; the error ends the job.
ui::Task<Result<void>> submit_for_review(jobs::JobLog log, std::filesystem::path project,
                                         std::string bundle_id, std::string version,
                                         std::uint32_t build_number, bool exempt_encryption);

// Done with "{} ({}) submitted for review" after a "Submitted for review" record, or Failed.
ui::Task<void> run_review_submission(ReviewJobInput input);

}  // namespace bq::stores
