#pragma once
// The readiness of each workflow step, recomputed from what the workspace knows
// every time a step button renders; never stored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credential_rows.hpp"
#include "accounts/git_backup.hpp"
#include "accounts/key_backup.hpp"
#include "accounts/upload_key.hpp"
#include "builds/verify.hpp"
#include "doctor/package_names.hpp"
#include "doctor/profiles.hpp"
#include "jobs/job_state.hpp"
#include "project/project_state.hpp"
#include "settings/settings.hpp"
#include "workspace/workflow_step.hpp"

namespace bq::workspace {

// What the rules read. Each getter is asked only when a rule needs it, so a
// reader backed by signals subscribes its caller to exactly those inputs.
class StepFacts {
 public:
  virtual ~StepFacts() = default;
  virtual const ProjectState& project() const = 0;
  virtual Settings settings() const = 0;
  virtual accounts::CredentialStatus credentials() const = 0;
  virtual builds::NewestBundles newest_bundles() const = 0;
  virtual accounts::UploadKeyConfig upload_key() const = 0;
  virtual std::vector<std::string> tracked_secrets() const = 0;
  virtual accounts::GitBackupStatus git_backup() const = 0;
  virtual std::vector<doctor::PackagePlace> package_places() const = 0;
  virtual accounts::BackupState key_backup() const = 0;
  virtual std::optional<doctor::ProvisioningProfile> profile_info() const = 0;
  virtual jobs::MessageJobState asc_test() const = 0;
  virtual jobs::MessageJobState play_test() const = 0;
  virtual jobs::BuildJobState build_job() const = 0;
  virtual jobs::ScreenshotJobState screenshots_job() const = 0;
  virtual jobs::JobStatus job_status(jobs::JobKind kind) const = 0;
};

StepStatus evaluate_step_status(const StepFacts& facts, WorkflowStep step);

// Some release record of that platform and exact version whose action starts
// with `action_prefix`.
bool has_release(const ProjectState& project, std::string_view platform, std::string_view version,
                 std::string_view action_prefix);

// Whether the source code is committed and pushed to a remote (uncommitted files
// do not count): the App step's last rule and the Source code card's check.
bool is_pushed(const accounts::GitBackupStatus& status);

}  // namespace bq::workspace
