#pragma once
// The App Store listing job: store texts of every language, missing languages
// added, the app name, and the screenshots of every display size.
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/job_board.hpp"
#include "jobs/job_state.hpp"
#include "project/project_state.hpp"
#include "project/update_project.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

namespace bq::stores {

// Copied at the click; nothing in it changes while the job runs.
struct AppStoreListingInput {
  std::filesystem::path project_dir;
  std::string bundle_id;
  std::string version;  // trimmed and valid
  std::string app_name;
  std::vector<std::string> locales;
  std::string support_url;
  std::vector<TextPair> screenshots;  // output_paths
  std::filesystem::path ios_screenshot_folder;
  LanguageMap<StoreText> store_texts;
  ui::Signal<jobs::ListingJobState> state;
  jobs::JobLog log;
  ProjectRecord record;  // for the release record at the end
};

// Ends by setting the state Done (after a "Listing uploaded" record) or Failed.
ui::Task<void> upload_app_store_listing(AppStoreListingInput input);

}  // namespace bq::stores
