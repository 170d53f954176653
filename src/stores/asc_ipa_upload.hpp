#pragma once
// The IPA upload job: Apple's uploader (`xcrun altool`) with the project's App
// Store Connect key, its output streamed into the job's log. Only a Mac has
// the uploader; elsewhere the job fails when it cannot start it.
#include <filesystem>

#include "builds/verify.hpp"
#include "jobs/job_board.hpp"
#include "jobs/job_state.hpp"
#include "project/update_project.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

namespace bq::stores {

struct IpaUploadInput {
  std::filesystem::path project_dir;
  builds::BundleFile ipa;
  jobs::JobLog log;
  ProjectRecord record;
  ui::Signal<jobs::MessageJobState> state;
};

// Done with "Uploaded {} ({})" after an "Uploaded build" record, or Failed. The
// key copy lives in a private folder that goes however the job ends.
ui::Task<void> upload_ipa(IpaUploadInput input);

}  // namespace bq::stores
