/*
 * Shows whether the project's code is pushed, with the next git command to run when it isn't. One
 * git status from the workspace drives the row's mark, its label and detail, and the hint, so they
 * agree within a render. The button only raises a recheck; the card runs no git command itself.
 */
#include "accounts/git_backup.hpp"
#include "workspace/step_status.hpp"
#include "workspace/ws.hpp"
#include "steps/app_step.hpp"
#include "steps/check_row_view.hpp"

namespace bq::steps {

namespace h = ui::html;

namespace {

// The next thing to do; nothing once the code is pushed.
const char* source_hint(const accounts::GitBackupStatus& git) {
  // The order matters: each test assumes the earlier ones passed. A folder without a repository
  // stops here, so it is never told to add a remote or push.
  if (!git.is_repo)
    return "Put the project in git and push it to a private repository (GitHub, GitLab…).";
  if (!git.remote)
    return "Add a private remote and push: git remote add origin <url> && git push -u origin HEAD";
  if (!workspace::is_pushed(git)) return "Push your commits: git push";
  return nullptr;
}

}  // namespace

ui::Element SourceCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  const auto& git = ws.git_backup.get();
  bool pushed = workspace::is_pushed(git);
  // A null hint drops the whole paragraph below.
  const char* hint = source_hint(git);
  return h::div(h::cls("card"), h::h2("Source code"),
                h::ul(h::cls("check-list"),
                      render_check_row(ws, pushed, pushed ? "Pushed" : "Not safe from a lost Mac",
                                       accounts::describe_git_backup(git))),
                ui::when(hint != nullptr, [&] { return h::p(h::cls("settings-hint"), hint); }),
                h::button(h::cls("btn btn-sm"), h::on_click([ws] { workspace::raise_recheck(ws); }),
                          "Check again"));
}

}  // namespace bq::steps
