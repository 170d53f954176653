/*
 * Uploads an IPA with xcrun altool and reports the outcome through the job's log and state.
 * upload_ipa reads the credentials and then the IPA's version, puts a copy of the key into a
 * PrivateKeyFolder, and runs the tool with that folder in its environment. The credentials and
 * version come first, so a bad setup ends the job before a key copy exists. Once the tool has run
 * the folder is removed, and a release record is added if it succeeded.
 */
#include "stores/asc_ipa_upload.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/atomic_file.hpp"
#include "jobs/command_runner.hpp"
#include "project/release_record.hpp"
#include "stores/asc_auth.hpp"
#include "toolchain/tool_paths.hpp"

// GCC 12 takes the coroutine frames' own allocator for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bq::stores {
namespace {

// A 0700 folder for the key copy, removed with everything in it when this goes
// (also when the job's task is dropped while the uploader runs).
class PrivateKeyFolder {
 public:
  static Result<std::filesystem::path> create(PrivateKeyFolder& into) {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return fail(ec.message());
    std::string pattern = (temp / fmt::format("brightquay-keys-{}-XXXXXX", ::getpid())).string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards. path_
    // is set after that, and a failed create leaves nothing to remove.
    if (!::mkdtemp(pattern.data())) return fail(std::strerror(errno));
    into.path_ = pattern;
    return into.path_;
  }
  PrivateKeyFolder() = default;
  // A copy would delete the folder while the first owner still uses it.
  PrivateKeyFolder(const PrivateKeyFolder&) = delete;
  PrivateKeyFolder& operator=(const PrivateKeyFolder&) = delete;
  ~PrivateKeyFolder() { remove(); }
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    // Clearing the path makes a second call do nothing, so upload_ipa can remove the folder early
    // and the destructor can still run.
    path_.clear();
  }

 private:
  std::filesystem::path path_;
};

// A byte copy readable by the owner alone.
Result<void> copy_key(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto bytes = core::read_file(from);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  std::string_view rest = *bytes;
  // write may take fewer bytes than asked: if 100 of 250 are accepted, rest shrinks to the other
  // 150 and the loop goes on.
  while (!rest.empty()) {
    auto written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close, which may change errno.
      std::string error = std::strerror(errno);
      ::close(fd);
      return fail(error);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace

ui::Task<void> upload_ipa(IpaUploadInput input) {
  auto credentials = read_asc_credentials(input.project_dir);
  if (!credentials) {
    input.state.set(jobs::MessageJobState::failed(std::move(credentials.error().message)));
    co_return;
  }
  auto read_versions = [ipa = input.ipa.path] { return builds::read_ipa_versions(ipa); };
  auto versions = co_await ui::run_blocking(std::move(read_versions));
  if (!versions || !*versions) {
    input.state.set(
        jobs::MessageJobState::failed("Could not read the version from the IPA's Info.plist"));
    co_return;
  }
  std::string version = (*versions)->first;
  std::uint32_t build = (*versions)->second;
  jobs::push_log_line(input.log,
                      fmt::format("📦 {} — version {} ({})",
                                  toolchain::artifact_file_name(input.ipa.path), version, build));

  PrivateKeyFolder folder;
  auto key_folder = PrivateKeyFolder::create(folder);
  if (!key_folder) {
    input.state.set(jobs::MessageJobState::failed(std::move(key_folder.error().message)));
    co_return;
  }
  // altool picks the key by file name, AuthKey_ plus the key id plus .p8, inside
  // API_PRIVATE_KEYS_DIR, so the copy needs this exact name whatever the original is called.
  auto key_file = *key_folder / ("AuthKey_" + credentials->key_id + ".p8");
  if (auto copied = copy_key(credentials->key_path, key_file); !copied) {
    input.state.set(jobs::MessageJobState::failed(
        "Cannot read .p8 key at " + credentials->key_path + ": " + copied.error().message));
    co_return;
  }

  jobs::push_log_line(input.log, "⬆  Uploading with xcrun altool (this can take a few minutes)…");
  platform::Command command{
      .program = "xcrun",
      .args = {"altool", "--upload-app", "--type", "ios", "--file", input.ipa.path.string(),
               "--apiKey", credentials->key_id, "--apiIssuer", credentials->issuer_id},
      .cwd = std::nullopt,
      .env_set = {{"API_PRIVATE_KEYS_DIR", key_folder->string()}},
      .env_remove = {},
      .clear_env = false,
      .input = std::nullopt,
      .time_limit = std::nullopt};
  auto ran = co_await jobs::run_logged_command(std::move(command), "altool", input.log);
  // Removed before the result is looked at, so the key copy is gone on both paths and not just
  // when the frame ends.
  folder.remove();
  if (!ran) {
    input.state.set(jobs::MessageJobState::failed(std::move(ran.error().message)));
    co_return;
  }
  bq::add_release_record(input.record, "ios", version, build, "Uploaded build");
  jobs::push_log_line(input.log,
                      "🎉 Uploaded. App Store Connect needs a few minutes to process it before it "
                      "can be submitted.");
  input.state.set(jobs::MessageJobState::done(fmt::format("Uploaded {} ({})", version, build)));
}

}  // namespace bq::stores
