/*
 * Renders the job drawer from the board found in the context. Each render collects the kinds that
 * are not idle, builds one chip for each and, when open, shows the selected kind's failure and
 * log. Clicks only set drawer_open and drawer_kind; the tracked reads in job_drawer then bring the
 * new view. A separate effect keeps the log scrolled to its end.
 */
#include "jobs/job_drawer.hpp"

#include <string>
#include <vector>

#include "jobs/job_board.hpp"
#include "jobs/log_line.hpp"

namespace bq::jobs {
namespace {

namespace h = ui::html;

// The 50 ms wait lets the page take in the new lines first; measured earlier, scrollHeight could
// miss them.
constexpr const char* scroll_logs_to_end =
    "setTimeout(() => { for (const el of document.querySelectorAll('.drawer-log')) el.scrollTop "
    "= el.scrollHeight; }, 50);";

ui::Element warning_icon() {
  return h::svg(
      h::cls("icon"), h::view_box("0 0 24 24"), h::aria_hidden(),
      h::path(h::d("M10.3 3.9L2 18a2 2 0 001.7 3h16.6a2 2 0 001.7-3L13.7 3.9a2 2 0 00-3.4 0z")),
      h::path(h::d("M12 9v4.5")), h::path(h::d("M12 17.2h.01")));
}

// Idle would fall through to the error dot, but collect_job_chips leaves idle kinds out.
const char* dot_class(const JobStatus& status) {
  if (status.running()) return "drawer-dot dot-run";
  if (status.done()) return "drawer-dot dot-ok";
  return "drawer-dot dot-err";
}

// A click on the active chip closes the drawer; a click on another chip selects its kind and opens
// it. A failed chip says just "Failed", as the full message stands in the drawer body.
ui::Element chip(const JobBoard& jobs, JobKind kind, const JobStatus& status, bool open,
                 JobKind selected) {
  const bool active = open && kind == selected;
  return h::button(
      h::key(std::to_string(static_cast<int>(kind))),
      h::cls(active ? "drawer-chip drawer-chip-active" : "drawer-chip"),
      h::on_click([jobs, kind, active] {
        if (active) {
          jobs.drawer_open.set(false);
          return;
        }
        jobs.drawer_kind.set(kind);
        jobs.drawer_open.set(true);
      }),
      h::span(h::cls(dot_class(status))), h::strong(std::string(job_kind_label(kind))),
      h::span(h::cls("drawer-chip-text"), status.failed() ? std::string("Failed") : status.text));
}

}  // namespace

ui::Element log_line_view(const std::string& line) {
  return h::p(h::cls(std::string(log_line_class(line))), line);
}

ui::Element job_drawer(ui::Cx& cx) {
  auto jobs = ui::use_context<JobBoard>(cx);
  // The values read here are dropped: the reads subscribe the effect to the selected kind, its log
  // and the open flag, so a change in one of them scrolls again. It stands before the early return
  // below so that the hook order is the same in every render.
  ui::use_effect(cx, [jobs] {
    jobs.log(jobs.drawer_kind.get()).get();
    jobs.drawer_open.get();
    ui::eval_script(scroll_logs_to_end);
  });

  auto chips = collect_job_chips(jobs);
  if (chips.empty()) return {};
  const bool open = jobs.drawer_open.get();
  const JobKind selected = jobs.drawer_kind.get();

  std::vector<ui::Element> chip_views;
  for (const auto& [kind, status] : chips)
    chip_views.push_back(chip(jobs, kind, status, open, selected));

  auto body = ui::when(open, [&] {
    JobStatus status = job_status(jobs, selected);
    const auto& lines = jobs.log(selected).get();
    std::vector<ui::Element> line_views;
    line_views.reserve(lines.size());
    // The index works as a key because lines are only appended, and it keeps lines with equal text
    // apart.
    for (std::size_t i = 0; i < lines.size(); ++i)
      line_views.push_back(log_line_view(lines[i]).key(std::to_string(i)));
    return h::div(h::cls("drawer-body"),
                  ui::when(status.failed(),
                           [&] {
                             return h::p(h::cls("drawer-error"), h::role("alert"), warning_icon(),
                                         status.text);
                           }),
                  lines.empty() ? h::p(h::cls("output-empty"), "No output yet.")
                                : h::div(h::cls("log-scroll drawer-log"), std::move(line_views)));
  });

  return h::section(h::cls("drawer"), h::cls_if("drawer-open", open), h::aria_label("Jobs"),
                    h::div(h::cls("drawer-bar"), h::span(h::cls("drawer-title"), "Jobs"),
                           h::div(h::cls("drawer-chips"), std::move(chip_views)),
                           h::button(h::cls("btn btn-sm drawer-toggle"), h::on_click([jobs] {
                                       // Flips the value at the time of the click, not the one
                                       // captured by a render; peek reads it without subscribing.
                                       jobs.drawer_open.set(!jobs.drawer_open.peek());
                                     }),
                                     open ? "Hide log" : "Show log")),
                    std::move(body));
}

}  // namespace bq::jobs
