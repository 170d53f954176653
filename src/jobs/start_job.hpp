#pragma once
// The start protocol that every start handler of a job kind goes through: a
// kind that is already running ignores the start; otherwise the handler's
// checks either refuse (the kind fails with the one message, the drawer opens
// on it, the log stays) or accept (the kind runs, its log is emptied, the drawer
// opens on it and the body starts as a task of the view's scope with its
// snapshot).
//
//   start_job(ws, JobKind::IpaUpload,
//             [&]() -> Result<JobStart<IpaUploadInput>> {
//               if (!newest_ipa) return fail("No IPA yet — build one in the Build step.");
//               return JobStart<IpaUploadInput>{MessageJobState::running("Uploading IPA…"),
//                                               make_input(ws, *newest_ipa)};
//             },
//             upload_ipa);  // ui::Task<void> upload_ipa(IpaUploadInput input)
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.hpp"
#include "jobs/job_board.hpp"
#include "jobs/job_state.hpp"
#include "ui/task.hpp"

namespace bq::jobs {

// A state of whichever form the kind has.
using AnyJobState =
    std::variant<ScreenshotJobState, BuildJobState, ListingJobState, MessageJobState>;

// What an accepted start hands over: the kind's state from now on, and the
// values and handles the body needs, copied at the click.
template <class Snapshot>
struct JobStart {
  AnyJobState running;
  Snapshot snapshot;
};

enum class StartOutcome { ignored, refused, started };

struct StartOptions {
  // The App Store listing start empties its log before its check, so that a
  // refusal shows an empty log.
  bool empty_log_before_checks = false;
};

// An untracked look at the kind's state: running, or one of the working states.
bool job_is_running(const JobBoard& jobs, JobKind kind);

// Sets the kind's state. The form must be the kind's own; another form is a
// programming error and stops the program.
void set_job_state(const JobBoard& jobs, JobKind kind, AnyJobState state);
void set_job_failed(const JobBoard& jobs, JobKind kind, std::string message);

namespace detail {
// The body lives in this frame, so a body with captures outlives its own task.
template <class Body, class Snapshot>
ui::Task<void> run_job_body(Body body, Snapshot snapshot) {
  co_await body(std::move(snapshot));
}
}  // namespace detail

// prepare: () -> Result<JobStart<Snapshot>>, the handler's reads and checks in
// their order; a failure's message refuses the start. body: (Snapshot) ->
// ui::Task<void>, which ends by setting the kind Done or Failed.
template <class Prepare, class Body>
StartOutcome start_job(const JobBoard& jobs, JobKind kind, Prepare&& prepare, Body body,
                       StartOptions options = {}) {
  if (job_is_running(jobs, kind)) return StartOutcome::ignored;
  if (options.empty_log_before_checks) jobs.log(kind).set({});
  auto start = std::forward<Prepare>(prepare)();
  if (!start) {
    set_job_failed(jobs, kind, std::move(start.error().message));
    open_job_drawer(jobs, kind);
    return StartOutcome::refused;
  }
  set_job_state(jobs, kind, std::move(start->running));
  jobs.log(kind).set({});
  open_job_drawer(jobs, kind);
  ui::spawn(jobs.view_scope, detail::run_job_body(std::move(body), std::move(start->snapshot)));
  return StartOutcome::started;
}

}  // namespace bq::jobs
