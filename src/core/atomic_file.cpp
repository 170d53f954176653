#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/time.hpp"

namespace bq::core {

namespace {

namespace fs = std::filesystem;

// The process's umask, read without changing it (setting it to read it would
// race with other threads creating files).
mode_t current_umask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  return 022;
}

Error system_error(int code) {
  return Error{std::system_category().message(code)};
}

// Closes on every way out unless released.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  void release() { m_fd = -1; }
  // Closing can report a late write error, so it is checked where it matters.
  int close() {
    const int result = ::close(m_fd);
    m_fd = -1;
    return result;
  }

 private:
  int m_fd;
};

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string temporary_prefix(const fs::path& target) {
  const std::string name =
      target.has_filename() ? lossy_utf8(target.filename().native()) : std::string("tmp");
  return fmt::format(".{}.", name);
}

void (*in_place_pause)() = nullptr;

int sync_fd_and_close(Fd& file) {
  if (::fsync(file.get()) != 0) return errno;
  if (file.close() != 0) return errno;
  return 0;
}

// The target is rewritten where it stands: its new length reserved first, so a
// full disk fails before the first byte changes; then written from the start,
// flushed, cut to length and flushed again.
// `touched` tells whether a byte of the target may have changed.
Result<void> rewrite_in_place(const fs::path& target, std::string_view bytes, bool& touched) {
  touched = false;
  Fd file(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) return std::unexpected(system_error(errno));
  if (!bytes.empty()) {
    const int code = ::posix_fallocate(file.get(), 0, static_cast<off_t>(bytes.size()));
    // A file system without reservations still gets the write; a full one stops here.
    if (code != 0 && code != EOPNOTSUPP && code != EINVAL)
      return std::unexpected(system_error(code));
  }
  touched = true;
  if (const int code = write_all(file.get(), bytes)) return std::unexpected(system_error(code));
  if (::fsync(file.get()) != 0) return std::unexpected(system_error(errno));
  if (in_place_pause) in_place_pause();
  if (::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0)
    return std::unexpected(system_error(errno));
  if (const int code = sync_fd_and_close(file)) return std::unexpected(system_error(code));
  return {};
}

// Keeps the target's current bytes at `copy` (owner-only, synced) through a
// temporary beside the copy, so a half-written copy never stands in for it.
Result<void> keep_copy(const fs::path& target, const fs::path& copy) {
  auto old = read_file(target);
  if (!old) return std::unexpected(std::move(old.error()));
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  ::chmod(copy.parent_path().c_str(), 0700);
  return write_file_atomically(copy, *old, Permissions::owner_only);
}

bool folder_refuses_new_files(int code) {
  return code == EACCES || code == EPERM || code == ENOSPC || code == EDQUOT;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
    return fmt::format("{} MiB", bytes / (1024 * 1024));
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

namespace {

// The pid of ".{name}.{pid}.tmp", when the name has that form and starts with prefix.
std::optional<pid_t> temporary_pid(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".tmp") || name.size() < prefix.size() + 4)
    return std::nullopt;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(digits)));
}

void remove_if_dead(const fs::directory_entry& entry, pid_t pid) {
  // A live process may be writing it just now: another running copy of the
  // program, or this one on another thread (a save still going when the
  // project is opened again). A write replaces its own temporary by name.
  if (::kill(pid, 0) == 0 || errno == EPERM) return;
  std::error_code ignored;
  if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored))
    fs::remove(entry.path(), ignored);
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

bool is_temporary_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  const auto dot = name.substr(0, name.size() - 4).rfind('.');
  return dot != std::string_view::npos && dot > 1 &&
         temporary_pid(name, name.substr(0, dot + 1)).has_value();
}

void remove_stale_temporaries(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = temporary_prefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (auto pid = temporary_pid(it->path().filename().native(), prefix)) remove_if_dead(*it, *pid);
}

