#pragma once
// Handing a URL or a folder to the desktop. Started and never waited for.
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace bq::platform {

// Fails only when the opener cannot be started.
Result<void> open_url(const std::string& url);
Result<void> open_folder(const std::filesystem::path& folder);
// Opens the folder that holds the file.
Result<void> reveal_in_folder(const std::filesystem::path& file);

}  // namespace bq::platform
