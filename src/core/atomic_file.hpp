#pragma once
// Files the program owns are replaced whole, never left half-written.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bq::core {

enum class Permissions {
  // A file that exists keeps its mode; a new one gets the usual 0666 less umask.
  keep,
  // 0600, for keys and other secrets.
  owner_only,
};

// Writes to ".{name}.{pid}.tmp" (created owner-only, given its final mode just
// before the rename) beside the target, flushes it to the disk and renames it
// over the target. On failure the temporary file is removed, the target is
// untouched, and the error holds the system's message.
//
// When the folder refuses the temporary file (no access, no free inode) but the
// target itself may be written, the target is rewritten in place instead (with
// `keep` only): the new length is reserved before the first byte changes (so a
// full disk leaves the target as it was), then the target is written, synced and
// cut to length. With `in_place_copy`, the old bytes are first kept there
// (owner-only, synced) and removed once the rewrite is done, so a run killed in
// between leaves them for `restore_in_place_copy`.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& target,
                                                 std::string_view bytes,
                                                 Permissions permissions = Permissions::keep,
                                                 const std::filesystem::path& in_place_copy = {});

// The same, under the shorter name some callers use.
[[nodiscard]] inline Result<void> write_file_atomic(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    Permissions permissions = Permissions::keep) {
  return write_file_atomically(target, bytes, permissions);
}

struct FileWrite {
  std::filesystem::path target;
  std::string_view bytes;
  Permissions permissions = Permissions::keep;
};

// Several files replaced together: each written and synced under its temporary
// name first (nothing is renamed when one of them fails), then renamed one right
// after the other. Never rewritten in place. The error names the file.
[[nodiscard]] Result<void> write_files_together(const std::vector<FileWrite>& writes);

// Puts the content kept at `copy` back into `target` in place (reserved, written,
// synced, cut to length) and removes the copy; the copy stays when that fails.
[[nodiscard]] Result<void> restore_in_place_copy(const std::filesystem::path& target,
                                                 const std::filesystem::path& copy);

// Removes the ".{name}.{pid}.tmp" files beside the target that earlier runs left
// when they died mid-save; those of a process still running are left alone.
void remove_stale_temporaries(const std::filesystem::path& target);

// The same for every file of the folder: any ".{name}.{pid}.tmp" of a dead run.
void remove_stale_temporaries_in(const std::filesystem::path& folder);

// Whether a file name has the ".{name}.{pid}.tmp" form of the temporaries above.
bool is_temporary_name(std::string_view name);

// Writes all of bytes to fd, again after an interruption; 0, or the errno of the
// write that failed.
int write_all(int fd, std::string_view bytes);

// The whole file as bytes; the error holds the system's message.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& file);

// For files whose path comes from a project or the user: the bytes of a regular
// file (a symbolic link is followed) of at most `limit` bytes. A device, a FIFO,
// a folder or a larger file is refused without reading a byte of it:
// "not a regular file", "is a folder" or "larger than {limit} (N bytes)".
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& file,
                                                    std::size_t limit);
// The same check without reading: the file's size, or the same refusals.
[[nodiscard]] Result<std::uint64_t> regular_file_size(const std::filesystem::path& file,
                                                      std::size_t limit);

// Copies a file the loader could not use to "<name>.unreadable-YYYYMMDD-HHMMSS"
// (UTC) beside it, before a save replaces it. An existing copy of that name is
// never overwritten: "-2", "-3" ... are appended instead. Gives the copy's path.
[[nodiscard]] Result<std::filesystem::path> copy_aside_unreadable(
    const std::filesystem::path& file);

namespace detail {
// For the tests that kill a rewrite in place between its write and its cut.
void set_in_place_pause(void (*pause)());
}  // namespace detail

}  // namespace bq::core
