#pragma once
// The native file dialogs of the key pickers and the backup, awaited by a UI task.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/task.hpp"

namespace bq::steps {

// One file, with one named filter of extensions; none when cancelled.
ui::Task<std::optional<std::filesystem::path>> pick_one_file(std::string title,
                                                             std::string filter_name,
                                                             std::vector<std::string> extensions);

// A file to write, offered under the suggested name; none when cancelled.
ui::Task<std::optional<std::filesystem::path>> pick_save_file(std::string title,
                                                              std::string suggested_name);

}  // namespace bq::steps
