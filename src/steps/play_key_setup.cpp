/*
 * Draws the Google Play account card and its key setup, which lists service-account keys already
 * on this machine, lets the user pick one and saves it for the project. An effect starts a
 * background discovery that fills the signals of SetupState, and rendering reads those signals
 * back. A key reaches save_play_key either straight from a row of keys other projects use, or
 * through chosen_key, which is set by discovery, the list or the file dialog. Saving raises a
 * recheck, the same signal the effect reads, so a save leads to a new discovery. Handlers and
 * coroutines share state only through the signals.
 */
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/key_save.hpp"
#include "accounts/play_key_files.hpp"
#include "accounts/upload_key.hpp"
#include "core/text.hpp"
#include "workspace/ws.hpp"
#include "steps/account_links.hpp"
#include "steps/accounts_step.hpp"
#include "steps/check_row_view.hpp"
#include "steps/connection_tests.hpp"
#include "steps/file_dialogs.hpp"
#include "steps/store_key_card.hpp"
#include "ui/script_reply.hpp"

namespace bq::steps {

namespace h = ui::html;
namespace fs = std::filesystem;
using accounts::PlayKeyRecord;
using jobs::JobStatus;

namespace {

// Text for display and for option values. The conversion can lose bytes that aren't valid UTF-8,
// so compare its result with another shown() result and don't turn it back into a path.
std::string shown(const fs::path& path) {
  return core::lossy_utf8(path.native());
}

// Passed and captured by value: each copy must still refer to the same signals, as the coroutines
// write through their copy what PlayKeySetup renders.
struct SetupState {
  ui::Signal<std::vector<PlayKeyRecord>> project_keys;
  ui::Signal<std::vector<PlayKeyRecord>> key_files;
  ui::Signal<std::optional<PlayKeyRecord>> chosen_key;
  ui::Signal<JobStatus> setup_status;
};

// Shared end of both ways to a key. The order matters: the files are written first, and a failed
// write returns before the recheck and the connection test, so neither runs for a key that was not
// kept.
void save_play_key(const workspace::Ws& ws, ui::Signal<JobStatus> setup_status,
                   const PlayKeyRecord& key) {
  auto kept = accounts::save_play_key_files(workspace::project_dir(ws),
                                            accounts::keys_folder(ws.settings.peek()), key);
  if (!kept) {
    setup_status.set({JobStatus::State::Failed, kept.error().message});
    return;
  }
  setup_status.set({JobStatus::State::Done, accounts::saved_key_message(*kept)});
  workspace::raise_recheck(ws);
  test_play_connection(ws);
}

// Takes its arguments by value because a coroutine outlives the call that made it: references to
// the effect's locals would dangle after the first suspension.
ui::Task<void> refresh_play_keys(SetupState state, std::vector<std::string> recent,
                                 fs::path project, fs::path keys) {
  // Copies its inputs so that the blocking work owns what it reads.
  auto discover = [recent, project, keys] {
    return accounts::discover_play_keys(recent, project, keys);
  };
  auto found = co_await ui::run_blocking(std::move(discover));
  if (!found) found = decltype(found)::value_type{};  // a failed discovery lists nothing
  auto& [in_projects, files] = *found;
  // A single key file needs no choice, so it is preselected, but a key the user already has is not
  // replaced. With two files nothing is chosen and key_field offers a list. This must come before
  // the move of files below, which empties the vector.
  if (!state.chosen_key.peek() && files.size() == 1) state.chosen_key.set(files.front());
  state.project_keys.set(std::move(in_projects));
  state.key_files.set(std::move(files));
}

// Three outcomes: no file picked changes nothing, a file that fails the check reports it and keeps
// the earlier chosen key, and a valid one replaces that key. Nothing is saved here; that waits for
// "Save and test".
ui::Task<void> choose_play_key_json(SetupState state) {
  std::vector<std::string> extensions = {"json"};
  auto picked = co_await pick_one_file("Choose the service-account key", "JSON key", extensions);
  if (!picked) co_return;
  auto key = accounts::check_service_account_json(*picked);
  if (!key) {
    state.setup_status.set({JobStatus::State::Failed,
                            fmt::format("{} isn't a Google service-account key", shown(*picked))});
    co_return;
  }
  state.chosen_key.set(std::move(*key));
  // An empty status removes the message of an earlier failed pick or save, which would otherwise
  // stand beside the new key.
  state.setup_status.set({});
}

// Owns the email, since the chosen key may change while the clipboard write is pending. The
// outcome goes to the same status line as the saves.
ui::Task<void> copy_invite_email(ui::Signal<JobStatus> status, std::string email) {
  auto copied = co_await ui::write_clipboard(std::move(email));
  if (copied)
    status.set({JobStatus::State::Done, "Copied"});
  else
    status.set(
        {JobStatus::State::Failed, fmt::format("Could not copy: {}", copied.error().message)});
}

// Compares the paths as text, without touching the disk: "keys/./a.json" equals "keys/a.json",
// while a symbolic link and its target stay different.
bool same_key_path(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

ui::Element play_console_users_link() {
  return h::a(h::href(fmt::format("{}/console/users-and-permissions", links::play_console)),
              h::target("_blank"), "Play Console → Users and permissions");
}

// Two or more key files give a list to choose from. With fewer, the chosen key's path is shown as
// plain text, and with no chosen key the field is empty.
ui::Element key_field(const SetupState& state) {
  const auto& files = state.key_files.get();
  const auto& chosen = state.chosen_key.get();
  if (files.size() >= 2) {
    std::vector<ui::Element> options;
    // Placeholder for the state without a choice. It is disabled, so the user can't go back to it
    // once a key is selected.
    options.push_back(h::option(h::key(""), h::attr("value", ""), h::disabled(true),
                                h::selected(!chosen), "— keys on this Mac —"));
    for (const auto& file : files)
      options.push_back(h::option(h::key(shown(file.path)), h::attr("value", shown(file.path)),
                                  h::selected(chosen && same_key_path(chosen->path, file.path)),
                                  fmt::format("{} · {}", file.client_email, shown(file.path))));
    // The event carries only the option's text, so the record is found by converting each path the
    // same way again. A value that matches no file clears the choice, which also disables "Save
    // and test".
    auto on_choose_listed_key = [state](const ui::ChangeEvent& e) {
      for (const auto& file : state.key_files.peek())
        if (shown(file.path) == e.value) {
          state.chosen_key.set(file);
          return;
        }
      state.chosen_key.set(std::nullopt);
    };
    return h::select(h::cls("text-input"), h::value(chosen ? shown(chosen->path) : std::string()),
                     h::on_change(on_choose_listed_key), std::move(options));
  }
  if (chosen) return h::p(h::cls("settings-hint"), shown(chosen->path));
  return {};
}

}  // namespace

// The hooks below must run in the same order on each render, so keep them out of conditions.
ui::Element PlayKeySetup(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  SetupState state{ui::use_signal(cx, std::vector<PlayKeyRecord>{}),
                   ui::use_signal(cx, std::vector<PlayKeyRecord>{}),
                   ui::use_signal(cx, std::optional<PlayKeyRecord>{}),
                   ui::use_signal(cx, JobStatus{})};
  auto scope = cx.scope();
  // The handle lives across renders and is shared with the effect, which needs the earlier run's
  // task in order to cancel it.
  auto discovery = ui::use_hook(cx, [] { return std::make_shared<ui::TaskHandle>(); });
  // Reading recheck and dir with get makes the effect run again when either changes. The settings
  // are only peeked at, so a change to them alone starts no discovery; the next run picks it up.
  ui::use_effect(cx, [ws, state, scope, discovery] {
    ws.recheck.get();
    auto project = ws.dir.get();
    const auto& settings = ws.settings.peek();
    // A later run replaces an earlier one still waiting for its result.
    discovery->cancel();
    *discovery = ui::spawn(scope, refresh_play_keys(state, settings.recent_projects, project,
                                                    accounts::keys_folder(settings)));
  });

  const auto& project_keys = state.project_keys.get();
  const auto& chosen = state.chosen_key.get();
  bool have_project_keys = !project_keys.empty();

  auto reusable = ui::when(have_project_keys, [&] {
    std::vector<ui::Element> items;
    for (const auto& key : project_keys)
      items.push_back(h::div(
          h::key(shown(key.path)), h::cls("install-option"),
          h::div(h::cls("check-text"), h::span(h::cls("check-label"), key.client_email),
                 h::span(h::cls("check-detail"),
                         fmt::format("Used by {} · {}", key.project, shown(key.path)))),
          h::div(
              h::cls("install-actions"),
              h::button(h::cls("btn btn-sm"), h::on_click([ws, status = state.setup_status, key] {
                          // Saves this row's own copy of the key directly; chosen_key and the form
                          // below are left as they are.
                          save_play_key(ws, status, key);
                        }),
                        "Use this key"))));
    return ui::fragment(
        h::p(h::cls("settings-hint"),
             "One service account can release every app of your developer account — this Mac "
             "already has one:"),
        ui::fragment(std::move(items)),
        h::p(h::cls("settings-hint"),
             "If the test then says it can't edit this app, give that account access to it in ",
             play_console_users_link(), "."));
  });

  // Appears only with a chosen key, because the email to invite is read from that key.
  auto invite = ui::when(chosen.has_value(), [&] {
    return h::div(h::cls("install-option"),
                  h::div(h::cls("check-text"),
                         h::span(h::cls("check-label"), "Invite this email in Play Console"),
                         h::span(h::cls("check-detail"), chosen->client_email)),
                  h::div(h::cls("install-actions"),
                         h::button(h::cls("btn btn-sm"), h::on_click([scope, state] {
                                     const auto& key = state.chosen_key.peek();
                                     // The choice can be cleared between the render and the click,
                                     // so it is read again here.
                                     if (!key) return;
                                     ui::spawn(scope, copy_invite_email(state.setup_status,
                                                                        key->client_email));
                                   }),
                                   "Copy")));
  });

  auto on_save_play_key = [ws, state] {
    // A copy, because the save raises a recheck and changes signals while the key is still in use.
    auto key = state.chosen_key.peek();
    if (key) save_play_key(ws, state.setup_status, *key);
  };

  // Open from the start when no project key can be reused, since it is then the only way forward;
  // otherwise folded below the reusable keys.
  auto form = h::details(
      h::cls("inline-form"), h::flag("open", !have_project_keys),
      h::summary(have_project_keys ? "Or create a new key" : "Set up a key"),
      h::ol(h::cls("lost-steps"),
            h::li("In Google Cloud, pick (or create) a project and ",
                  h::a(h::href(fmt::format("{}/apis/library/androidpublisher.googleapis.com",
                                           links::google_cloud_console)),
                       h::target("_blank"), "enable the Google Play Android Developer API"),
                  "."),
            h::li("Open ",
                  h::a(h::href(fmt::format("{}/iam-admin/serviceaccounts",
                                           links::google_cloud_console)),
                       h::target("_blank"), "Service accounts"),
                  ", create one (no roles needed), then Keys → Add key → Create new key → JSON. "
                  "The file downloads once; Brightquay keeps a copy in your keys folder."),
            h::li("In ", play_console_users_link(),
                  ", invite the service account's email (shown below once the key is chosen) and "
                  "give it access to this app with permission to manage releases and the store "
                  "listing.")),
      h::div(h::cls("build-config-field"),
             h::label(h::cls("build-config-label"), "Service-account key (JSON)"), key_field(state),
             h::button(h::cls("btn btn-sm"), h::on_click([scope, state] {
                         ui::spawn(scope, choose_play_key_json(state));
                       }),
                       "Choose JSON…")),
      std::move(invite),
      h::div(h::cls("conn-test"),
             h::button(h::cls("btn btn-sm"), h::disabled(!chosen), h::on_click(on_save_play_key),
                       "Save and test"),
             ui::when(!chosen,
                      [] {
                        return h::span(h::cls("settings-hint"), "Choose the downloaded JSON key");
                      })),
      h::p(h::cls("settings-hint"), h::a(h::href(fmt::format("{}/android-publisher/getting_started",
                                                             links::google_developers)),
                                         h::target("_blank"), "Google's guide to API access")));

  return ui::fragment(
      std::move(reusable), std::move(form),
      h::div(h::cls("publish-status-row"), render_status_line(state.setup_status.get(), "")));
}

ui::Element PlayCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  // Hands over PlayKeySetup itself as the setup part, with the credentials and test state read
  // here so that the card follows their changes.
  return store_key_card(
      ws, {"Google Play", {}, ws.credentials.get().google, PlayKeySetup, ws.play_test.get(), [ws] {
             test_play_connection(ws);
           }});
}

}  // namespace bq::steps
