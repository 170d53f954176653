/*
 * Lays out the Build page: environment cards, the build status, the Java fix and a card for each
 * targeted platform. A build button passes its script name to start_build, and progress comes back
 * through the build job signal, where the same script name tells which button shows the spinner.
 * BuildStep reads the signals and hands plain values to the platform cards, which turn them into
 * elements. The line and check helpers outside the anonymous namespace can be used by other pages
 * too.
 */
#include "steps/build_step.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "accounts/upload_key.hpp"
#include "core/text.hpp"
#include "steps/build_java_fix_card.hpp"
#include "steps/check_row_view.hpp"
#include "steps/doctor_card.hpp"
#include "steps/icons.hpp"
#include "steps/java_card.hpp"
#include "steps/release_stage.hpp"
#include "steps/start_build.hpp"
#include "toolchain/tool_paths.hpp"
#include "ui/script_reply.hpp"
#include "ui/stroke_icon.hpp"
#include "workspace/ws.hpp"

namespace bq::steps {

namespace h = ui::html;
using ui::stroke_icon;

namespace {

// These names do double duty: they are passed to start_build and compared with the running job's
// text, so a button must use the same constant for both.
constexpr const char* ios_script = "build_ios_distribution.sh";
constexpr const char* aab_script = "build_android_release.sh";
constexpr const char* apk_script = "build_apk.sh";

ui::Element package_icon() {
  return stroke_icon(
      {"M21 16V8a2 2 0 00-1-1.73l-7-4a2 2 0 00-2 0l-7 4A2 2 0 003 8v8a2 2 0 001 "
       "1.73l7 4a2 2 0 002 0l7-4A2 2 0 0021 16z",
       "M3.3 7l8.7 5 8.7-5", "M12 22V12"});
}

ui::Element download_icon() {
  return stroke_icon({"M21 15v4a2 2 0 01-2 2H5a2 2 0 01-2-2v-4", "M7 10l5 5 5-5", "M12 15V3"});
}

// A build button's icon and label, or a spinner while the Build job runs its script.
ui::Element build_button_content(const jobs::BuildJobState& job, const char* script,
                                 ui::Element icon, const char* label, const char* spinner_class,
                                 const char* running_text) {
  // The text is compared only while the job runs. While build_apk.sh runs, the APK button shows
  // the spinner and the AAB button keeps its label, though both are disabled.
  if (job.is_running() && job.text == script)
    return ui::fragment(h::span(h::cls(spinner_class)), ui::text(running_text));
  return ui::fragment(std::move(icon), ui::text(label));
}

// The log button opens the Build drawer and is left out while the log is empty, when there would
// be nothing to show.
ui::Element build_status_card(const workspace::Ws& ws, bool has_log) {
  return h::div(
      h::cls("card build-status-card"),
      h::div(h::cls("publish-status-row"),
             render_status_line(jobs::job_status(ws, jobs::JobKind::Build),
                                "Ready — build scripts are regenerated in the project folder "
                                "before each build.")),
      ui::when(has_log, [&] {
        return h::button(h::cls("btn btn-sm"),
                         h::on_click([ws] { jobs::open_job_drawer(ws, jobs::JobKind::Build); }),
                         "Show log");
      }));
}

ui::Element ios_card(const workspace::Ws& ws, const ProjectState& record,
                     const builds::NewestBundles& bundles, const std::vector<CheckRow>& checks,
                     const jobs::BuildJobState& job) {
  return h::div(
      h::cls("card platform-card"), h::h2(h::cls("build-ios-title"), phone_icon(), "iOS"),
      render_next_build_line(
          ws, fmt::format("Next: {} ({})", core::trim(record.version), record.ios_build_number)),
      render_artifact_line(bundles.ipa, "IPA"), render_build_checks(ws, checks),
      h::p(h::cls("settings-hint"),
           "iOS builds need a Mac with Xcode — Apple makes its build and signing tools only for "
           "macOS. Everything else for iOS (screenshots, store text, uploading the listing) works "
           "here."),
      // Off a Mac the button stays disabled, so its handler never fires here.
      h::button(h::cls("btn btn-build btn-build-ios"), h::disabled(true),
                h::on_click([ws] { steps::start_build(ws, ios_script); }),
                build_button_content(job, ios_script, phone_icon(), "Build iOS IPA", "spinner",
                                     " Building IPA…")));
}

ui::Element android_card(const workspace::Ws& ws, const ProjectState& record,
                         const builds::NewestBundles& bundles, const std::vector<CheckRow>& checks,
                         bool key_missing, const jobs::BuildJobState& job) {
  // A running build of whichever script disables both Android buttons, not only the one that was
  // clicked.
  const bool building = job.is_running();
  return h::div(
      h::cls("card platform-card"), h::h2(h::cls("build-android-title"), package_icon(), "Android"),
      render_next_build_line(ws, fmt::format("Next: {} ({})", core::trim(record.version),
                                             record.android_version_code)),
      render_artifact_line(bundles.aab, "AAB"), render_build_checks(ws, checks),
      ui::when(key_missing,
               [&] {
                 // This row names the Accounts step, which the ordinary check rows don't, so it
                 // can lead the user to where the key is set up.
                 return h::ul(
                     h::cls("check-list"),
                     render_check_row(ws, false, "Upload key",
                                      "Not set up yet — the AAB can't be signed without it",
                                      workspace::WorkflowStep::Accounts));
               }),
      h::button(h::cls("btn btn-build btn-build-android"), h::disabled(building),
                h::on_click([ws] { steps::start_build(ws, aab_script); }),
                build_button_content(job, aab_script, package_icon(), "Build AAB (Google Play)",
                                     "spinner", " Building AAB…")),
      render_artifact_line(bundles.apk, "APK"),
      h::button(h::cls("btn btn-build btn-build-android-secondary"), h::disabled(building),
                h::on_click([ws] { steps::start_build(ws, apk_script); }),
                build_button_content(job, apk_script, download_icon(), "Build APK (test device)",
                                     "spinner spinner-dark", " Building APK…")));
}

}  // namespace

// A missing bundle is a normal state and gets its own line. Otherwise the line describes the file
// by path, size and time, with the full path in the title.
ui::Element render_artifact_line(const std::optional<builds::BundleFile>& bundle,
                                 std::string_view kind) {
  if (!bundle)
    return h::p(h::cls("artifact-line artifact-none"), fmt::format("No {} built yet", kind));
  return h::p(h::cls("artifact-line"), h::title(core::lossy_utf8(bundle->path.string())),
              check_icon(),
              toolchain::describe_artifact(bundle->path, bundle->size, bundle->modified));
}

ui::Element render_next_build_line(const workspace::Ws& ws, std::string text) {
  return h::div(h::cls("next-build"), h::span(std::move(text)),
                h::button(h::cls("btn btn-sm"), h::on_click([ws] {
                            workspace::go_to_step(ws, workspace::WorkflowStep::Version);
                          }),
                          "Change"));
}

ui::Element bundle_check_items(const workspace::Ws& ws, const std::vector<CheckRow>& rows) {
  std::vector<ui::Element> items;
  // The index goes into the key because labels may repeat: two rows labelled Signer become
  // 0-Signer and 1-Signer. The rows come back as a bare fragment, so the caller must supply the
  // list around them.
  for (std::size_t i = 0; i < rows.size(); ++i)
    items.push_back(render_check_row(ws, rows[i].ok, rows[i].label, rows[i].detail)
                        .key(fmt::format("{}-{}", i, rows[i].label)));
  return ui::fragment(std::move(items));
}

ui::Element render_build_checks(const workspace::Ws& ws, const std::vector<CheckRow>& rows) {
  // No rows means there is no check to report, so nothing is shown; falling through would claim
  // that the build was checked.
  if (rows.empty()) return {};
  std::size_t problems = 0;
  for (const auto& row : rows)
    if (!row.ok) ++problems;
  // Open only when something failed. Three rows with one not ok give an open block titled 1
  // problem(s) in this build; with three ok rows it starts folded under the Checked title.
  return h::details(h::cls("build-checks"), h::flag("open", problems > 0),
                    h::summary(problems > 0 ? fmt::format("{} problem(s) in this build", problems)
                                            : std::string("Checked: signer, identifiers, version")),
                    h::ul(h::cls("check-list"), bundle_check_items(ws, rows)));
}

ui::Element BuildStep(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  // One failed row is enough to count the key as missing; an empty list of rows does not.
  auto key_missing = ui::use_memo(cx, [ws] {
    for (const auto& row : accounts::upload_key_status_rows(ws.upload_key.get()))
      if (!row.ok) return true;
    return false;
  });
  // Reduces the growing log to a yes or no, so further lines in a log that already has some don't
  // change the answer.
  auto has_log = ui::use_memo(cx, [ws] { return !ws.build_log.get().empty(); });

  const auto& record = ws.project.get();
  const auto bundles = ws.newest_bundles.get();
  const auto job = ws.build_job.get();
  const auto platform = record.platform_type;

  // The keys are fixed names, so the parts keep their identity when a platform card or the Java
  // fix comes or goes.
  return h::div(
      h::cls("build-step"), ui::component(DoctorCard).key("doctor"),
      ui::component(JavaCard).key("java"), build_status_card(ws, has_log.get()).key("status"),
      ui::component(BuildJavaFix, BuildJavaFixProps{steps::start_build}).key("java-fix"),
      h::div(h::cls("platform-cards"),
             ui::when(
                 targets_ios(platform),
                 [&] {
                   // The lambda captures locals by reference, so ui::when must call it before this
                   // render returns. The iOS checks are read only for a project that targets iOS.
                   return ios_card(ws, record, bundles, ws.ios_bundle_checks.get(), job).key("ios");
                 }),
             ui::when(targets_android(platform),
                      [&] {
                        return android_card(ws, record, bundles, ws.android_bundle_checks.get(),
                                            key_missing.get(), job)
                            .key("android");
                      }))
          .key("platforms"),
      // The Java card's "Copy command" waits for the page's answer here.
      ui::script_reply_sink().key("replies"));
}

}  // namespace bq::steps
