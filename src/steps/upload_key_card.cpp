/*
 * Draws the card for the Android signing key and runs its jobs: choosing a keystore, saving its
 * password and creating a key. The render reads the configuration and works out whether a keystore
 * file exists, which decides the blocks and wording shown. Input handlers write to the card's
 * signals, the settings or the project record. The two slow jobs are coroutines: a click sets a
 * Running status and spawns the task, which awaits the blocking work, empties its password fields,
 * sets the final status and raises a recheck.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "accounts/keystore.hpp"
#include "accounts/upload_key.hpp"
#include "core/text.hpp"
#include "workspace/ws.hpp"
#include "settings/settings.hpp"
#include "steps/accounts_step.hpp"
#include "steps/check_row_view.hpp"
#include "steps/file_dialogs.hpp"

namespace bq::steps {

namespace h = ui::html;
namespace fs = std::filesystem;
using jobs::JobStatus;

namespace {

// False for a path that isn't set. The error_code overload keeps a file system error from throwing
// during the render; it counts as no file.
bool is_regular_file(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

std::string shown(const fs::path& path) {
  return core::lossy_utf8(path.native());
}

void set_keystore_path(const workspace::Ws& ws, const std::string& path) {
  // The signal is written first and then saved from, so the saved settings already hold the new
  // path.
  ws.settings.write([&](Settings& settings) { settings.android_keystore_path = path; });
  (void)save_settings(ws.settings.peek());
}

std::vector<fs::path> found_keystores(const workspace::Ws& ws, const fs::path& project) {
  auto found =
      accounts::find_keystore_candidates({accounts::keys_folder(ws.settings.get()), project});
  // std::unique only drops equal neighbours, so the sort has to come first. The same path can turn
  // up twice when the keys folder and the project folder overlap.
  std::ranges::sort(found);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

JobStatus result_status(const Result<std::string>& result) {
  if (result) return {JobStatus::State::Done, *result};
  return {JobStatus::State::Failed, result.error().message};
}

// Parameters are taken by value because the coroutine goes on after the click handler has
// returned; references to the handler's values would dangle after the first suspension.
ui::Task<void> save_password_task(workspace::Ws ws, ui::Signal<std::string> password_field,
                                  ui::Signal<JobStatus> status, fs::path keystore,
                                  std::string password, std::string alias) {
  // The job owns copies of its inputs and touches no signal; signals are set only after the await.
  auto save = [keystore, password, alias] {
    return accounts::save_keystore_password_task(keystore, password, alias);
  };
  auto result = co_await ui::run_blocking(std::move(save));
  // The field is emptied whether the save worked or not, so after a failure the password has to be
  // typed again.
  password_field.set("");
  status.set(result_status(result));
  workspace::raise_recheck(ws);
}

// The create form's state in one bundle. It is passed on to create_key_task so that the task can
// empty and update what the form shows.
struct CreateFields {
  ui::Signal<std::string> name, organisation, country, password, repeat;
  ui::Signal<JobStatus> status;
};

ui::Task<void> create_key_task(workspace::Ws ws, CreateFields fields, fs::path keystore,
                               std::string alias, std::string password, std::string dname) {
  auto create = [keystore, alias, password, dname] {
    return accounts::create_upload_key_task(keystore, alias, password, dname);
  };
  auto result = co_await ui::run_blocking(std::move(create));
  // Both password fields are emptied on success and failure alike; name, organisation and country
  // stay for the next attempt.
  fields.password.set("");
  fields.repeat.set("");
  // Only a successful run fills the setting, and only when it is blank (spaces count as blank), so
  // a path already chosen stays.
  if (result && core::trim(ws.settings.peek().android_keystore_path).empty())
    set_keystore_path(ws, shown(keystore));
  fields.status.set(result_status(result));
  workspace::raise_recheck(ws);
}

}  // namespace

// Bound to the signal in both directions: typing sets it, and a task that sets it to an empty
// string empties the input. The name attribute is switched on only for a non-empty name. The
// autocomplete value asks browsers not to fill in a saved password.
ui::Element password_input(ui::Signal<std::string> text, std::string placeholder,
                           std::string name) {
  return h::input(
      h::cls("text-input"), h::type("password"), h::detail::Attribute{"name", name, !name.empty()},
      h::attr("autocomplete", "new-password"), h::placeholder(std::move(placeholder)),
      h::value(text.get()), h::on_input([text](const ui::InputEvent& e) { text.set(e.value); }));
}

ui::Element UploadKeyCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  auto save_password = ui::use_signal(cx, std::string());
  auto save_status = ui::use_signal(cx, JobStatus{});
  // Braces evaluate left to right, so these use_signal calls run in a fixed order that has to
  // match the members: name, organisation, country, password, repeat, status.
  CreateFields fields{ui::use_signal(cx, std::string()), ui::use_signal(cx, std::string()),
                      ui::use_signal(cx, std::string()), ui::use_signal(cx, std::string()),
                      ui::use_signal(cx, std::string()), ui::use_signal(cx, JobStatus{})};
  auto scope = cx.scope();

  ws.recheck.get();  // the found keystores are listed again on every recheck
  const auto& config = ws.upload_key.get();
  // Steers the rest of the card: the password block, the search below and whether the form adds a
  // key or creates a keystore. A configured path whose file is missing counts as no keystore.
  bool keystore_exists = is_regular_file(config.keystore);
  auto project_folder = workspace::project_dir(ws);
  // Searches only while there is a choice to make: a path from the environment can't be changed
  // here, and an existing keystore needs no substitute. The empty list also hides the found block.
  auto found = config.path_from_env || keystore_exists ? std::vector<fs::path>()
                                                       : found_keystores(ws, project_folder);
  auto rows = accounts::upload_key_status_rows(config);
  auto settings_path = ws.settings.get().android_keystore_path;
  auto record = ws.project.get();
  auto slug = std::string(core::trim(record.project_slug));

  std::vector<ui::Element> row_items;
  for (const auto& row : rows)
    row_items.push_back(render_check_row(ws, row.ok, row.label, row.detail));

  auto browse = [ws, scope] {
    // The coroutine lambda captures nothing and gets ws as a parameter. Parameters are copied into
    // the coroutine frame, while captures would live in the temporary lambda, which is gone when
    // this statement ends.
    ui::spawn(scope, [](workspace::Ws ws) -> ui::Task<void> {
      std::vector<std::string> extensions = {"jks", "keystore", "p12"};
      auto chosen = co_await pick_one_file("Choose upload keystore", "Keystore", extensions);
      if (chosen) set_keystore_path(ws, shown(*chosen));
    }(ws));
  };

  auto found_block = ui::when(!found.empty(), [&] {
    std::vector<ui::Element> items;
    // Each button captures its path by value, since the list is local to this render and the click
    // comes later.
    for (const auto& path : found)
      items.push_back(h::div(h::key(shown(path)), h::cls("settings-path-row"),
                             h::span(h::cls("settings-hint"), shown(path)),
                             h::button(h::cls("btn btn-sm"), h::on_click([ws, path] {
                                         // Stored before the recheck is raised, so the checks that
                                         // follow can read the new path.
                                         set_keystore_path(ws, shown(path));
                                         workspace::raise_recheck(ws);
                                       }),
                                       "Use")));
    return h::div(h::cls("settings-field"), h::label("Found on this Mac"), std::move(items));
  });

  auto save_block = ui::when(keystore_exists, [&] {
    auto on_save = [ws, scope, save_password, save_status] {
      // Read at the click, not taken from the render, so a keystore or alias changed since then is
      // the one used. That newer configuration may hold no keystore, hence the guard before the
      // dereference below.
      const auto& current = ws.upload_key.peek();
      if (!current.keystore) return;
      // Running disables the button until the task sets Done or Failed, which keeps further clicks
      // from starting a second save.
      save_status.set({JobStatus::State::Running, "Checking…"});
      ui::spawn(scope, save_password_task(ws, save_password, save_status, *current.keystore,
                                          save_password.peek(), current.alias));
    };
    return h::div(h::cls("settings-field"), h::label("Keystore password"),
                  h::div(h::cls("settings-path-row"),
                         password_input(save_password,
                                        fmt::format("Checked against the keystore, then kept "
                                                    "in {}",
                                                    accounts::credential_store_name),
                                        "keystore-password"),
                         h::button(h::cls("btn settings-browse-btn"),
                                   h::disabled(save_status.get().running()), h::on_click(on_save),
                                   fmt::format("Save to {}", accounts::credential_store_name))),
                  h::div(h::cls("publish-status-row"), render_status_line(save_status.get(), "")));
  });

  auto on_create = [ws, scope, fields] {
    // The first failed check ends the attempt before any work starts. A name of spaces alone
    // counts as empty.
    if (core::trim(fields.name.peek()).empty()) {
      fields.status.set({JobStatus::State::Failed, "Fill in a name."});
      return;
    }
    if (fields.password.peek() != fields.repeat.peek()) {
      fields.status.set({JobStatus::State::Failed, "The passwords don't match."});
      return;
    }
    const auto& current = ws.upload_key.peek();
    // A configured path is used even if its file doesn't exist yet; only without one does the key
    // go to upload.jks in the keys folder.
    auto keystore = current.keystore ? *current.keystore
                                     : accounts::keys_folder(ws.settings.peek()) / "upload.jks";
    auto dname = accounts::upload_key_dname(fields.name.peek(), fields.organisation.peek(),
                                            fields.country.peek());
    fields.status.set({JobStatus::State::Running, "Creating key…"});
    // Password and alias are passed as they are at the click, so typing during the run doesn't
    // change the key being made.
    ui::spawn(scope,
              create_key_task(ws, fields, keystore, current.alias, fields.password.peek(), dname));
  };

  auto text_field = [](const char* label, const char* name, ui::Signal<std::string> text) {
    return h::div(h::cls("build-config-field"), h::label(h::cls("build-config-label"), label),
                  h::input(h::cls("text-input"), h::name(name), h::value(text.get()),
                           h::on_input([text](const ui::InputEvent& e) { text.set(e.value); })));
  };

  // Both path controls are disabled when the path comes from the environment, because the setting
  // would not be the one used. The create form is marked open only while there is no keystore
  // file.
  return h::div(
      h::cls("card"), h::h2("Android upload key"),
      h::p(h::cls("hint card-hint"),
           "Signs the AABs you upload. One keystore for all your apps, one key (alias) per app."),
      h::div(h::cls("build-config-grid"),
             h::div(h::cls("build-config-field"),
                    h::label(h::cls("build-config-label"), "Keystore (all projects)"),
                    h::div(h::cls("settings-path-row"),
                           h::input(h::cls("text-input"), h::name("keystore-path"),
                                    h::placeholder("~/keys/upload.jks"), h::value(settings_path),
                                    h::disabled(config.path_from_env),
                                    h::on_input([ws](const ui::InputEvent& e) {
                                      // Runs on every edit, so each change of the text is stored
                                      // and saved at once.
                                      set_keystore_path(ws, e.value);
                                    })),
                           h::button(h::cls("btn settings-browse-btn"),
                                     h::disabled(config.path_from_env), h::on_click(browse),
                                     "Browse…")),
                    ui::when(config.path_from_env,
                             [] {
                               return h::p(h::cls("settings-hint"),
                                           "Set by ANDROID_KEYSTORE_PATH in this project's .env, "
                                           "which takes priority.");
                             })),
             h::div(h::cls("build-config-field"),
                    h::label(h::cls("build-config-label"), "Key alias (this app)"),
                    h::input(h::cls("text-input"), h::name("key-alias"), h::placeholder(slug),
                             h::value(record.android_key_alias),
                             h::on_input([ws](const ui::InputEvent& e) {
                               // The alias goes into the project record while the keystore path
                               // goes into the settings, which is how one keystore serves all
                               // projects with a key for each.
                               workspace::update_project(
                                   ws, [&](ProjectState& p) { p.android_key_alias = e.value; });
                             })))),
      h::ul(h::cls("check-list"), std::move(row_items)), std::move(found_block),
      std::move(save_block),
      h::details(
          h::cls("inline-form"), h::flag("open", !keystore_exists),
          h::summary(keystore_exists ? "Add a key for this app" : "Create an upload keystore"),
          h::p(h::cls("settings-hint"),
               keystore_exists
                   ? fmt::format("Adds the \"{}\" key to your keystore (use its password) and "
                                 "exports the certificate Play Console asks for.",
                                 config.alias)
                   : fmt::format("Creates the keystore in your keys folder with the \"{}\" key, "
                                 "keeps the password in {} and exports the certificate Play "
                                 "Console asks for.",
                                 config.alias, accounts::credential_store_name)),
          h::div(h::cls("build-config-grid"), text_field("Name", "key-name", fields.name),
                 text_field("Organisation", "key-organisation", fields.organisation),
                 h::div(h::cls("build-config-field"),
                        h::label(h::cls("build-config-label"), "Country code"),
                        h::input(h::cls("text-input settings-short-input"), h::name("key-country"),
                                 h::placeholder("CH"), h::attr("maxlength", "2"),
                                 h::value(fields.country.get()),
                                 h::on_input([country = fields.country](const ui::InputEvent& e) {
                                   // Typing ch stores CH, and the field shows it too because its
                                   // value comes from the signal.
                                   country.set(core::to_upper(e.value));
                                 }))),
                 h::div(h::cls("build-config-field"),
                        h::label(h::cls("build-config-label"), "Keystore password"),
                        password_input(fields.password, "At least 6 characters", "new-password")),
                 h::div(h::cls("build-config-field"),
                        h::label(h::cls("build-config-label"), "Repeat password"),
                        password_input(fields.repeat, "", "repeat-password"))),
          h::div(
              h::cls("conn-test"),
              h::button(h::cls("btn btn-sm"), h::disabled(fields.status.get().running()),
                        h::on_click(on_create), keystore_exists ? "Add key" : "Create keystore"),
              h::div(h::cls("publish-status-row"), render_status_line(fields.status.get(), "")))));
}

}  // namespace bq::steps
