#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/time.hpp"

namespace bq::core {

namespace {

namespace fs = std::filesystem;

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
  // Closing can report a late write error, so it is checked where it matters.
  int close() {
    const int result = ::close(m_fd);
    m_fd = -1;
    return result;
  }

 private:
  int m_fd;
};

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

// Without a temporary file the target is rewritten where it stands: from the
// start, then cut to length, then flushed.
Result<void> write_in_place(const fs::path& target, std::string_view bytes) {
  Fd file(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(system_error(errno));
  if (const int code = write_all(file.get(), bytes)) return std::unexpected(system_error(code));
  if (::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(file.get()) != 0)
    return std::unexpected(system_error(errno));
  if (file.close() != 0) return std::unexpected(system_error(errno));
  return {};
}

}  // namespace

void remove_stale_temporaries(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = temporary_prefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // Another running copy of the program may be writing its own just now.
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM)) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

Result<void> write_file_atomically(const fs::path& requested, std::string_view bytes,
                                   Permissions permissions) {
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
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666)));
  if (file.get() < 0) {
    const int code = errno;
    // A folder the user may not write can still hold a file they may.
    if ((code == EACCES || code == EPERM) && permissions == Permissions::keep &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0)
      return write_in_place(target, bytes);
    return std::unexpected(system_error(code));
  }

  auto give_up = [&](int code) -> Result<void> {
    file.close();
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(code));
  };
  if (mode && ::fchmod(file.get(), *mode) != 0) return give_up(errno);
  if (const int code = write_all(file.get(), bytes)) return give_up(code);
  if (::fsync(file.get()) != 0) return give_up(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return give_up(errno);
  file.close();
  sync_folder(folder);
  return {};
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
  auto bytes = read_file(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  struct stat source {};
  const mode_t mode = ::stat(file.c_str(), &source) == 0 ? (source.st_mode & 0777) : 0600;

  const std::string base =
      fmt::format("{}.unreadable-{}", file.filename().native(), utc_file_stamp(utc_now_seconds()));
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const fs::path copy =
        file.parent_path() / (attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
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

}  // namespace bq::core
