#include "accounts/kept_key.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "core/atomic_file.hpp"

namespace bq::accounts {

namespace fs = std::filesystem;

namespace {

fs::path normal_folder(const fs::path& path) {
  auto normal = path.lexically_normal();
  if (normal.filename().empty() && normal.has_parent_path() && normal != normal.root_path())
    normal = normal.parent_path();
  return normal;
}

Error system_error(int code) {
  return Error{std::strerror(code)};
}

// Creates the file only when nothing of that name exists: false when something
// does. The bytes go to an owner-only temporary first, which is then renamed
// without replacing anything, so a kill never leaves a key empty or cut short
// under its final name. Errors name the file.
Result<bool> write_new_private_file(const fs::path& file, std::string_view bytes) {
  auto failed = [&](int code) -> Result<bool> {
    return fail(fmt::format("{}: {}", file.string(), system_error(code).message));
  };
  struct stat existing {};
  if (::lstat(file.c_str(), &existing) == 0) return false;
  const fs::path temporary =
      file.parent_path() / fmt::format(".{}.{}.tmp", file.filename().string(), ::getpid());
  // Those of runs killed mid-write hold part of a key: none outlives its run.
  core::remove_stale_temporaries(file);
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  // The umask may not narrow 0600 further, but say it outright.
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temporary.c_str());
      return failed(code);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    return failed(code);
  }
  int moved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without a no-replace rename: a hard link never replaces either.
    moved = ::link(temporary.c_str(), file.c_str());
    if (moved == 0) ::unlink(temporary.c_str());
  }
  if (moved != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    if (code == EEXIST) return false;
    return failed(code);
  }
  if (int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

std::optional<std::string> existing_bytes(const fs::path& file) {
  auto read = core::read_regular_file(file, 1024 * 1024);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

bool same_folder(const fs::path& a, const fs::path& b) {
  return normal_folder(a) == normal_folder(b);
}

void for_each_folder_entry(std::span<const fs::path> folders,
                           const std::function<void(const fs::path&)>& visit) {
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      visit(it->path());
    }
  }
}

Result<fs::path> keep_key_file(const fs::path& keys_folder, const std::string& name,
                               std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(keys_folder, ec);
  if (ec) return fail(fmt::format("{}: {}", keys_folder.string(), ec.message()));
  if (::chmod(keys_folder.c_str(), 0700) != 0)
    return fail(fmt::format("{}: {}", keys_folder.string(), system_error(errno).message));

  fs::path file_name(name);
  auto stem = file_name.stem().string();
  auto extension = file_name.extension().string();
  for (int n = 1; n <= 1000; ++n) {
    auto target = keys_folder / (n == 1 ? name : fmt::format("{}-{}{}", stem, n, extension));
    auto created = write_new_private_file(target, bytes);
    if (!created) return std::unexpected(created.error());
    if (*created) return target;
    if (auto there = existing_bytes(target); there && *there == bytes) return target;
  }
  return fail(fmt::format("No free name for {} in {}", name, keys_folder.string()));
}

}  // namespace bq::accounts
