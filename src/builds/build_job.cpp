/*
 * Runs one build from a snapshot of the project and reports through the snapshot's log and state.
 * run_build goes through three stages in order: prepare the logo and scripts, assemble the child
 * environment, then build natively or run a script with bash. The environment is an ordered list
 * in which a later pair wins, so the order in which the helpers append to it decides which values
 * the build sees. File and lookup work in the first two stages mostly goes to the blocking pool,
 * with captured copies of the values it needs. Failures in optional steps are logged or passed
 * over, while refusals and build errors end in a failed state.
 */
#include "builds/build_job.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "accounts/upload_key.hpp"
#include "builds/build_java.hpp"
#include "builds/build_scripts.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "images/image_ops.hpp"
#include "jobs/command_runner.hpp"
#include "platform/known_folders.hpp"
#include "toolchain/tool_paths.hpp"

namespace bq::builds {

namespace fs = std::filesystem;

namespace {

// An unset variable and one that is not valid UTF-8 both give nothing; a variable set to nothing
// gives an empty string.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

void push(const jobs::JobLog& log, std::string line) {
  jobs::push_log_line(log, std::move(line));
}

// Ends the job as failed without touching the recheck counter, unlike a build that ran and failed.
void refuse(const BuildSnapshot& s, std::string message) {
  s.state.set(jobs::BuildJobState::failed(std::move(message)));
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// Scans to the end instead of stopping at the first match, so the answer is the value the child
// would see: with A=1 followed by A=2 it is 2.
std::optional<std::string> last_pair(const EnvOverrides& overrides, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [key, v] : overrides)
    if (key == name) value = v;
  return value;
}

}  // namespace

Result<void> reencode_logo(const fs::path& source, const fs::path& target) {
  // Larger images than 100 megapixels are refused before their pixels are read.
  auto image = images::decode_image_file(source);
  if (!image) return std::unexpected(std::move(image.error()));
  // The alpha channel is dropped, not blended over a background.
  images::RgbImage rgb{image->width, image->height, {}};
  // The cast comes first so that the whole product is computed in size_t and not in the narrower
  // type of the dimensions.
  rgb.pixels.resize(static_cast<std::size_t>(image->width) * image->height * 3);
  // Source pixels take four bytes and target pixels three. A 2x1 image has 6 target bytes: the
  // loop runs with from at 0 and 4 and to at 0 and 3, then stops.
  for (std::size_t from = 0, to = 0; to < rgb.pixels.size(); from += 4, to += 3) {
    rgb.pixels[to] = image->pixels[from];
    rgb.pixels[to + 1] = image->pixels[from + 1];
    rgb.pixels[to + 2] = image->pixels[from + 2];
  }
  image->pixels = {};
  auto bytes = images::encode_png(rgb, images::PngEffort::store);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return core::write_file_atomically(target, *bytes);
}

// The project's own env pairs go in first, and the upload key fills only the names they lack. A
// name present with an empty value still counts as set. With alias "a" in the env and "b" in the
// key, only "a" is listed.
EnvOverrides build_env_overrides(const EnvMap& env, const UploadKeyPairs& key) {
  EnvOverrides overrides(env.begin(), env.end());
  if (!env.contains("ANDROID_KEYSTORE_PATH") && key.keystore_path)
    overrides.emplace_back("ANDROID_KEYSTORE_PATH", *key.keystore_path);
  // Unlike the path and the password, the alias is not optional, so it is added even when empty.
  if (!env.contains("ANDROID_KEY_ALIAS")) overrides.emplace_back("ANDROID_KEY_ALIAS", key.alias);
  if (!env.contains("ANDROID_KEYSTORE_PASSWORD") && key.password)
    overrides.emplace_back("ANDROID_KEYSTORE_PASSWORD", *key.password);
  return overrides;
}

// Call this after build_env_overrides: the pairs are appended, and being later they win over a
// JAVA_HOME or PATH from the project's env. That PATH, or else the process's own, is kept behind
// the Java folder: /opt/jdk with /usr/bin gives /opt/jdk/bin:/usr/bin. With an empty PATH no colon
// is written, since an empty entry would mean the current folder.
void add_java_pairs(EnvOverrides& overrides, const EnvMap& env, const fs::path& java_home) {
  overrides.emplace_back("JAVA_HOME", core::lossy_utf8(java_home.string()));
  std::string current;
  if (auto found = env.find("PATH"); found != env.end())
    current = found->second;
  else
    current = process_env("PATH").value_or("");
  auto bin = core::lossy_utf8((java_home / "bin").string());
  // A PATH entry cannot hold ":", so every current entry joins back unchanged.
  overrides.emplace_back("PATH", current.empty() ? bin : bin + ":" + current);
}

namespace {

// Steps 1 to 3: the logo, the scripts, the own-script notice. A refusal (a value
// no script can carry) comes back as the error.
ui::Task<Result<std::vector<std::string>>> prepare_project(const BuildSnapshot& s) {
  // The logo is optional to the build: whatever goes wrong here is logged and the scripts are
  // still written.
  if (s.logo_path) {
    auto encode = [source = platform::expand_home(*s.logo_path),
                   target = s.project_folder / "assets" / "icon.png"] {
      return reencode_logo(source, target);
    };
    auto encoded = co_await ui::run_blocking(encode);
    // A task that broke down is told apart from an encoding error only by how its message begins,
    // so this prefix must match the text run_blocking produces. The script step below relies on
    // the same prefix.
    if (encoded)
      push(s.log, "🖼️  Logo saved as true PNG to assets/icon.png");
    else if (encoded.error().message.starts_with("the blocking work ended abnormally"))
      push(s.log, fmt::format("⚠️  Logo task failed: {}", encoded.error().message));
    else
      push(s.log, fmt::format("⚠️  Could not encode logo as PNG: {}", encoded.error().message));
  }

  BuildScriptValues values;
  values.project_folder = s.project_folder;
  values.app_name = s.app_name;
  values.slug = s.project_slug;
  values.ios_bundle_id = s.ios_bundle_id;
  values.android_package = s.android_package;
  values.apple_identity = s.apple_identity;
  values.provisioning_profile = s.provisioning_profile;
  values.version = s.version;
  values.ios_build_number = s.ios_build_number;
  values.android_version_code = s.android_version_code;
  auto write = [values] { return write_build_scripts(values); };
  auto written = co_await ui::run_blocking(write);
  std::vector<std::string> names;
  if (!written) {
    // A value that no script can carry is refused; a failed task writes nothing.
    if (!written.error().message.starts_with("the blocking work ended abnormally"))
      co_return std::unexpected(written.error());
  } else {
    names = std::move(*written);
  }
  for (const auto& name : names) push(s.log, fmt::format("📝 Created {}", name));

  std::error_code ec;
  // A name in the written list was produced by this run, so the notice is left for a script that
  // was kept and is the user's.
  if (!contains(names, s.script) && is_users_build_script(s.project_folder / s.script))
    push(s.log, fmt::format(
                    "📌 Using your own {} as it is — Brightquay only rewrites scripts it wrote. Its "
                    "version and build number come from the script, not the Version step.",
                    s.script));
  co_return names;
}

// Steps 4 to 7: the environment of the build's children.
ui::Task<EnvOverrides> assemble_environment(const BuildSnapshot& s) {
  auto env = load_project_env(s.project_folder);
  auto resolve = [folder = s.project_folder, path = s.settings_keystore_path, alias = s.key_alias] {
    return accounts::resolve_upload_key_config(folder, path, alias);
  };
  auto key = co_await ui::run_blocking(resolve);
  UploadKeyPairs pairs;
  // If the key cannot be resolved the build still goes on, with the snapshot's alias and no
  // keystore path or password beyond those in the project's env.
  if (key) {
    if (key->keystore) pairs.keystore_path = core::lossy_utf8(key->keystore->string());
    pairs.alias = key->alias;
    pairs.password = key->password;
  } else {
    pairs.alias = s.key_alias;
  }
  auto overrides = build_env_overrides(env, pairs);

  // Scripts with "ios" in their name need no Java, so the lookup and its log lines are skipped.
  if (s.script.find("ios") != std::string::npos) co_return overrides;

  auto choose = [folder = s.project_folder] { return java_for_build(folder); };
  auto answer = co_await ui::run_blocking(choose);
  // Without an answer or a Java, no pair is added and JAVA_HOME and PATH stay as the project's env
  // or the parent process has them.
  if (answer) {
    for (const auto& warning : answer->warnings) push(s.log, fmt::format("⚠️  {}", warning));
    if (answer->java) {
      const auto& java = *answer->java;
      push(s.log, fmt::format("☕ Java {} ({}) · {}", java.version, java.source,
                              core::lossy_utf8(java.home.string())));
      add_java_pairs(overrides, env, java.home);
    }
  }
  co_return overrides;
}

// Steps 9 and 10: the build itself; the error is the failure message.
ui::Task<Result<void>> build_with(const BuildSnapshot& s, const std::vector<std::string>& written,
                                  const EnvOverrides& overrides, bool& refused) {
  const auto script_path = s.project_folder / s.script;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as an existing script.
  const bool exists = fs::exists(fs::symlink_status(script_path, ec));
  // A marked script is the program's even when this build did not write it.
  const bool own_script =
      exists && !contains(written, s.script) && is_users_build_script(script_path);
  const bool android = s.script == "build_apk.sh" || s.script == "build_android_release.sh";

  // The native build also covers an Android script that is missing, since own_script is then
  // false. A user's own build_apk.sh goes on to bash instead.
  if (android && !own_script) {
    AndroidBuildRequest request;
    request.project_folder = s.project_folder;
    request.app_name = s.app_name;
    request.project_slug = s.project_slug;
    request.package = s.android_package;
    request.version_name = s.version;
    request.version_code = s.android_version_code;
    request.kind =
        s.script == "build_apk.sh" ? AndroidBuildKind::DebugApk : AndroidBuildKind::ReleaseAab;
    request.env_overrides = overrides;
    // Alias and keystore are read back from the finished overrides, so values from the project's
    // env take precedence here just as they do for child processes.
    request.key_alias = last_pair(overrides, "ANDROID_KEY_ALIAS").value_or("");
    if (auto keystore = last_pair(overrides, "ANDROID_KEYSTORE_PATH"))
      request.keystore_path = platform::expand_home(*keystore);
    auto built = co_await build_android(std::move(request), s.log);
    if (!built) co_return std::unexpected(built.error());
    co_return Result<void>{};
  }

  // Set ahead of the checks so that each early return below counts as a refusal; it is cleared
  // once bash is found, and later errors are build failures.
  refused = true;
  if (!exists) co_return fail(fmt::format("{} not found in project directory", s.script));
  if (s.script.find("ios") != std::string::npos)
    co_return fail("iOS builds need a Mac with Xcode.");
  auto bash = toolchain::find_git_bash();
  if (!bash)
    co_return fail(fmt::format(
        "{} is a bash script and this computer has no bash. Install bash, or delete the script to "
        "let Brightquay build Android itself.",
        s.script));
  refused = false;

  push(s.log, fmt::format("▶ Running {}…", s.script));
  platform::Command command;
  command.program = bash->string();
  command.args = {script_path.string()};
  command.cwd = s.project_folder;
  // CI goes in before the overrides, so a project that sets CI itself keeps its value.
  command.env_set.emplace_back("CI", "1");
  for (const auto& pair : overrides) command.env_set.push_back(pair);
  auto ran = co_await jobs::run_logged_command(std::move(command), s.script, s.log);
  co_return ran;
}

}  // namespace

// The snapshot is taken by value so that it lives in this coroutine's frame; the stages hold
// references to it across their suspensions.
ui::Task<void> run_build(BuildSnapshot s) {
  auto written = co_await prepare_project(s);
  if (!written) {
    refuse(s, written.error().message);
    co_return;
  }
  auto overrides = co_await assemble_environment(s);
  bool refused = false;
  auto built = co_await build_with(s, *written, overrides, refused);
  // A refusal here can follow a saved logo and freshly written scripts; those stay in place.
  if (!built && refused) {
    refuse(s, built.error().message);
    co_return;
  }
  if (built) {
    s.state.set(jobs::BuildJobState::done(s.script));
    // The version code is raised only after a successful release build, so a failed attempt or a
    // debug APK does not use up a number. A user's own script of that name counts too.
    if (s.record.state.peek().auto_increment_build && s.script == "build_android_release.sh")
      update_project(s.record, change::RaiseAndroidVersionCode{});
  } else {
    s.state.set(jobs::BuildJobState::failed(built.error().message));
  }
  // Reached after success and after a failed build alike, but not after a refusal.
  s.recheck.set(s.recheck.peek() + 1);
}

}  // namespace bq::builds
