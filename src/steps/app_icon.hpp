#pragma once
// Choosing the app icon: the picked image is copied into the project's assets
// folder and becomes the record's logo.
#include <filesystem>
#include <optional>

#include "project/update_project.hpp"
#include "ui/task.hpp"

namespace bq::steps {

// Blocking. Copies `picked` into `project/assets` and returns the copy. Of the
// files already there under its name or a "name-N.ext" one, the first that holds
// the same bytes is used as it is and the project's current icon is replaced;
// any other file is never replaced (the copy takes the first free name), and a
// file that already is the destination is used as it is. Returns `picked`
// itself when there is nothing to copy or the copy fails.
std::filesystem::path copy_logo_into_assets(
    const std::filesystem::path& project, const std::filesystem::path& picked,
    const std::optional<std::filesystem::path>& current_logo = std::nullopt);

// The icon chooser: the file dialog, the copy on the blocking pool, then
// `logo_path` set and the record saved. Cancelling changes nothing.
ui::Task<void> choose_app_logo(ProjectRecord record);

}  // namespace bq::steps
