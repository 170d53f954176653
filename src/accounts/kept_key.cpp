#include "accounts/kept_key.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Creates the file only when nothing of that name exists: false when something does.
Result<bool> write_new_private_file(const fs::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(system_error(errno));
  }
  // The umask may not narrow 0600 further, but say it outright.
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(file.c_str());
      return std::unexpected(system_error(code));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int code = errno;
    ::unlink(file.c_str());
    return std::unexpected(system_error(code));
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
  if (ec) return fail(ec.message());
  if (::chmod(keys_folder.c_str(), 0700) != 0) return std::unexpected(system_error(errno));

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
