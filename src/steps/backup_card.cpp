/*
 * Shows whether the user's keys are backed up and exports them to an encrypted file. The card
 * reads the backup state and settings from the workspace; a click checks that both passwords
 * match, then spawns export_backup, which asks for a place, encrypts in a blocking helper and
 * records the time and path in the settings. A recheck is raised at the end so the backup state
 * can be worked out anew.
 */
#include <fmt/format.h>

#include <string>
#include <vector>

#include "accounts/key_backup.hpp"
#include "accounts/upload_key.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/known_folders.hpp"
#include "workspace/ws.hpp"
#include "steps/accounts_step.hpp"
#include "steps/check_row_view.hpp"
#include "steps/file_dialogs.hpp"

namespace bq::steps {

namespace h = ui::html;
namespace fs = std::filesystem;
using jobs::JobStatus;

namespace {

std::string shown(const fs::path& path) {
  return core::lossy_utf8(path.native());
}

ui::Element state_row(const workspace::Ws& ws, const accounts::BackupState& state,
                      const Settings& settings) {
  using Kind = accounts::BackupState::Kind;
  constexpr const char* label = "Encrypted backup of your keys";
  // NoBackup breaks out to the shared return at the end, so that row is also the fallback. Only
  // Current is shown as passed; changed keys count as a problem even though a backup exists.
  switch (state.kind) {
    case Kind::Current:
      return render_check_row(
          ws, true, label,
          fmt::format("Last backup {} UTC · {}", state.last_backup_at, settings.last_backup_path));
    case Kind::KeysChanged:
      return render_check_row(
          ws, false, label,
          fmt::format("Last backup {} UTC, but keys changed since", state.last_backup_at));
    case Kind::NoBackup:
      break;
  }
  return render_check_row(ws, false, label,
                          "No backup yet — if this Mac is lost, so are your keys");
}

struct Passwords {
  ui::Signal<std::string> first, repeat;
};

// Items and password are copies taken at the click. Edits made while the save dialog is open
// change neither the list of items nor the password used.
ui::Task<void> export_backup(workspace::Ws ws, ui::Signal<JobStatus> status, Passwords passwords,
                             std::vector<fs::path> items, std::string password) {
  auto name = fmt::format("brightquay-keys-{}.enc", core::utc_now_stamp().substr(0, 10));
  auto output = co_await pick_save_file("Save encrypted backup", name);
  // Cancelling the dialog leaves status and passwords untouched, so the user can try again without
  // retyping.
  if (!output) co_return;
  // The running state also disables the export button, so no second export is started from it
  // while this one is encrypting.
  status.set({JobStatus::State::Running, "Encrypting…"});
  auto file = *output;
  auto encrypt = [items, file, password] {
    return accounts::export_encrypted_backup(items, file, password);
  };
  auto result = co_await ui::run_blocking(std::move(encrypt));
  // Cleared after success and failure alike, so a password doesn't stay in the fields; a retry has
  // to type it again.
  passwords.first.set("");
  passwords.repeat.set("");
  if (result) {
    // Recorded only after a successful export, so a failed one doesn't replace the time and path
    // of the last good backup.
    ws.settings.write([&](Settings& settings) {
      settings.last_backup_at = core::utc_now_stamp();
      settings.last_backup_path = shown(file);
    });
    (void)save_settings(ws.settings.peek());
    status.set({JobStatus::State::Done,
                "Saved — keep it off this Mac (USB drive, password manager, cloud)"});
  } else {
    status.set({JobStatus::State::Failed, result.error().message});
  }
  workspace::raise_recheck(ws);
}

}  // namespace

ui::Element BackupCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  Passwords passwords{ui::use_signal(cx, std::string()), ui::use_signal(cx, std::string())};
  auto backup_status = ui::use_signal(cx, JobStatus{});
  auto scope = cx.scope();

  const auto& state = ws.key_backup.get();
  const auto& settings = ws.settings.get();
  auto keys = accounts::keys_folder(settings);
  auto home = platform::home_folder();
  // Used only as the input's placeholder; the folder really in use comes from keys_folder. Without
  // a home folder it falls back to the relative name keys.
  auto default_keys = home ? *home / "keys" : fs::path("keys");
  auto covers = fmt::format("Covers {}", shown(keys));
  if (!core::trim(settings.android_keystore_path).empty()) covers += " and your upload keystore";

  auto on_keys_folder_input = [ws](const ui::InputEvent& e) {
    ws.settings.write([&](Settings& s) { s.keys_dir = e.value; });
    (void)save_settings(ws.settings.peek());
  };
  auto on_export_backup = [ws, scope, passwords, backup_status] {
    // Compared before the dialog opens, so a mismatch is reported without asking for a file first.
    if (passwords.first.peek() != passwords.repeat.peek()) {
      backup_status.set({JobStatus::State::Failed, "The passwords don't match."});
      return;
    }
    ui::spawn(scope,
              export_backup(ws, backup_status, passwords,
                            accounts::backup_items(ws.settings.peek()), passwords.first.peek()));
  };

  return h::div(
      h::cls("card"), h::h2("Backup"), h::ul(h::cls("check-list"), state_row(ws, state, settings)),
      h::div(
          h::cls("build-config-grid"),
          h::div(h::cls("build-config-field"),
                 h::label(h::cls("build-config-label"), "Keys folder"),
                 h::input(h::cls("text-input"), h::name("keys-dir"), h::value(settings.keys_dir),
                          h::placeholder(shown(default_keys)), h::on_input(on_keys_folder_input)),
                 h::p(h::cls("settings-hint"),
                      "Upload keystore, .p12, .p8 and service-account files — outside every "
                      "project.")),
          h::div(h::cls("build-config-field"),
                 h::label(h::cls("build-config-label"), "Backup password"),
                 password_input(passwords.first, "At least 8 characters", "backup-password")),
          h::div(h::cls("build-config-field"),
                 h::label(h::cls("build-config-label"), "Repeat password"),
                 password_input(passwords.repeat, "", "backup-password-repeat"))),
      h::div(h::cls("conn-test"),
             h::button(h::cls("btn btn-sm"), h::disabled(backup_status.get().running()),
                       h::on_click(on_export_backup), "Export encrypted backup…"),
             h::div(h::cls("publish-status-row"), render_status_line(backup_status.get(), ""))),
      h::p(h::cls("settings-hint"),
           covers + ". Restore with: openssl enc -d -aes-256-cbc -pbkdf2 -in FILE | tar xz"));
}

}  // namespace bq::steps
