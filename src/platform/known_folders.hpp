#pragma once
// The user's folders: home, roaming configuration and local data.
#include <filesystem>
#include <optional>
#include <string_view>

namespace bq::platform {

// HOME, else the account's home from the user database; none when both are unknown.
std::optional<std::filesystem::path> home_folder();
// $XDG_CONFIG_HOME when it is absolute, else ~/.config.
std::optional<std::filesystem::path> roaming_config_folder();
// $XDG_DATA_HOME when it is absolute, else ~/.local/share.
std::optional<std::filesystem::path> local_data_folder();

// A text that begins with "~/" is the home folder joined with the rest (an
// unknown home leaves the rest as a relative path); any other text, "~" alone
// included, is taken as a path unchanged.
std::filesystem::path expand_home(std::string_view text);

}  // namespace bq::platform
