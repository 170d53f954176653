/*
 * Shows whether secret files are tracked in git and offers to untrack them. The card reads the
 * workspace's tracked list: an empty list gives a single ok row, otherwise there is a row per file
 * and a button. A click marks the status Running and spawns a coroutine that does the git work off
 * the UI path, writes the outcome into the same status signal and then asks for a recheck. The
 * list itself is not edited here.
 */
#include <string>
#include <vector>

#include "accounts/tracked_secrets.hpp"
#include "workspace/ws.hpp"
#include "steps/accounts_step.hpp"
#include "steps/check_row_view.hpp"

namespace bq::steps {

namespace h = ui::html;
using jobs::JobStatus;

namespace {

// The parameters are taken by value because the coroutine outlives the click handler that starts
// it; references would dangle once it suspends at co_await.
ui::Task<void> stop_tracking(workspace::Ws ws, ui::Signal<JobStatus> status,
                             std::filesystem::path folder, std::vector<std::string> files) {
  auto untrack = [folder, files] { return accounts::untrack_secret_files(folder, files); };
  auto result = co_await ui::run_blocking(std::move(untrack));
  if (result)
    status.set({JobStatus::State::Done, "Untracked and added to .gitignore — commit the change"});
  else
    status.set({JobStatus::State::Failed, result.error().message});
  // Raised after success and failure alike, since the card still shows the list read before the
  // attempt.
  workspace::raise_recheck(ws);
}

}  // namespace

ui::Element SecretsCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  // The signal and scope are obtained before the early return below, so the same hooks run whether
  // or not there are files.
  auto untrack_status = ui::use_signal(cx, JobStatus{});
  auto scope = cx.scope();
  auto files = ws.tracked_secrets.get();

  if (files.empty())
    return h::div(h::cls("card"), h::h2("Secrets in git"),
                  h::ul(h::cls("check-list"),
                        render_check_row(ws, true, "No secret files tracked",
                                         "No .env, keys, keystores or service-account files are "
                                         "committed in this project")));

  std::vector<ui::Element> rows;
  for (const auto& row : accounts::secret_file_rows(files))
    rows.push_back(render_check_row(ws, row.ok, row.label, row.detail).key(row.label));

  // Running while git works, so a second click cannot start it again.
  auto on_stop_tracking = [ws, scope, untrack_status] {
    if (untrack_status.peek().running()) return;
    untrack_status.set({JobStatus::State::Running, "Untracking…"});
    // The list is read again at the click instead of using the rendered copy, so the job gets what
    // the workspace holds at that moment.
    ui::spawn(scope, stop_tracking(ws, untrack_status, workspace::project_dir(ws),
                                   ws.tracked_secrets.peek()));
  };
  return h::div(
      h::cls("card"), h::h2("Secrets in git"), h::ul(h::cls("check-list"), std::move(rows)),
      h::div(h::cls("conn-test"),
             h::button(h::cls("btn btn-sm"), h::disabled(untrack_status.get().running()),
                       h::on_click(on_stop_tracking), "Stop tracking them"),
             h::div(h::cls("publish-status-row"), render_status_line(untrack_status.get(), ""))),
      h::p(h::cls("settings-hint"),
           "The files stay on disk. Copies already committed remain in the history, so treat "
           "those keys as exposed and replace them."));
}

}  // namespace bq::steps
