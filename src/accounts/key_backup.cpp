#include "accounts/key_backup.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

#include "accounts/upload_key.hpp"
#include "core/text.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "toolchain/tool_paths.hpp"

namespace bq::accounts {

namespace {

using Clock = std::chrono::system_clock;

std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  path = path.lexically_normal();
  if (path.filename().empty() && path.has_parent_path() && path != path.root_path())
    path = path.parent_path();
  return path;
}

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = without_trailing_separator(path);
  auto f = without_trailing_separator(folder);
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi)
    if (pi == p.end() || *pi != *fi) return false;
  return true;
}

std::optional<Clock::time_point> write_time(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

template <class Int>
std::optional<Int> parse_plain_integer(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  Int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar; no range is checked.
__int128 days_from_civil(__int128 year, __int128 month, __int128 day) {
  year -= month <= 2 ? 1 : 0;
  __int128 era = (year >= 0 ? year : year - 399) / 400;
  __int128 year_of_era = year - era * 400;
  __int128 day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  __int128 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// "YYYY-MM-DD HH:MM" as seconds since 1970 UTC.
std::optional<__int128> stamp_seconds(std::string_view stamp) {
  auto space = stamp.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto date = stamp.substr(0, space);
  auto time = stamp.substr(space + 1);

  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    auto dash = date.find('-', start);
    pieces.push_back(date.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() < 3) return std::nullopt;
  std::int64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    auto part = parse_plain_integer<std::int64_t>(pieces[i]);
    if (!part) return std::nullopt;
    parts[i] = *part;
  }
  auto colon = time.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hours = parse_plain_integer<std::uint64_t>(time.substr(0, colon));
  auto minutes = parse_plain_integer<std::uint64_t>(time.substr(colon + 1));
  if (!hours || !minutes) return std::nullopt;
  return days_from_civil(parts[0], parts[1], parts[2]) * 86400 +
         static_cast<__int128>(*hours) * 3600 + static_cast<__int128>(*minutes) * 60;
}

std::string system_error_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

// A spawned child's pid, or why it could not start.
struct Spawned {
  pid_t pid = -1;
  std::optional<std::string> error;
};

Spawned spawn(const std::vector<std::string>& args, int in, int out, int err,
              std::vector<std::pair<std::string, std::string>> env_set = {}) {
  platform::Command command;
  command.program = args.front();
  command.args.assign(args.begin() + 1, args.end());
  command.env_set = std::move(env_set);
  Spawned child;
  auto started = platform::spawn_with_streams(command, {in, out, err});
  for (auto& [name, value] : command.env_set) std::fill(value.begin(), value.end(), '\0');
  if (started)
    child.pid = *started;
  else
    child.error = started.error().message;
  return child;
}

std::optional<int> wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::nullopt;
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The first line tar wrote to its error file, without the "tar: " of every line.
std::string first_tar_error(int fd) {
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (off_t at = 0; text.size() < 64 * 1024;) {
    auto got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  const auto decoded = core::lossy_utf8(text);
  for (auto line : core::split_lines(decoded)) {
    auto trimmed = core::trim(line);
    if (trimmed.starts_with("tar: ")) trimmed.remove_prefix(5);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

}  // namespace

std::vector<std::filesystem::path> backup_items(const Settings& settings) {
  std::vector<std::filesystem::path> items;
  auto keys = keys_folder(settings);
  items.push_back(keys);
  auto keystore = core::trim(settings.android_keystore_path);
  if (!keystore.empty()) {
    auto path = platform::expand_home(std::string(keystore));
    if (!lies_inside(path, keys)) items.push_back(path);
  }
  return items;
}

std::optional<Clock::time_point> newest_modification_time(
    const std::vector<std::filesystem::path>& items) {
  std::optional<Clock::time_point> newest;
  auto consider = [&](const std::filesystem::path& path) {
    if (auto at = write_time(path); at && (!newest || *at > *newest)) newest = at;
  };
  for (const auto& item : items) {
    std::error_code ec;
    if (std::filesystem::is_directory(item, ec)) {
      std::filesystem::directory_iterator it(item, ec);
      if (ec) continue;
      for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        consider(it->path());
      }
    } else {
      consider(item);
    }
  }
  return newest;
}

BackupState backup_state(const Settings& settings) {
  if (settings.last_backup_at.empty()) return {};
  auto newest = newest_modification_time(backup_items(settings));
  auto stamp = stamp_seconds(settings.last_backup_at);
  BackupState state{BackupState::Kind::Current, settings.last_backup_at};
  if (!stamp || !newest) return state;
  auto newest_ns = static_cast<__int128>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(newest->time_since_epoch()).count());
  if (newest_ns > (*stamp + 60) * 1'000'000'000) state.kind = BackupState::Kind::KeysChanged;
  return state;
}

Result<void> export_encrypted_backup(const std::vector<std::filesystem::path>& items,
                                     const std::filesystem::path& output,
                                     const std::string& password) {
  if (core::character_count(password) < 8)
    return fail("Use a backup password of at least 8 characters.");

  // Links are followed: a keys folder, a keystore or a key that is a link to
  // where the bytes really are (an encrypted volume, a synced folder) is backed
  // up by its content, since a link alone gives nothing back on another machine.
  std::vector<std::string> tar_args = {"tar", "-czhf", "-"};
  for (const auto& item : items) {
    struct stat info {};
    if (::stat(item.c_str(), &info) != 0) continue;
    auto path = without_trailing_separator(item);
    auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path("/");
    if (parent.empty()) parent = ".";
    auto name = path.filename().string();
    if (name.starts_with('-')) name = "./" + name;  // a name, never an option of tar
    tar_args.insert(tar_args.end(), {"-C", parent.string(), name});
  }
  if (tar_args.size() == 3) return fail("Nothing to back up yet.");

  // The archive goes to a private file beside the target, so a failure keeps an
  // older backup and the rename makes the new one appear whole.
  auto folder = output.has_parent_path() ? output.parent_path() : std::filesystem::path(".");
  std::string temp_name = (folder / ("." + output.filename().string() + ".XXXXXX")).string();
  Fd temp_file(::mkstemp(temp_name.data()));
  if (temp_file.fd < 0) return fail(system_error_text(errno));
  temp_file.reset();
  auto discard_temp = [&] { ::unlink(temp_name.c_str()); };

  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  int archive_pipe[2];
  int error_pipe[2];
  if (null_in.fd < 0 || null_out.fd < 0 || ::pipe2(archive_pipe, O_CLOEXEC) != 0) {
    discard_temp();
    return fail(system_error_text(errno));
  }
  Fd archive_read(archive_pipe[0]);
  Fd archive_write(archive_pipe[1]);
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    discard_temp();
    return fail(system_error_text(errno));
  }
  Fd error_read(error_pipe[0]);
  Fd error_write(error_pipe[1]);

  // tar's error output goes to a file in memory, so it can never block tar; it
  // gives the reason only when openssl has none (a key that tar cannot read).
  Fd tar_errors(::memfd_create("tar-errors", MFD_CLOEXEC));
  auto tar = spawn(tar_args, null_in.fd, archive_write.fd,
                   tar_errors.fd >= 0 ? tar_errors.fd : null_out.fd);
  archive_write.reset();
  if (tar.error) {
    discard_temp();
    return fail(*tar.error);
  }

  auto openssl =
      spawn({"openssl", "enc", "-aes-256-cbc", "-pbkdf2", "-salt", "-pass", "env:BRIGHTQUAY_BKP",
             "-out", temp_name},
            archive_read.fd, null_out.fd, error_write.fd, {{"BRIGHTQUAY_BKP", password}});
  archive_read.reset();
  error_write.reset();
  if (openssl.error) {
    error_read.reset();
    wait_exit_code(tar.pid);  // its output has no reader any more, so it ends
    discard_temp();
    return fail(*openssl.error);
  }

  std::string openssl_errors;
  char buffer[4096];
  while (true) {
    auto got = ::read(error_read.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    openssl_errors.append(buffer, static_cast<std::size_t>(got));
  }
  auto openssl_exit = wait_exit_code(openssl.pid);
  auto tar_exit = wait_exit_code(tar.pid);

  if (openssl_exit == 0 && tar_exit == 0) {
    if (::rename(temp_name.c_str(), output.c_str()) != 0) {
      auto message = system_error_text(errno);
      discard_temp();
      return fail(message);
    }
    return {};
  }
  discard_temp();
  auto reason = std::string(core::trim(core::lossy_utf8(openssl_errors)));
  if (reason.empty() && tar_exit != 0) {
    reason = first_tar_error(tar_errors.fd);
    if (reason.empty()) reason = "tar could not read the keys";
  }
  return fail("Backup failed: " + reason);
}

}  // namespace bq::accounts
