/*
 * Turns an unsigned APK into one signed with the Android debug key, by running the SDK's and the
 * JDK's own tools in turn. The coroutine moves the blocking work off its caller and reduces the
 * outcome to a log line and a bool; the blocking part finds the build tools, makes sure of a
 * keystore, aligns into a temporary file next to the source, and signs that into the target. The
 * first step that fails ends the chain with its reason.
 */
#include "builds/debug_signing.hpp"

#include <fmt/format.h>

#include <system_error>

#include "doctor/jdk_tool.hpp"
#include "doctor/report_command.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "toolchain/tool_paths.hpp"

namespace bq::builds {

namespace fs = std::filesystem;

namespace {

// The Android SDK's published debug-keystore password (store and key alike).
constexpr const char* debug_password = "android";

bool runs_cleanly(platform::Command command) {
  command.time_limit = doctor::report_time_limit;
  auto output = platform::run_capture(command);
  return output && output->success();
}

// Tells the failures apart for the log. The time-out is asked about before the exit code, so a
// tool that took too long is reported as slow and not as one that failed by itself.
Result<void> run_tool(platform::Command command, const char* name) {
  command.time_limit = doctor::report_time_limit;
  auto output = platform::run_capture(command);
  if (!output) return fail(fmt::format("{} did not start: {}", name, output.error().message));
  if (output->exit.timed_out)
    return fail(fmt::format(
        "{} did not answer within {} s", name,
        std::chrono::duration_cast<std::chrono::seconds>(doctor::report_time_limit).count()));
  if (!output->success()) {
    // A process can end without an exit code, for example when a signal stops it.
    if (output->exit.code)
      return fail(fmt::format("{} exited with code {}", name, *output->exit.code));
    return fail(fmt::format("{} did not finish", name));
  }
  return {};
}

}  // namespace

fs::path debug_keystore_path() {
  auto home = platform::home_folder();
  return home ? *home / ".android" / "debug.keystore" : fs::path(".android/debug.keystore");
}

bool ensure_debug_keystore(const fs::path& keystore) {
  std::error_code ec;
  if (fs::is_regular_file(keystore, ec)) return true;
  // An error here is not reported on its own: keytool then has nowhere to write, and the check at
  // the end gives false.
  if (keystore.has_parent_path()) fs::create_directories(keystore.parent_path(), ec);
  platform::Command keytool;
  keytool.program = doctor::jdk_tool_path("keytool");
  keytool.args = {"-genkeypair",
                  "-keystore",
                  keystore.string(),
                  "-storepass",
                  debug_password,
                  "-alias",
                  "androiddebugkey",
                  "-keypass",
                  debug_password,
                  "-keyalg",
                  "RSA",
                  "-keysize",
                  "2048",
                  "-validity",
                  "10000",
                  "-dname",
                  "CN=Android Debug,O=Android,C=US"};
  // A clean exit alone is not enough; the file must also be there, since apksigner opens it next.
  return runs_cleanly(keytool) && fs::is_regular_file(keystore, ec);
}

Result<void> align_and_sign_with_debug_key(const fs::path& source_apk, const fs::path& sdk_folder,
                                           const fs::path& target) {
  auto build_tools = toolchain::newest_version_dir(sdk_folder / "build-tools");
  if (!build_tools)
    return fail(fmt::format("no build tools in {}", (sdk_folder / "build-tools").string()));
  auto keystore = debug_keystore_path();
  if (!ensure_debug_keystore(keystore))
    return fail(fmt::format("no debug keystore at {}, and keytool could not create one",
                            keystore.string()));

  auto aligned = source_apk.parent_path() / "app-aligned.apk";
  std::error_code ec;
  // zipalign refuses to overwrite an existing output unless told to, so a leftover from an earlier
  // run would make it fail.
  fs::remove(aligned, ec);

  platform::Command zipalign;
  zipalign.program = (*build_tools / "zipalign").string();
  zipalign.args = {"-p", "4", source_apk.string(), aligned.string()};
  // Aligning has to come before signing: newer APK signatures cover the whole file, and moving its
  // bytes afterwards would break them.
  if (auto ran = run_tool(zipalign, "zipalign"); !ran) return ran;

  const auto pass = fmt::format("pass:{}", debug_password);
  platform::Command apksigner;
  apksigner.program = (*build_tools / "apksigner").string();
  apksigner.args = {"sign",       "--ks", keystore.string(), "--ks-pass",     pass,
                    "--key-pass", pass,   "--out",           target.string(), aligned.string()};
  auto signed_ok = run_tool(apksigner, "apksigner");
  // The aligned copy goes whether or not signing worked; signed_ok already holds the result.
  fs::remove(aligned, ec);
  return signed_ok;
}

ui::Task<bool> sign_apk_with_debug_key(fs::path source_apk, fs::path sdk_folder, fs::path target,
                                       jobs::JobLog log) {
  // The paths are captured by value, so the work on the other thread holds copies of its own.
  auto work = [source_apk, sdk_folder, target] {
    return align_and_sign_with_debug_key(source_apk, sdk_folder, target);
  };
  auto signed_ok = co_await ui::run_blocking(work);
  // A failure is not passed on as an error: false tells the caller to go on with the unsigned APK.
  if (!signed_ok) {
    jobs::push_log_line(
        log, fmt::format("⚠️  Not signed with the debug key ({}) — copying the unsigned APK",
                         signed_ok.error().message));
    co_return false;
  }
  jobs::push_log_line(log, "✍️  Aligned and signed with the debug key");
  co_return true;
}

}  // namespace bq::builds
