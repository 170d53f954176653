#pragma once
// The job part of the workspace: the state and log of every job kind, the last
// build script, the drawer's two fields and the scope that job bodies run in.
//
// Wiring: the project view calls use_job_board once, in its own component, at
// the place of the job members in its hook order. That creates every member in
// the view's scope (so they go when the view goes), makes the view's scope the
// one job bodies are spawned in, and provides the board as a context, which is
// where job_drawer and start handlers below the view find it. The workspace
// `Ws` holds the same board: deriving `Ws` from JobBoard lets callers write
// `job_status(ws, JobKind::Build)` and `open_job_drawer(ws, kind)` directly.
#include <string>
#include <utility>
#include <vector>

#include "jobs/job_state.hpp"
#include "ui/component.hpp"
#include "ui/reactive.hpp"

namespace bq::jobs {

// The ordered lines of one kind's most recent job. Lines are only appended, and
// the whole list is only ever replaced by an empty one.
using JobLog = ui::Signal<std::vector<std::string>>;

struct JobBoard {
  ui::Signal<ScreenshotJobState> screenshots_job;
  JobLog screenshots_log;
  ui::Signal<BuildJobState> build_job;
  JobLog build_log;
  // The script of the last accepted build start; empty until then.
  ui::Signal<std::string> build_script;
  ui::Signal<ListingJobState> asc_listing_job;
  JobLog asc_listing_log;
  ui::Signal<ListingJobState> play_listing_job;
  JobLog play_listing_log;
  ui::Signal<MessageJobState> ipa_upload_job;
  JobLog ipa_upload_log;
  ui::Signal<MessageJobState> review_job;
  JobLog review_log;
  ui::Signal<MessageJobState> play_release_job;
  JobLog play_release_log;
  ui::Signal<bool> drawer_open;
  ui::Signal<JobKind> drawer_kind;
  // Every job body is a task of this scope: it ends when the view goes away.
  ui::Scope view_scope;

  const JobLog& log(JobKind kind) const;
};

// Creates the board in the calling component's scope (every state idle, every
// log empty, no build script, the drawer closed on Screenshots) on the first
// render and provides it as a context; later renders give the same board.
JobBoard use_job_board(ui::Cx& cx);

// The same, in a given scope, for code that is not a component (tests).
JobBoard create_job_board(const ui::Scope& scope);

// A tracked read of the kind's state: the caller runs again when it changes.
JobStatus job_status(const JobBoard& jobs, JobKind kind);

// Every kind that has left Idle, in kind order.
std::vector<std::pair<JobKind, JobStatus>> collect_job_chips(const JobBoard& jobs);

// Selects the kind in the drawer, then opens the drawer.
void open_job_drawer(const JobBoard& jobs, JobKind kind);

void push_log_line(const JobLog& log, std::string line);

}  // namespace bq::jobs