void remove_stale_temporaries_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!is_temporary_name(name)) continue;
    const auto dot = name.substr(0, name.size() - 4).rfind('.');
    if (auto pid = temporary_pid(name, std::string_view(name).substr(0, dot + 1)))
      remove_if_dead(*it, *pid);
  }
}

Result<void> write_file_atomically(const fs::path& requested, std::string_view bytes,
                                   Permissions permissions, const fs::path& in_place_copy) {
  // Replacing a symbolic link would cut it; the file it points to is replaced instead.
  fs::path target = requested;
  std::error_code ec;
  if (fs::is_symlink(requested, ec)) {
    const fs::path resolved = fs::weakly_canonical(requested, ec);
    if (!ec) target = resolved;
  }

  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const fs::path temporary = folder / fmt::format("{}{}.tmp", temporary_prefix(target), ::getpid());

  std::optional<mode_t> mode;
  if (permissions == Permissions::owner_only) {
    mode = 0600;
  } else if (struct stat existing; ::stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  }

  // Temporary files of earlier runs that died mid-save would stay in the user's
  // folder for ever; this run's own is replaced, so its mode cannot leak in.
  remove_stale_temporaries(target);
  ::unlink(temporary.c_str());
  // Owner-only until it is whole: a run killed mid-write leaves nothing others may read.
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    const int code = errno;
    // A folder the user may not write (or one without a free inode) can still
    // hold a file they may; secrets are never rewritten in place.
    if (folder_refuses_new_files(code) && permissions == Permissions::keep &&
        fs::is_regular_file(target, ec) &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0) {
      if (!in_place_copy.empty())
        if (auto kept = keep_copy(target, in_place_copy); !kept) return kept;
      bool touched = false;
      auto rewritten = rewrite_in_place(target, bytes, touched);
      // Only a rewrite that stopped halfway needs the copy.
      if ((rewritten || !touched) && !in_place_copy.empty()) ::unlink(in_place_copy.c_str());
      return rewritten;
    }
    return std::unexpected(system_error(code));
  }

  auto give_up = [&](int code) -> Result<void> {
    file.close();
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(code));
  };
  if (const int code = write_all(file.get(), bytes)) return give_up(code);
  if (::fchmod(file.get(), mode.value_or(0666 & ~current_umask())) != 0) return give_up(errno);
  if (::fsync(file.get()) != 0) return give_up(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return give_up(errno);
  file.close();
  sync_folder(folder);
  // A copy from an earlier rewrite in place is older than what now stands.
  if (!in_place_copy.empty()) ::unlink(in_place_copy.c_str());
  return {};
}

Result<void> write_files_together(const std::vector<FileWrite>& writes) {
  struct Staged {
    fs::path target, temporary;
  };
  std::vector<Staged> staged;
  auto discard = [&] {
    for (const auto& file : staged) ::unlink(file.temporary.c_str());
  };
  for (const auto& write : writes) {
    fs::path target = write.target;
    std::error_code ec;
    if (fs::is_symlink(target, ec))
      if (auto resolved = fs::weakly_canonical(target, ec); !ec) target = resolved;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path temporary =
        folder / fmt::format("{}{}.tmp", temporary_prefix(target), ::getpid());
    std::optional<mode_t> mode;
    if (write.permissions == Permissions::owner_only)
      mode = 0600;
    else if (struct stat existing; ::stat(target.c_str(), &existing) == 0)
      mode = existing.st_mode & 07777;
    remove_stale_temporaries(target);
    ::unlink(temporary.c_str());
    auto failed = [&](int code) -> Result<void> {
      discard();
      return fail(fmt::format("{}: {}", target.string(), system_error(code).message));
    };
    Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) return failed(errno);
    staged.push_back({target, temporary});
    if (const int code = write_all(file.get(), write.bytes)) return failed(code);
    if (::fchmod(file.get(), mode.value_or(0666 & ~current_umask())) != 0) return failed(errno);
    if (const int code = sync_fd_and_close(file)) return failed(code);
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (::rename(staged[i].temporary.c_str(), staged[i].target.c_str()) != 0) {
      const int code = errno;
      for (std::size_t j = i; j < staged.size(); ++j) ::unlink(staged[j].temporary.c_str());
      return fail(fmt::format("{}: {}", staged[i].target.string(), system_error(code).message));
    }
  }
  for (const auto& file : staged)
    sync_folder(file.target.has_parent_path() ? file.target.parent_path() : fs::path("."));
  return {};
}

