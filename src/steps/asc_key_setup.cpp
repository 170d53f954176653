/*
 * Lets the user set up an App Store Connect API key, either by reusing one found in a project or
 * by filling in a form. A background discovery fills the two key lists and prefills empty fields;
 * the file dialog, the list of downloaded keys and the text inputs write the same signals. Both
 * ways end in save_asc_key, which stores the key, raises a recheck and starts the connection test.
 * The form's save button stays disabled until problem_text finds nothing to complain about.
 */
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/asc_key_files.hpp"
#include "accounts/key_save.hpp"
#include "accounts/upload_key.hpp"
#include "core/text.hpp"
#include "workspace/ws.hpp"
#include "steps/account_links.hpp"
#include "steps/accounts_step.hpp"
#include "steps/check_row_view.hpp"
#include "steps/connection_tests.hpp"
#include "steps/file_dialogs.hpp"
#include "steps/store_key_card.hpp"

namespace bq::steps {

namespace h = ui::html;
namespace fs = std::filesystem;
using accounts::AscKeyFile;
using accounts::AscKeyRecord;
using jobs::JobStatus;

namespace {

// Display text for a path. The file list also uses it as the option value, so a choice must be
// matched against this same text, not against the raw path.
std::string shown(const fs::path& path) {
  return core::lossy_utf8(path.native());
}

// The signals are shared by the form, its handlers and the two coroutines. Copying this struct
// copies the handles, so a write from a coroutine reaches the form on screen.
struct SetupState {
  ui::Signal<std::vector<AscKeyRecord>> project_keys;
  ui::Signal<std::vector<AscKeyFile>> key_files;
  ui::Signal<std::string> key_id;
  ui::Signal<std::string> issuer_id;
  ui::Signal<std::optional<fs::path>> chosen_file;
  ui::Signal<JobStatus> setup_status;
};

// Keeps the key, names it in the env files, then tests it; reports in the status.
void save_asc_key(const workspace::Ws& ws, ui::Signal<JobStatus> setup_status,
                  const AscKeyRecord& key) {
  auto kept = accounts::save_asc_key_files(workspace::project_dir(ws),
                                           accounts::keys_folder(ws.settings.peek()), key);
  // A failed save stops here, so no recheck or connection test runs for a key that was not kept.
  if (!kept) {
    setup_status.set({JobStatus::State::Failed, kept.error().message});
    return;
  }
  // Done is about the save alone: it is set before the connection test starts.
  setup_status.set({JobStatus::State::Done, accounts::saved_key_message(*kept)});
  workspace::raise_recheck(ws);
  test_asc_connection(ws);
}

// The parameters are taken by value because the coroutine goes on after its caller's temporaries
// are gone; references to them would dangle after the first suspension.
ui::Task<void> refresh_asc_keys(SetupState state, std::vector<std::string> recent, fs::path project,
                                fs::path keys) {
  auto discover = [recent, project, keys] {
    return accounts::discover_asc_keys(recent, project, keys);
  };
  auto found = co_await ui::run_blocking(std::move(discover));
  if (!found) found = decltype(found)::value_type{};  // a failed discovery lists nothing
  auto& [in_projects, files] = *found;
  // Looked at after the await, so an Issuer ID typed while discovery ran is kept. Otherwise the
  // first project's issuer is filled in, since a downloaded .p8 file alone doesn't say which
  // issuer it belongs to.
  if (state.issuer_id.peek().empty() && !in_projects.empty())
    state.issuer_id.set(in_projects.front().issuer_id);
  // Only a single candidate is taken without asking, and only while no file is chosen. Its Key ID
  // is set along with it so the two stay a pair; with two or more files key_file_chooser shows a
  // list instead.
  if (!state.chosen_file.peek() && files.size() == 1) {
    state.key_id.set(files.front().key_id);
    state.chosen_file.set(files.front().path);
  }
  // The lists are moved out last, because the prefill above still reads their first entries.
  state.project_keys.set(std::move(in_projects));
  state.key_files.set(std::move(files));
}

ui::Task<void> choose_p8_file(SetupState state) {
  std::vector<std::string> extensions = {"p8"};
  auto picked = co_await pick_one_file("Choose the App Store Connect key", "App Store Connect key",
                                       extensions);
  if (!picked) co_return;
  // A file name that yields no Key ID still selects the file and leaves the Key ID field as it
  // was, for the user to fill in.
  if (auto id = accounts::key_id_from_file_name(*picked)) state.key_id.set(*id);
  state.chosen_file.set(*picked);
}

// Returns the first thing that still blocks saving, in the order the fields appear, or nullopt
// when the form is complete. It reads with get during render, so the hint and the disabled button
// follow each edit. The IDs are trimmed here just as on_save trims them, so what passes is what
// gets saved.
std::optional<std::string> problem_text(const SetupState& state) {
  if (!state.chosen_file.get()) return "Choose the downloaded .p8 key";
  if (!accounts::is_valid_key_id(core::trim(state.key_id.get())))
    return "The Key ID is 10 capital letters and digits";
  if (!accounts::is_uuid(core::trim(state.issuer_id.get())))
    return "The Issuer ID looks like 3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273";
  return std::nullopt;
}

ui::Element asc_key_item(const workspace::Ws& ws, const SetupState& state,
                         const AscKeyRecord& key) {
  return h::div(
      h::key(key.key_id), h::cls("install-option"),
      h::div(h::cls("check-text"),
             h::span(h::cls("check-label"), fmt::format("Key {}", key.key_id)),
             h::span(h::cls("check-detail"),
                     fmt::format("Used by {} · {}", key.project, shown(key.key_path)))),
      h::div(h::cls("install-actions"),
             h::button(h::cls("btn btn-sm"), h::on_click([ws, status = state.setup_status, key] {
                         save_asc_key(ws, status, key);
                       }),
                       "Use this key")));
}

ui::Element asc_key_option(const AscKeyFile& file, const std::optional<fs::path>& chosen) {
  return h::option(h::key(shown(file.path)), h::attr("value", shown(file.path)),
                   h::selected(chosen && *chosen == file.path),
                   fmt::format("{} · {}", file.key_id, shown(file.path)));
}

// Shows a drop-down for two or more downloaded keys, otherwise the chosen path as plain text,
// otherwise nothing. A single discovered key therefore appears as text once refresh_asc_keys has
// preselected it.
ui::Element key_file_chooser(const SetupState& state) {
  const auto& files = state.key_files.get();
  const auto& chosen = state.chosen_file.get();
  if (files.size() >= 2) {
    std::vector<ui::Element> options;
    // Stands for no choice yet. It is disabled, so it can't be picked again after a real file has
    // been.
    options.push_back(h::option(h::key(""), h::attr("value", ""), h::disabled(true),
                                h::selected(!chosen), "— downloaded keys —"));
    for (const auto& file : files) options.push_back(asc_key_option(file, chosen));
    auto on_choose = [state](const ui::ChangeEvent& e) {
      // The event carries only text, so the file is found again in the current list. Without a
      // match neither signal changes, which keeps Key ID and file together.
      for (const auto& file : state.key_files.peek())
        if (shown(file.path) == e.value) {
          state.key_id.set(file.key_id);
          state.chosen_file.set(file.path);
          return;
        }
    };
    return h::select(h::cls("text-input"), h::value(chosen ? shown(*chosen) : std::string()),
                     h::on_change(on_choose), std::move(options));
  }
  if (chosen) return h::p(h::cls("settings-hint"), shown(*chosen));
  return {};
}

}  // namespace

ui::Element AscKeySetup(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  SetupState state{ui::use_signal(cx, std::vector<AscKeyRecord>{}),
                   ui::use_signal(cx, std::vector<AscKeyFile>{}),
                   ui::use_signal(cx, std::string()),
                   ui::use_signal(cx, std::string()),
                   ui::use_signal(cx, std::optional<fs::path>{}),
                   ui::use_signal(cx, JobStatus{})};
  auto scope = cx.scope();
  // The handle lives in a hook so that it outlasts a single render, and behind a shared_ptr so
  // that the effect's copied capture still reaches the same handle.
  auto discovery = ui::use_hook(cx, [] { return std::make_shared<ui::TaskHandle>(); });
  ui::use_effect(cx, [ws, state, scope, discovery] {
    // Reading recheck and dir with get makes discovery run again after a recheck or a project
    // switch. Settings are only peeked, so editing them doesn't start a new search by itself.
    ws.recheck.get();
    auto project = ws.dir.get();
    const auto& settings = ws.settings.peek();
    // A later run replaces an earlier one still waiting for its result.
    discovery->cancel();
    *discovery = ui::spawn(scope, refresh_asc_keys(state, settings.recent_projects, project,
                                                   accounts::keys_folder(settings)));
  });

  const auto& project_keys = state.project_keys.get();
  auto problem = problem_text(state);
  bool have_project_keys = !project_keys.empty();

  auto reusable = ui::when(have_project_keys, [&] {
    std::vector<ui::Element> items;
    for (const auto& key : project_keys) items.push_back(asc_key_item(ws, state, key));
    return ui::fragment(
        h::p(h::cls("settings-hint"),
             "One key works for every app of your team — this Mac already has one:"),
        ui::fragment(std::move(items)));
  });

  auto on_save = [ws, state] {
    const auto& chosen = state.chosen_file.peek();
    if (!chosen) return;
    save_asc_key(ws, state.setup_status,
                 {std::string(core::trim(state.key_id.peek())),
                  std::string(core::trim(state.issuer_id.peek())),
                  *chosen,
                  {}});
  };

  auto form = h::details(
      h::cls("inline-form"), h::flag("open", !have_project_keys),
      h::summary(have_project_keys ? "Or create a new key" : "Set up a key"),
      h::ol(h::cls("lost-steps"),
            h::li("Open ",
                  h::a(h::href(fmt::format("{}/access/integrations/api", links::app_store_connect)),
                       h::target("_blank"), "App Store Connect → Users and Access → Integrations"),
                  ". The first time, the Account Holder has to click Request Access."),
            h::li("Click + to generate a key. Name it Brightquay. Access: Admin lets Brightquay "
                  "also create certificates and profiles; App Manager is enough for uploads and "
                  "review."),
            h::li("Download the key right away — Apple lets you download it only once. Brightquay "
                  "keeps a copy in your keys folder."),
            h::li("The Issuer ID is shown above the list of keys on the same page.")),
      h::div(
          h::cls("build-config-grid"),
          h::div(h::cls("build-config-field"),
                 h::label(h::cls("build-config-label"), "Private key (.p8)"),
                 key_file_chooser(state),
                 h::button(h::cls("btn btn-sm"),
                           h::on_click([scope, state] { ui::spawn(scope, choose_p8_file(state)); }),
                           "Choose .p8…")),
          h::div(h::cls("build-config-field"), h::label(h::cls("build-config-label"), "Key ID"),
                 h::input(h::cls("text-input"), h::name("asc-key-id"),
                          h::placeholder("From the file name, e.g. R7KQW2MZ8D"),
                          h::value(state.key_id.get()),
                          h::on_input([key_id = state.key_id](const ui::InputEvent& e) {
                            // Uppercased while typing because the Key ID check wants capitals:
                            // r7kqw2mz8d with a trailing space becomes R7KQW2MZ8D.
                            key_id.set(core::to_upper(core::trim(e.value)));
                          }))),
          h::div(h::cls("build-config-field"), h::label(h::cls("build-config-label"), "Issuer ID"),
                 h::input(h::cls("text-input"), h::name("asc-issuer-id"),
                          h::placeholder("Above the keys list"), h::value(state.issuer_id.get()),
                          h::on_input([issuer_id = state.issuer_id](const ui::InputEvent& e) {
                            issuer_id.set(std::string(core::trim(e.value)));
                          })))),
      h::div(h::cls("conn-test"),
             h::button(h::cls("btn btn-sm"), h::disabled(problem.has_value()), h::on_click(on_save),
                       "Save and test"),
             ui::when(problem.has_value(),
                      [&] { return h::span(h::cls("settings-hint"), *problem); })),
      h::p(h::cls("settings-hint"),
           h::a(h::href(fmt::format("{}/documentation/appstoreconnectapi/"
                                    "creating-api-keys-for-app-store-connect-api",
                                    links::apple_developer)),
                h::target("_blank"), "Apple's guide to API keys")));

  return ui::fragment(
      std::move(reusable), std::move(form),
      h::div(h::cls("publish-status-row"), render_status_line(state.setup_status.get(), "")));
}

ui::Element AppleCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  std::vector<ui::Element> intro;
  intro.push_back(
      h::p(h::cls("settings-hint"),
           "Signing identities, certificates and provisioning profiles live in the macOS keychain "
           "and Xcode, so they are set up on the Mac that builds for iOS. The App Store Connect "
           "key below works here: it uploads the listing and screenshots."));
  intro.push_back(h::p(h::cls("export-section-label"), "App Store Connect API key"));
  // The card's test handler calls the same function as a save does, and its status comes from
  // ws.asc_test, apart from the setup status line.
  return store_key_card(ws, {"Apple", std::move(intro), ws.credentials.get().apple, AscKeySetup,
                             ws.asc_test.get(), [ws] { test_asc_connection(ws); }});
}

}  // namespace bq::steps
