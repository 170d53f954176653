#pragma once
// brightquay.json in the project folder: loading with repair of old records, and
// saving the whole record.
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "project/project_state.hpp"

namespace bq {

std::filesystem::path project_file_path(const std::filesystem::path& project_folder);

// Never fails: a missing or unreadable file gives the repaired new-project
// record (an unreadable one with a note, `project_restore_note`). A file with old screenshot paths
// is saved at once with them moved. A file a killed rewrite in place left unfinished is put back
// from the copy that save kept in the data folder, with a note (`project_restore_note`).
ProjectState load_project_state(const std::filesystem::path& project_folder);

// The same load without its save: `needs_save` says that old screenshot paths
// were moved and the record is to be written back, which the caller does.
struct LoadedProject {
  ProjectState state;
  bool needs_save = false;
};
LoadedProject load_project_record(const std::filesystem::path& project_folder);

// The normalisation of a freshly read record (fixed list lengths, languages,
// old keys moved, captions padded); true when old screenshot paths were moved.
bool normalise_project_state(ProjectState& state);

// Writes the whole record through a temporary file. A failure prints its
// standard-error line and stays available from `last_project_save_error` until a
// save of the same folder succeeds; callers may ignore the result. A file that
// is there but cannot be read as a project is copied aside before it is replaced.
Result<void> save_project_state(const std::filesystem::path& project_folder,
                                const ProjectState& state);

// "Failed to save project state to {path}: {system's error}" (or the serialising
// failure) of the last save of that folder, none after a success.
std::optional<std::string> last_project_save_error(const std::filesystem::path& project_folder);

// Where a rewrite in place of that folder's record keeps the old content until it
// is done (in the program's data folder); empty without a data folder.
std::filesystem::path interrupted_save_copy(const std::filesystem::path& project_folder);

// Set when the last load of that folder put back a record an interrupted save had
// cut short, or found a file it could not read and so opened a new record;
// cleared by the next load.
std::optional<std::string> project_restore_note(const std::filesystem::path& project_folder);

// Path equality where only "/" separates and repeated "/", a trailing "/" and "."
// parts inside the path make no difference; letter case counts.
bool same_path(std::string_view a, std::string_view b);

}  // namespace bq
