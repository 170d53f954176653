#pragma once
// The body of the Build job: the icon and the build scripts prepared, the
// environment for child processes assembled, then the native Android build, the
// user's own script through bash, or the refusal of iOS.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "builds/android_build.hpp"
#include "core/error.hpp"
#include "jobs/job_board.hpp"
#include "project/env_files.hpp"
#include "project/update_project.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

namespace bq::builds {

struct BuildSnapshot {
  std::filesystem::path project_folder;
  std::optional<std::string> logo_path;
  std::string app_name;
  std::string project_slug;
  std::string ios_bundle_id;
  std::string android_package;
  std::string apple_identity;
  std::string provisioning_profile;
  std::string version;  // trimmed
  std::uint32_t ios_build_number = 0;
  std::uint32_t android_version_code = 0;
  std::string script;
  std::string settings_keystore_path;
  std::string key_alias;
  // Live handles.
  jobs::JobLog log;
  ui::Signal<jobs::BuildJobState> state;
  ProjectRecord record;
  ui::Signal<std::uint32_t> recheck;
};

ui::Task<void> run_build(BuildSnapshot snapshot);

// The logo as an 8-bit RGB PNG (alpha dropped) at `target`, replaced whole; the
// folder of `target` must exist.
Result<void> reencode_logo(const std::filesystem::path& source,
                           const std::filesystem::path& target);

// The pairs children of the build get after CI=1: the env files' entries, the
// upload key where the env files name none, then JAVA_HOME and PATH for the Java.
struct UploadKeyPairs {
  std::optional<std::string> keystore_path;
  std::string alias;
  std::optional<std::string> password;
};
EnvOverrides build_env_overrides(const EnvMap& env, const UploadKeyPairs& key);
// JAVA_HOME and PATH (the Java's bin folder first) for a Java home.
void add_java_pairs(EnvOverrides& overrides, const EnvMap& env,
                    const std::filesystem::path& java_home);

}  // namespace bq::builds
