#pragma once
// Choosing the app icon: the picked image is copied into the project's assets
// folder and becomes the record's logo.
#include <filesystem>

#include "project/update_project.hpp"
#include "ui/task.hpp"

namespace bq::steps {

// Blocking. Copies `picked` into `project/assets` and returns the copy; a file
// of the same name that is another file is never replaced (the copy takes the
// first free "name-N.ext"), and a file that already is the destination is used
// as it is. Returns `picked` itself when there is nothing to copy or the copy
// fails.
std::filesystem::path copy_logo_into_assets(const std::filesystem::path& project,
                                            const std::filesystem::path& picked);

// The icon chooser: the file dialog, the copy on the blocking pool, then
// `logo_path` set and the record saved. Cancelling changes nothing.
ui::Task<void> choose_app_logo(ProjectRecord record);

}  // namespace bq::steps
