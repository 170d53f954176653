/*
 * Runs the doctor's checks off the UI thread, shows their rows in two groups and applies the fix a
 * row offers. One effect starts the checks, and it runs again when the folder, the platform, the
 * Java home, the Java scan count or the card's own recheck counter changes. A fix doesn't edit the
 * rows: it reports through the status and log signals, then raises the counter so that a new run
 * replaces them. The signals travel together in one struct that handlers and tasks copy.
 */
#include "steps/doctor_card.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "doctor/doctor_checks.hpp"
#include "doctor/doctor_fixes.hpp"
#include "jobs/command_runner.hpp"
#include "workspace/ws.hpp"
#include "steps/check_row_view.hpp"
#include "steps/icons.hpp"
#include "steps/java_choice.hpp"

namespace bq::steps {

namespace {

namespace h = ui::html;
using Rows = std::vector<doctor::DoctorRow>;

// The card's signals, its scope and the workspace in one value. Handlers and coroutines hold
// copies, so they don't depend on the locals of the render that made them.
struct Card {
  workspace::Ws ws;
  ui::Signal<std::optional<Rows>> rows;
  ui::Signal<jobs::JobStatus> fix_status;
  // What the running or last fix's program printed.
  ui::Signal<std::vector<std::string>> fix_log;
  ui::Signal<std::uint32_t> recheck;
  ui::Scope scope;
};

// Reads with peek, so that a caller inside an effect doesn't subscribe to the counter it is
// changing.
void raise(ui::Signal<std::uint32_t> counter) {
  counter.set(counter.peek() + 1);
}

// The newest run alone stores its rows; an older one still on the pool is dropped.
ui::Task<void> run_checks(ui::Signal<std::optional<Rows>> rows, std::filesystem::path dir,
                          PlatformType platform, std::shared_ptr<std::uint64_t> latest,
                          std::uint64_t run) {
  auto check = [dir, platform] { return doctor::run_doctor_checks(dir, platform); };
  auto found = co_await ui::run_blocking(std::move(check));
  // If run 2 starts while run 1 is still working, *latest is 2 when run 1 resumes, so run 1 ends
  // here and can't overwrite newer rows.
  if (*latest != run) co_return;
  rows.set(detail::shown_doctor_rows(std::move(found)));
}

// Takes its arguments by value: a reference could dangle once the coroutine has suspended. A fix
// that has a command runs as a logged program; one without goes to apply_doctor_fix on the pool.
ui::Task<void> run_fix(Card card, std::filesystem::path dir, doctor::FixAction fix) {
  if (auto command = doctor::fix_command(dir, fix)) {
    // rustup may download for minutes: its lines show as they come.
    auto label = command->program;
    // The label was copied beforehand because the command is moved away in this same call.
    auto ran = co_await jobs::run_logged_command(std::move(*command), label, card.fix_log);
    // On failure the printed lines give the better reason. With none printed, the error's own
    // message is used.
    const auto& lines = card.fix_log.peek();
    if (ran)
      card.fix_status.set({jobs::JobStatus::State::Done, doctor::fix_success_text(fix)});
    else
      card.fix_status.set({jobs::JobStatus::State::Failed,
                           lines.empty() ? ran.error().message : doctor::fix_error_line(lines)});
    // Raised after a failure too, so the rows show what the machine looks like now, whatever the
    // fix managed to do.
    raise(card.recheck);
    co_return;
  }
  auto apply = [dir, fix] { return doctor::apply_doctor_fix(dir, fix); };
  auto result = co_await ui::run_blocking(std::move(apply));
  // Two failures can end here: the pool call's own and the fix's. Both arrive as an error with a
  // message.
  card.fix_status.set(
      result ? jobs::JobStatus{jobs::JobStatus::State::Done, *result}
             : jobs::JobStatus{jobs::JobStatus::State::Failed, result.error().message});
  raise(card.recheck);
}

// Handles a click on a row's fix. Choosing a Java is settled on the spot; other fixes turn the
// status to Running and continue in a task.
void on_doctor_fix(const Card& card, const doctor::FixAction& fix) {
  if (auto* java = std::get_if<doctor::FixUseJava>(&fix)) {
    select_build_java(card.ws, java->home);
    card.fix_status.set(
        {jobs::JobStatus::State::Done, fmt::format("Builds now use Java {}", java->major)});
    // The effect also watches the Java home, but raising the counter asks for a new run even when
    // the choice equals the stored one.
    raise(card.recheck);
    return;
  }
  // Cleared before the task starts, so run_fix can't quote a line of an earlier fix as this one's
  // error.
  card.fix_log.set({});
  card.fix_status.set(
      {jobs::JobStatus::State::Running, fmt::format("{}…", doctor::fix_action_label(fix))});
  ui::spawn(card.scope, run_fix(card, card.ws.dir.peek(), fix));
}

ui::Element render_doctor_row(const Card& card, const doctor::DoctorRow& row, bool fixing) {
  auto fix = ui::when(row.fix.has_value(), [&] {
    auto action = *row.fix;
    // Every fix button is disabled while a fix runs, because all fixes write to the same status
    // and log.
    return h::button(h::cls("check-fix"), h::disabled(fixing),
                     h::on_click([card, action] { on_doctor_fix(card, action); }),
                     doctor::fix_action_label(action));
  });
  // The key joins group and label, so two rows of one group need different labels.
  return h::li(h::key(row.group + "/" + row.label),
               h::cls(row.ok ? "check-row check-ok" : "check-row check-bad"),
               h::span(h::cls("check-mark"), row.ok ? check_icon() : warning_icon()),
               h::div(h::cls("check-text"),
                      h::div(h::cls("check-head"), h::span(h::cls("check-label"), row.label),
                             std::move(fix)),
                      h::span(h::cls("check-detail"), row.detail)));
}

// Gives the heading and the rows of one group in their original order, or nothing when the group
// has no rows, so no heading stands alone.
std::optional<ui::Element> render_doctor_group(const Card& card, const Rows& rows,
                                               const std::string& group, bool fixing) {
  std::vector<ui::Element> items;
  for (const auto& row : rows)
    if (row.group == group) items.push_back(render_doctor_row(card, row, fixing));
  if (items.empty()) return std::nullopt;
  return ui::fragment(h::p(h::cls("export-section-label"), group),
                      h::ul(h::cls("check-list"), std::move(items)));
}

}  // namespace

namespace detail {

std::vector<doctor::DoctorRow> shown_doctor_rows(Result<std::vector<doctor::DoctorRow>> run) {
  // An empty list counts as a failed run. Passed on as it is, it would have zero bad rows and the
  // summary would say the tools are ready.
  if (run && !run->empty()) return std::move(*run);
  auto why = run ? std::string("no check gave an answer") : run.error().message;
  return {
      {"Tools", "Doctor", false, fmt::format("The checks could not run: {}", why), std::nullopt}};
}

std::string doctor_summary_text(const std::vector<doctor::DoctorRow>& rows) {
  auto bad = std::ranges::count_if(rows, [](const doctor::DoctorRow& row) { return !row.ok; });
  if (bad > 0) return fmt::format("{} thing(s) to fix before building", bad);
  return "Build tools ready";
}

}  // namespace detail

ui::Element DoctorCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  auto rows = ui::use_signal(cx, std::optional<Rows>{});
  auto fix_status = ui::use_signal(cx, jobs::JobStatus{});
  auto fix_log = ui::use_signal(cx, std::vector<std::string>{});
  auto recheck = ui::use_signal(cx, std::uint32_t{0});
  // Narrow reads, so that typing elsewhere in the record does not start the tools again.
  auto platform = ui::use_memo(cx, [ws] { return ws.project.get().platform_type; });
  auto java_home = ui::use_memo(cx, [ws] { return ws.settings.get().java_home; });
  // Shared pointers rather than signals: changing the run number or the task handle must not draw
  // the card again.
  auto latest = ui::use_hook(cx, [] { return std::make_shared<std::uint64_t>(0); });
  auto running = ui::use_hook(cx, [] { return std::make_shared<ui::TaskHandle>(); });
  Card card{ws, rows, fix_status, fix_log, recheck, cx.scope()};
  ui::use_effect(cx, [card, platform, java_home, latest, running] {
    // The values of these three reads are dropped on purpose. Calling get is what makes the effect
    // run again when they change.
    card.recheck.get();
    java_home.get();
    card.ws.doctor.java_scans.get();
    auto dir = card.ws.dir.get();
    // Cancelling drops the earlier task, and the raised run number covers one that still gets to
    // resume.
    running->cancel();
    *running = ui::spawn(card.scope, run_checks(card.rows, dir, platform.get(), latest, ++*latest));
  });

