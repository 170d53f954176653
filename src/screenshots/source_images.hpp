#pragma once
// "Add Images…" on the Languages step: the multi-file dialog, and the chosen
// files appended to one language's raw screenshots with a caption pair each.
#include <filesystem>
#include <string>
#include <vector>

#include "project/project_state.hpp"
#include "project/update_project.hpp"
#include "workspace/ws.hpp"
#include "ui/task.hpp"

namespace bq::screenshots {

// Appends the paths the language does not hold yet (compared component by
// component), in the given order, and pads its captions to the image count.
void append_source_images(ProjectState& project, const std::string& language,
                          const std::vector<std::filesystem::path>& chosen);

// For the language of the current tab at the moment of the click.
void start_add_images(const workspace::Ws& ws);
ui::Task<void> add_source_images(std::string language, ProjectRecord record);

}  // namespace bq::screenshots
