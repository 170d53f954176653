#pragma once
// The user's download folder, where browsers put the store keys.
#include <filesystem>

namespace bq::platform {

// $XDG_DOWNLOAD_DIR, else its line in user-dirs.dirs of the configuration
// folder, else ~/Downloads ("Downloads", relative, when the home is unknown).
std::filesystem::path download_folder();

}  // namespace bq::platform
