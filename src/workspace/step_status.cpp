#include "workspace/step_status.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/text.hpp"

namespace bq::workspace {

namespace {

bool is_set(std::string_view text) {
  return !core::trim(text).empty();
}

bool all_ok(const std::vector<CheckRow>& rows) {
  return std::ranges::all_of(rows, [](const CheckRow& row) { return row.ok; });
}

StepStatus app_identity_status(const StepFacts& facts, const ProjectState& project) {
  bool ios = targets_ios(project.platform_type);
  bool android = targets_android(project.platform_type);
  bool identifiers =
      (!ios || is_set(project.ios_bundle_id)) && (!android || is_set(project.android_bundle_id));
  if (!is_set(project.app_name) || !is_set(project.project_slug) || !identifiers)
    return StepStatus::Pending;
  if (android && !facts.package_places().empty()) return StepStatus::Attention;
  return is_pushed(facts.git_backup()) ? StepStatus::Done : StepStatus::Attention;
}

StepStatus accounts_status(const StepFacts& facts, const ProjectState& project) {
  std::vector<bool> checks;
  if (targets_ios(project.platform_type)) {
    auto settings = facts.settings();
    checks.push_back(is_set(settings.apple_identity));
    auto profile = facts.profile_info();
    checks.push_back(profile.has_value() &&
                     all_ok(doctor::profile_check_rows(*profile, project.ios_bundle_id,
                                                       settings.apple_identity)));
    checks.push_back(all_ok(facts.credentials().apple) &&
                     facts.asc_test().phase != jobs::MessageJobState::Phase::Failed);
  }
  if (targets_android(project.platform_type)) {
    checks.push_back(all_ok(facts.credentials().google) &&
                     facts.play_test().phase != jobs::MessageJobState::Phase::Failed);
    checks.push_back(all_ok(accounts::upload_key_status_rows(facts.upload_key())));
  }
  checks.push_back(facts.tracked_secrets().empty());
  checks.push_back(facts.key_backup().kind == accounts::BackupState::Kind::Current);

  auto yes = std::ranges::count(checks, true);
  if (yes == static_cast<std::ptrdiff_t>(checks.size())) return StepStatus::Done;
  if (yes == 0) return StepStatus::Pending;
  return StepStatus::Attention;
}

StepStatus version_status(const ProjectState& project) {
  bool ready = is_valid_version(core::trim(project.version)) && project.ios_build_number != 0 &&
               project.android_version_code != 0;
  return ready ? StepStatus::Done : StepStatus::Attention;
}

StepStatus build_status(const StepFacts& facts, const ProjectState& project) {
  auto job = facts.build_job();
  if (job.phase == jobs::BuildJobState::Phase::Running) return StepStatus::Running;
  if (job.phase == jobs::BuildJobState::Phase::Failed) return StepStatus::Attention;
  auto bundles = facts.newest_bundles();
  bool complete = (!targets_ios(project.platform_type) || bundles.ipa.has_value()) &&
                  (!targets_android(project.platform_type) || bundles.aab.has_value());
  if (complete) return StepStatus::Done;
  if (bundles.ipa || bundles.aab) return StepStatus::Attention;
  return StepStatus::Pending;
}

StepStatus languages_status(const ProjectState& project) {
  if (project.locales.empty()) return StepStatus::Pending;
  auto with_images = std::ranges::count_if(project.locales, [&](const std::string& code) {
    return !source_images_of(project, code).empty();
  });
  if (with_images == 0) return StepStatus::Pending;
  if (with_images == static_cast<std::ptrdiff_t>(project.locales.size())) return StepStatus::Done;
  return StepStatus::Attention;
}

StepStatus screenshots_status(const StepFacts& facts, const ProjectState& project) {
  auto job = facts.screenshots_job();
  if (job.is_running()) return StepStatus::Running;
  if (job.phase == jobs::ScreenshotJobState::Phase::Failed) return StepStatus::Attention;
  for (const auto& [label, path] : project.output_paths) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return StepStatus::Done;
  }
  return StepStatus::Pending;
}

StepStatus metadata_status(const ProjectState& project) {
  if (project.locales.empty()) return StepStatus::Done;
  bool android = targets_android(project.platform_type);
  bool complete = std::ranges::all_of(project.locales, [&](const std::string& code) {
    auto entry = project.store_texts.find(code);
    if (entry == project.store_texts.end()) return false;
    return is_set(entry->second.description) &&
           (!android || is_set(entry->second.short_description));
  });
  if (complete) return StepStatus::Done;
  bool started = std::ranges::any_of(project.locales, [&](const std::string& code) {
    auto entry = project.store_texts.find(code);
    if (entry == project.store_texts.end()) return false;
    const auto& text = entry->second;
    return !text.description.empty() || !text.keywords.empty() || !text.promo_text.empty() ||
           !text.whats_new.empty() || !text.short_description.empty();
  });
  return started ? StepStatus::Attention : StepStatus::Pending;
}

StepStatus submit_status(const StepFacts& facts, const ProjectState& project) {
  bool ios = targets_ios(project.platform_type);
  bool android = targets_android(project.platform_type);
  std::vector<jobs::JobKind> kinds;
  if (ios)
    kinds.insert(kinds.end(), {jobs::JobKind::AppStoreListing, jobs::JobKind::IpaUpload,
                               jobs::JobKind::AppReview});
  if (android) kinds.insert(kinds.end(), {jobs::JobKind::PlayListing, jobs::JobKind::PlayRelease});
  std::vector<jobs::JobStatus> statuses;
  for (auto kind : kinds) statuses.push_back(facts.job_status(kind));
  if (std::ranges::any_of(statuses, &jobs::JobStatus::running)) return StepStatus::Running;
  if (std::ranges::any_of(statuses, &jobs::JobStatus::failed)) return StepStatus::Attention;

  auto version = core::trim(project.version);
  bool released = (!ios || has_release(project, "ios", version, "Submitted for review")) &&
                  (!android || has_release(project, "android", version, "Released to"));
  return released ? StepStatus::Done : StepStatus::Pending;
}

}  // namespace

bool is_pushed(const accounts::GitBackupStatus& status) {
  return status.is_repo && status.remote.has_value() && status.has_upstream && status.ahead == 0;
}

bool has_release(const ProjectState& project, std::string_view platform, std::string_view version,
                 std::string_view action_prefix) {
  return std::ranges::any_of(project.releases, [&](const ReleaseRecord& record) {
    return record.platform == platform && record.version == version &&
           std::string_view(record.action).starts_with(action_prefix);
  });
}

StepStatus evaluate_step_status(const StepFacts& facts, WorkflowStep step) {
  const auto& project = facts.project();
  switch (step) {
    case WorkflowStep::AppIdentity:
      return app_identity_status(facts, project);
    case WorkflowStep::Accounts:
      return accounts_status(facts, project);
    case WorkflowStep::Version:
      return version_status(project);
    case WorkflowStep::Build:
      return build_status(facts, project);
    case WorkflowStep::Languages:
      return languages_status(project);
    case WorkflowStep::Screenshots:
      return screenshots_status(facts, project);
    case WorkflowStep::Metadata:
      return metadata_status(project);
    case WorkflowStep::Submit:
      return submit_status(facts, project);
  }
  return StepStatus::Pending;
}

}  // namespace bq::workspace
