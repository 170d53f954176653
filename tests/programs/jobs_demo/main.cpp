// Headless or windowed: a page with a job view that runs demo_job.sh as a Build
// job, a start that is always refused, and a button that removes the whole
// view (and so its scope) and brings a fresh one back.
#include <cstdio>

#include "jobs/command_runner.hpp"
#include "jobs/job_board.hpp"
#include "jobs/job_drawer.hpp"
#include "jobs/start_job.hpp"
#include "ui/host.hpp"
#include "ui/ui.hpp"

namespace {

namespace ui = bq::ui;
namespace h = bq::ui::html;
using namespace bq::jobs;

// Shown in the job's states and also passed to run_logged_command, so the log and the board use
// one name for the run.
constexpr const char* script_name = "demo_job.sh";

// The board is taken by value because a coroutine keeps its parameters in its own frame: this copy
// is still there after the co_await, when the caller's reference may be gone.
ui::Task<void> run_demo_script(JobBoard jobs) {
  bq::platform::Command command;
  command.program = JOBS_DEMO_SCRIPT;
  auto ended = co_await run_logged_command(std::move(command), script_name, jobs.build_log);
  // The result is tested as a whole: a value gives the done state under the script's name, and an
  // error gives the failed state with the error's message as its text.
  jobs.build_job.set(ended ? BuildJobState::done(script_name)
                           : BuildJobState::failed(ended.error().message));
}

void start_demo(const JobBoard& jobs) {
  // The first callable prepares the start and the second is the job's body. The value put in
  // JobStart, here the board, has the type that run_demo_script takes as its parameter.
  start_job(
      jobs, JobKind::Build,
      [&]() -> bq::Result<JobStart<JobBoard>> {
        return JobStart<JobBoard>{BuildJobState::running(script_name), jobs};
      },
      run_demo_script);
}

void refuse_demo(const JobBoard& jobs) {
  start_job(
      jobs, JobKind::Build,
      []() -> bq::Result<JobStart<int>> {
        // Failing here instead of returning a JobStart is what refuses the start; the int and the
        // empty coroutine below merely complete the types.
        return bq::fail("Set a valid version (e.g. 1.2.0) in the Version step.");
      },
      [](int) -> ui::Task<void> { co_return; });
}

ui::Element demo_view(ui::Cx& cx) {
  auto jobs = use_job_board(cx);
  return h::div(
      h::cls("ws-main"),
      h::button(h::id("start"), h::cls("btn"), h::on_click([jobs] { start_demo(jobs); }), "Start"),
      h::button(h::id("refuse"), h::cls("btn"), h::on_click([jobs] { refuse_demo(jobs); }),
                "Refused start"),
      ui::component(job_drawer));
}

ui::Element root(ui::Cx& cx) {
  auto open = ui::use_signal(cx, true);
  // Read once, so the button's id, its label and the view below agree within one render.
  const bool shown = open.get();
  return h::div(
      h::button(h::id(shown ? "leave" : "enter"), h::cls("btn"),
                h::on_click([open] { open.set(!open.peek()); }), shown ? "Leave" : "Enter"),
      ui::when(shown, [] { return ui::component(demo_view); }));
}

}  // namespace

int main(int argc, char** argv) {
  auto options = ui::parse_host_args(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().message.c_str());
    return 2;
  }
  return ui::run_host([] { return ui::component(root); }, *options);
}