Result<void> restore_in_place_copy(const fs::path& target, const fs::path& copy) {
  auto kept = read_file(copy);
  if (!kept) return std::unexpected(std::move(kept.error()));
  bool touched = false;
  if (auto rewritten = rewrite_in_place(target, *kept, touched); !rewritten) return rewritten;
  ::unlink(copy.c_str());
  return {};
}

namespace {

// Opens without waiting (a FIFO has no writer) and refuses what is no regular
// file of at most `limit` bytes; gives the open descriptor and the size.
Result<std::pair<int, std::uint64_t>> open_regular(const fs::path& path, std::size_t limit) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(system_error(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(system_error(errno));
  if (S_ISDIR(info.st_mode)) return fail("is a folder");
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > limit)
    return fail(fmt::format("larger than {} ({} bytes)", size_text(limit), info.st_size));
  const int fd = file.get();
  file.release();
  return std::pair<int, std::uint64_t>{fd, static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

Result<std::uint64_t> regular_file_size(const fs::path& path, std::size_t limit) {
  auto opened = open_regular(path, limit);
  if (!opened) return std::unexpected(std::move(opened.error()));
  ::close(opened->first);
  return opened->second;
}

Result<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
  auto opened = open_regular(path, limit);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Fd file(opened->first);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (count == 0) break;
    // A file that grows while it is read is cut off at the limit, not followed.
    if (bytes.size() + static_cast<std::size_t>(count) > limit)
      return fail(fmt::format("larger than {}", size_text(limit)));
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

Result<std::string> read_file(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(system_error(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

Result<fs::path> copy_aside_unreadable(const fs::path& file) {
  struct stat source {};
  const mode_t mode = ::stat(file.c_str(), &source) == 0 ? (source.st_mode & 0777) : 0600;
  const std::string base =
      fmt::format("{}.unreadable-{}", file.filename().native(), utc_file_stamp(utc_now_seconds()));
  auto name_for = [&](int attempt) {
    return file.parent_path() / (attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
  };
  // A file too large to hold in memory (a sparse one handed over with a project)
  // is moved aside whole instead of copied.
  constexpr off_t largest_copied = 256 * 1024 * 1024;
  if (S_ISREG(source.st_mode) && source.st_size > largest_copied) {
    for (int attempt = 1; attempt <= 1000; ++attempt) {
      const fs::path aside = name_for(attempt);
      if (::access(aside.c_str(), F_OK) == 0) continue;
      if (::rename(file.c_str(), aside.c_str()) != 0) return std::unexpected(system_error(errno));
      return aside;
    }
    return fail(fmt::format("no free name for a copy of {}", file.string()));
  }
  auto bytes = read_regular_file(file, static_cast<std::size_t>(largest_copied));
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const fs::path copy = name_for(attempt);
    Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.get() < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(system_error(errno));
    }
    int code = write_all(out.get(), *bytes);
    if (code == 0 && ::fsync(out.get()) != 0) code = errno;
    if (code == 0 && out.close() != 0) code = errno;
    if (code != 0) {
      ::unlink(copy.c_str());
      return std::unexpected(system_error(code));
    }
    return copy;
  }
  return fail(fmt::format("no free name for a copy of {}", file.string()));
}

namespace detail {
void set_in_place_pause(void (*pause)()) {
  in_place_pause = pause;
}
}  // namespace detail

}  // namespace bq::core