  const auto& shown = rows.get();
  // Only the time before the first result shows the spinner. Later runs leave the old rows in
  // place until new ones arrive.
  if (!shown)
    return h::div(
        h::cls("card build-status-card"),
        h::div(h::cls("publish-status-row"), h::span(h::cls("spinner spinner-dark")),
               h::span(h::cls("publish-status publish-running"), "Checking build tools…")));

  auto bad = std::ranges::count_if(*shown, [](const doctor::DoctorRow& row) { return !row.ok; });
  const auto& status = fix_status.get();
  bool fixing = status.running();
  auto text = detail::doctor_summary_text(*shown);
  auto summary = bad > 0 ? h::span(h::cls("publish-status publish-error"), warning_icon(), text)
                         : h::span(h::cls("publish-status publish-success"), check_icon(), text);
  // The block opens when a row fails. Rows are drawn only for the two group names passed here,
  // while the summary counts all of them, so a new group needs its own call.
  return h::details(
      h::cls("card doctor"), h::flag("open", bad > 0), h::summary(std::move(summary)),
      render_doctor_group(card, *shown, "Tools", fixing),
      render_doctor_group(card, *shown, "Android", fixing),
      ui::when(!fix_log.get().empty(),
               [&] {
                 std::vector<ui::Element> lines;
                 for (const auto& line : fix_log.get())
                   lines.push_back(h::p(h::cls("log-line"), line));
                 return h::div(h::cls("log-scroll drawer-log fix-log"), std::move(lines));
               }),
      h::div(h::cls("conn-test"),
             h::button(h::cls("btn btn-sm"), h::on_click([recheck] { raise(recheck); }),
                       "Check again"),
             h::div(h::cls("publish-status-row"), render_status_line(status, ""))));
}

}  // namespace bq::steps
