#pragma once
// The workspace of an open project: handles to the reactive cells that every
// page, card and job of the project view shares. Copying a Ws copies handles,
// never data. The project view creates the cells and provides the record by
// context; components below fetch it with ui::use_context<Ws>.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/credential_rows.hpp"
#include "accounts/git_backup.hpp"
#include "accounts/key_backup.hpp"
#include "accounts/upload_key.hpp"
#include "builds/verify.hpp"
#include "core/check_row.hpp"
#include "doctor/doctor_state.hpp"
#include "doctor/package_names.hpp"
#include "doctor/profiles.hpp"
#include "jobs/job_board.hpp"
#include "jobs/job_state.hpp"
#include "project/project_state.hpp"
#include "project/update_project.hpp"
#include "settings/settings.hpp"
#include "ui/reactive.hpp"
#include "workspace/step_status.hpp"
#include "workspace/workflow_step.hpp"

namespace bq::workspace {

// The job members (states and logs of every kind, the last build script, the
// drawer and the view's scope) come from the board, so job_status(ws, kind)
// and open_job_drawer(ws, kind) take a Ws as it stands.
struct Ws : jobs::JobBoard {
  ui::Signal<std::filesystem::path> dir;  // constant while the view lives
  ui::Signal<ProjectState> project;
  ui::Signal<Settings> settings;
  ui::Signal<WorkflowStep> step;
  // Raised by 1 (wrapping) after anything that may change a check.
  ui::Signal<std::uint32_t> recheck;

  ui::Memo<accounts::CredentialStatus> credentials;
  ui::Memo<builds::NewestBundles> newest_bundles;
  ui::Memo<accounts::UploadKeyConfig> upload_key;
  ui::Memo<std::vector<std::string>> tracked_secrets;
  ui::Memo<accounts::GitBackupStatus> git_backup;
  // Places that name an Android package other than the record's (trimmed).
  ui::Memo<std::vector<doctor::PackagePlace>> package_places;
  ui::Memo<accounts::BackupState> key_backup;
  ui::Memo<std::optional<doctor::ProvisioningProfile>> profile_info;

  ui::Signal<jobs::MessageJobState> asc_test;
  ui::Signal<jobs::MessageJobState> play_test;
  ui::Signal<jobs::MessageJobState> apple_status_a;
  ui::Signal<jobs::MessageJobState> apple_status_b;
  // Written only by the background verification of the newest AAB and IPA.
  ui::Signal<std::vector<CheckRow>> android_bundle_checks;
  ui::Signal<std::vector<CheckRow>> ios_bundle_checks;
  // The store language the pages show.
  ui::Signal<std::string> language;
  // The failure of the last save through update_project, none after a success.
  ui::Signal<std::optional<std::string>> save_error;
  // Shared by the Build step's doctor and Java cards.
  doctor::DoctorState doctor;
};

// A copy of the project folder; subscribes the caller.
std::filesystem::path project_dir(const Ws& ws);

// Makes `step` current and scrolls the page to its top.
void go_to_step(const Ws& ws, WorkflowStep step);

// The first of the project's languages; "en-US" when it has none.
std::string initial_language(const ProjectState& project);

// What update_project of the project model works on.
ProjectRecord project_record(const Ws& ws);

// Applies one change to the record, saves the whole file, then lets readers run.
void update_project(const Ws& ws, const ProjectChange& change);
void update_project(const Ws& ws, const std::function<void(ProjectState&)>& change);

// Raises the recheck counter by one, wrapping.
void raise_recheck(const Ws& ws);

// The step rule over the workspace: only what the step's rule needs is read
// (and so subscribed to).
StepStatus evaluate_step_status(const Ws& ws, WorkflowStep step);

// Moves to the first listed step that is not done (App when all are), reading
// without subscribing the caller.
void open_first_unfinished_step(const Ws& ws);

}  // namespace bq::workspace
