/*
 * Starts a Build job if the project passes its checks. The lambda given to start_job reads
 * project, settings and folder once, then returns either the first failure as a message or a
 * running state with a filled snapshot for run_build. Checks go from general to specific: names
 * and IDs, version, iOS signing, then the Android upload key. The snapshot holds copies of the
 * project values, so edits made after the start don't alter the build's inputs.
 */
#include "steps/start_build.hpp"

#include "accounts/upload_key.hpp"
#include "builds/build_job.hpp"
#include "builds/verify.hpp"
#include "core/text.hpp"
#include "jobs/start_job.hpp"
#include "project/project_state.hpp"
#include "workspace/ws.hpp"

namespace bq::steps {

namespace {

// A field holding only spaces counts as missing.
bool is_set(const std::string& text) {
  return !core::trim(text).empty();
}

}  // namespace

void start_build(const workspace::Ws& ws, const std::string& script) {
  // The lambda captures ws and script by reference, so it has to run before start_build returns.
  jobs::start_job(
      ws, jobs::JobKind::Build,
      [&]() -> Result<jobs::JobStart<builds::BuildSnapshot>> {
        const auto folder = ws.dir.peek();
        const ProjectState project = ws.project.peek();
        const Settings settings = ws.settings.peek();
        // The trimmed text is what gets checked and also what goes into the snapshot: " 1.2.0 " is
        // built as "1.2.0".
        const std::string version(core::trim(project.version));
        const auto alias = builds::effective_key_alias(project);

        // Either bundle ID is enough to pass, so a project for one store need not fill in the
        // other.
        if (!is_set(project.app_name) || !is_set(project.project_slug) ||
            (!is_set(project.ios_bundle_id) && !is_set(project.android_bundle_id)))
          return fail(
              "App Name, Project Slug, and at least one Bundle ID are required. Fill them in the "
              "App step.");
        if (!is_valid_version(version))
          return fail("Set a valid version (e.g. 1.2.0) in the Version step.");
        if (script.find("ios") != std::string::npos &&
            (!is_set(settings.apple_identity) || !is_set(project.provisioning_profile)))
          return fail(
              "Apple Identity and Provisioning Profile are required for iOS. Set them in the "
              "Accounts step.");
        // Only this exact script name triggers the key check; the first row that isn't ok refuses
        // the build.
        if (script == "build_android_release.sh") {
          auto key =
              accounts::resolve_upload_key_config(folder, settings.android_keystore_path, alias);
          for (const auto& row : accounts::upload_key_status_rows(key))
            if (!row.ok)
              return fail(
                  "The Android upload key isn't set up. Choose or create it in the Accounts step, "
                  "under Android upload key.");
        }

        builds::BuildSnapshot snapshot;
        snapshot.project_folder = folder;
        snapshot.logo_path = project.logo_path;
        snapshot.app_name = project.app_name;
        snapshot.project_slug = project.project_slug;
        snapshot.ios_bundle_id = project.ios_bundle_id;
        snapshot.android_package = project.android_bundle_id;
        snapshot.apple_identity = settings.apple_identity;
        snapshot.provisioning_profile = project.provisioning_profile;
        snapshot.version = version;
        snapshot.ios_build_number = project.ios_build_number;
        snapshot.android_version_code = project.android_version_code;
        snapshot.script = script;
        snapshot.settings_keystore_path = settings.android_keystore_path;
        snapshot.key_alias = alias;
        snapshot.log = ws.build_log;
        snapshot.state = ws.build_job;
        // Pairs the project signal with the folder read at the start, so the record keeps naming
        // that folder if ws.dir changes later.
        snapshot.record = ProjectRecord{ws.project, folder, ws.save_error};
        snapshot.recheck = ws.recheck;
        // Set only after every check has passed, so a refused start leaves the previous script
        // name in place.
        ws.build_script.set(script);
        return jobs::JobStart<builds::BuildSnapshot>{jobs::BuildJobState::running(script),
                                                     std::move(snapshot)};
      },
      builds::run_build);
}

}  // namespace bq::steps
