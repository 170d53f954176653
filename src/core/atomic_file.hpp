#pragma once
// Files the program owns are replaced whole, never left half-written.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace bq::core {

enum class Permissions {
  // A file that exists keeps its mode; a new one gets the usual 0666 less umask.
  keep,
  // 0600, for keys and other secrets.
  owner_only,
};

// Writes to ".{name}.{pid}.tmp" beside the target, flushes it to the disk and
// renames it over the target. On failure the temporary file is removed, the
// target is untouched, and the error holds the system's message. When the folder
// refuses the temporary file but the target itself may be written, the target is
// rewritten in place and flushed instead (with `keep` only).
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& target,
                                                 std::string_view bytes,
                                                 Permissions permissions = Permissions::keep);

// The same, under the shorter name some callers use.
[[nodiscard]] inline Result<void> write_file_atomic(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    Permissions permissions = Permissions::keep) {
  return write_file_atomically(target, bytes, permissions);
}

// Removes the ".{name}.{pid}.tmp" files beside the target that earlier runs left
// when they died mid-save; those of a process still running are left alone.
void remove_stale_temporaries(const std::filesystem::path& target);

// The whole file as bytes; the error holds the system's message.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& file);

// Copies a file the loader could not use to "<name>.unreadable-YYYYMMDD-HHMMSS"
// (UTC) beside it, before a save replaces it. An existing copy of that name is
// never overwritten: "-2", "-3" ... are appended instead. Gives the copy's path.
[[nodiscard]] Result<std::filesystem::path> copy_aside_unreadable(
    const std::filesystem::path& file);

}  // namespace bq::core
