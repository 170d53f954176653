#pragma once
// Opening a project: the record loaded, then its blank fields filled from the
// project's own files (Dioxus.toml, Cargo.toml, build scripts, fastlane, .env,
// the output of earlier dx builds) and from defaults.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project/project_file.hpp"
#include "project/project_state.hpp"
#include "settings/settings.hpp"

namespace bq {

// Load, scan, defaults, and one save when anything was filled.
ProjectState open_project_state(const std::filesystem::path& project_folder,
                                const Settings& settings);

// The same open without its save: `needs_save` when the load moved old keys or
// the scan or the defaults filled anything.
LoadedProject open_project(const std::filesystem::path& project_folder, const Settings& settings);

// Fills the four identity fields while they are blank; a record whose four were
// all blank also takes the platform and version the files suggest. True when an
// identity field was filled.
bool scan_project_files(ProjectState& state, const std::filesystem::path& project_folder);

// A blank version, zero build numbers and an empty profile get their defaults.
// True when any field was set.
bool fill_version_defaults(ProjectState& state, const std::filesystem::path& project_folder,
                           const Settings& settings);

// The small line readers of the scan. Each splits at line feeds, drops a carriage
// return before them, and matches names exactly.
std::optional<std::string> read_toml_value(std::string_view text, std::string_view section,
                                           std::string_view key);
std::optional<std::string> read_shell_var(std::string_view text, std::string_view name);
std::optional<std::string> read_appfile_value(std::string_view text, std::string_view key);
std::optional<std::string> read_key_anywhere(std::string_view text, std::string_view key);

// Whether a "target/dx" entry holds a "release" folder.
bool has_release_dir(const std::filesystem::path& entry);

}  // namespace bq
