#include "workspace/ws.hpp"

#include "ui/component.hpp"

namespace bq::workspace {

namespace {

// The step rule's readers over the workspace's cells: tracked reads, so the
// component that evaluates a step follows exactly what its rule looked at.
class WsFacts final : public StepFacts {
 public:
  explicit WsFacts(const Ws& ws) : m_ws(ws) {}
  const ProjectState& project() const override { return m_ws.project.get(); }
  Settings settings() const override { return m_ws.settings.get(); }
  accounts::CredentialStatus credentials() const override { return m_ws.credentials.get(); }
  builds::NewestBundles newest_bundles() const override { return m_ws.newest_bundles.get(); }
  accounts::UploadKeyConfig upload_key() const override { return m_ws.upload_key.get(); }
  std::vector<std::string> tracked_secrets() const override { return m_ws.tracked_secrets.get(); }
  accounts::GitBackupStatus git_backup() const override { return m_ws.git_backup.get(); }
  std::vector<doctor::PackagePlace> package_places() const override {
    return m_ws.package_places.get();
  }
  accounts::BackupState key_backup() const override { return m_ws.key_backup.get(); }
  std::optional<doctor::ProvisioningProfile> profile_info() const override {
    return m_ws.profile_info.get();
  }
  jobs::MessageJobState asc_test() const override { return m_ws.asc_test.get(); }
  jobs::MessageJobState play_test() const override { return m_ws.play_test.get(); }
  jobs::BuildJobState build_job() const override { return m_ws.build_job.get(); }
  jobs::ScreenshotJobState screenshots_job() const override { return m_ws.screenshots_job.get(); }
  jobs::JobStatus job_status(jobs::JobKind kind) const override {
    return jobs::job_status(m_ws, kind);
  }

 private:
  const Ws& m_ws;
};

}  // namespace

std::filesystem::path project_dir(const Ws& ws) {
  return ws.dir.get();
}

void go_to_step(const Ws& ws, WorkflowStep step) {
  ws.step.set(step);
  ui::eval_script("window.scrollTo(0, 0);");
}

std::string initial_language(const ProjectState& project) {
  return project.locales.empty() ? std::string("en-US") : project.locales.front();
}

ProjectRecord project_record(const Ws& ws) {
  return {ws.project, ws.dir.peek(), ws.save_error};
}

void update_project(const Ws& ws, const ProjectChange& change) {
  bq::update_project(project_record(ws), change);
}

void update_project(const Ws& ws, const std::function<void(ProjectState&)>& change) {
  bq::update_project(project_record(ws), change);
}

void raise_recheck(const Ws& ws) {
  ws.recheck.set(ws.recheck.peek() + 1);
}

StepStatus evaluate_step_status(const Ws& ws, WorkflowStep step) {
  return evaluate_step_status(WsFacts(ws), step);
}

void open_first_unfinished_step(const Ws& ws) {
  ui::untracked([&] {
    bool desktop = ws.project.get().platform_type == PlatformType::Desktop;
    for (auto step : visible_steps(desktop)) {
      if (evaluate_step_status(ws, step) != StepStatus::Done) {
        ws.step.set(step);
        return;
      }
    }
    ws.step.set(WorkflowStep::AppIdentity);
  });
}

}  // namespace bq::workspace
