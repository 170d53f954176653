/*
 * Builds the screen of one open project and owns the state that its steps share. The first render
 * opens the record into a signal; each render then fills a `Ws` with handles to signals and memos
 * and provides it as context, which is how the step buttons and pages reach the same cells. Checks
 * of files, keys and git are memos that read the recheck counter besides their own inputs, so
 * raising it runs them again. The context is provided once the `Ws` is filled, and then the
 * helpers turn that state into elements.
 */
#include "view/project_view.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "accounts/credential_rows.hpp"
#include "accounts/git_backup.hpp"
#include "accounts/key_backup.hpp"
#include "accounts/tracked_secrets.hpp"
#include "accounts/upload_key.hpp"
#include "core/text.hpp"
#include "doctor/package_names.hpp"
#include "doctor/profiles.hpp"
#include "jobs/job_drawer.hpp"
#include "project/project_file.hpp"
#include "settings/settings_popup.hpp"
#include "steps/accounts_step.hpp"
#include "steps/app_step.hpp"
#include "steps/build_step.hpp"
#include "steps/icons.hpp"
#include "steps/languages_step.hpp"
#include "steps/metadata_step.hpp"
#include "steps/screenshots_step.hpp"
#include "steps/submit_step.hpp"
#include "steps/version_step.hpp"
#include "view/step_link.hpp"
#include "workspace/bundle_verification.hpp"
#include "workspace/project_scan.hpp"
#include "workspace/test_seams.hpp"
#include "workspace/ws.hpp"

namespace bq::view {

namespace h = ui::html;

namespace {

// For display only: a path's native bytes need not be UTF-8, and a lossy conversion cannot be
// turned back into the path. File work keeps using the path itself.
std::string path_text(const std::filesystem::path& path) {
  return core::lossy_utf8(path.native());
}

// A blank app name falls back to the folder's name. For "/work/shop/" filename() is empty, so
// parent_path() gives "/work/shop" and the label becomes "shop".
std::string project_name(const ProjectState& record, const std::filesystem::path& dir) {
  auto name = core::trim(record.app_name);
  if (!name.empty()) return std::string(name);
  auto folder = dir;
  if (!folder.has_filename()) folder = folder.parent_path();  // a trailing "/"
  return path_text(folder.filename());
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a step is added.
ui::Element step_page(WorkflowStep step) {
  switch (step) {
    case WorkflowStep::AppIdentity:
      return ui::component(steps::AppStep);
    case WorkflowStep::Accounts:
      return ui::component(steps::AccountsStep);
    case WorkflowStep::Version:
      return ui::component(steps::VersionStep);
    case WorkflowStep::Build:
      return ui::component(steps::BuildStep);
    case WorkflowStep::Languages:
      return ui::component(steps::LanguagesStep);
    case WorkflowStep::Screenshots:
      return ui::component(steps::ScreenshotsStep);
    case WorkflowStep::Metadata:
      return ui::component(steps::MetadataStep);
    case WorkflowStep::Submit:
      return ui::component(steps::SubmitStep);
  }
  // Reached only by a value outside the cases above; the page area then stays empty.
  return {};
}

// Shown while the last save of the project file failed, until one succeeds. The
// project model knows the last outcome of every save, also of those made outside
// update_project; reading the signal makes the view follow them.
ui::Element save_warning(const workspace::Ws& ws) {
  ws.save_error.get();
  auto problem = last_project_save_error(ws.dir.peek());
  return ui::when(problem.has_value(), [&] {
    return h::div(
        h::cls("card error-card save-warning"), h::attr("role", "alert"),
        h::p(steps::warning_icon(), h::span(fmt::format("Changes are not saved. {}", *problem))));
  });
}

// Shown while the project is open after its open put back a record that an
// interrupted save had cut short.
ui::Element restore_notice(const workspace::Ws& ws) {
  // The note is not a signal itself. Reading save_error subscribes the view, so the note is looked
  // up again whenever a save changes that signal.
  ws.save_error.get();
  auto note = project_restore_note(ws.dir.peek());
  return ui::when(note.has_value(), [&] {
    return h::div(h::cls("card notice-card restore-notice"), h::attr("role", "status"),
                  h::p(steps::warning_icon(), h::span(*note)));
  });
}

// Holds the way back, the step list and the settings button. The settings handler peeks at the
// signal at click time rather than using a value from the render, so a second click closes the
// popup again.
ui::Element side_navigation(const workspace::Ws& ws, const ProjectViewProps& props,
                            const ProjectState& record, const std::vector<WorkflowStep>& listed,
                            WorkflowStep displayed, ui::Signal<bool> show_settings) {
  auto dir = ws.dir.get();
  auto path = path_text(dir);
  // The click handler outlives this call, so it holds its own copy of the callback instead of a
  // reference into props.
  auto on_back = props.on_back;
  // The U+200E before the path is an invisible left-to-right mark; it keeps the leading slash in
  // its place even within right-to-left layout. The title attribute carries the path without it.
  return h::nav(
      h::cls("ws-side"), h::aria_label("Project steps"),
      h::div(h::cls("ws-side-head"),
             h::button(h::cls("btn btn-icon btn-back"), h::title("Back to projects"),
                       h::aria_label("Back to projects"), h::on_click([on_back] {
                         // The callback may be unset, and calling an empty std::function throws.
                         if (on_back) on_back();
                       }),
                       steps::chevron_left_icon()),
             h::div(h::cls("ws-proj"), h::p(h::cls("ws-proj-name"), project_name(record, dir)),
                    h::p(h::cls("ws-proj-path"), h::title(path), "\u200E" + path))),
      h::div(h::cls("ws-nav"), step_nav_items(listed, displayed)),
      h::div(h::cls("ws-side-foot"),
             h::button(h::cls("btn ws-settings-btn"),
                       h::on_click([show_settings] { show_settings.set(!show_settings.peek()); }),
                       steps::gear_icon(), "Settings")));
}

// Expects position to be an index into listed. The first step gets no back button and the last no
// continue button: with 8 steps and position 7, 7 + 1 < 8 is false. Written this way the bound
// also holds for an empty list, where size() - 1 would wrap around.
ui::Element step_navigation(const workspace::Ws& ws, const std::vector<WorkflowStep>& listed,
                            std::size_t position) {
  std::optional<WorkflowStep> previous, next;
  if (position > 0) previous = listed[position - 1];
  if (position + 1 < listed.size()) next = listed[position + 1];
  return h::div(
      h::cls("step-nav"),
      ui::when(previous.has_value(),
               [&] {
                 // Copied because the handler runs long after the local optional is gone.
                 auto to = *previous;
                 return h::button(
                     h::cls("btn"), h::on_click([ws, to] { workspace::go_to_step(ws, to); }),
                     steps::chevron_left_icon(), std::string(workspace::step_texts(to).short_name));
               }),
      ui::when(next.has_value(), [&] {
        auto to = *next;
        return h::button(h::cls("btn btn-primary step-nav-next"),
                         h::on_click([ws, to] { workspace::go_to_step(ws, to); }),
                         fmt::format("Continue to {}", workspace::step_texts(to).short_name),
                         steps::chevron_right_icon());
      }));
}

}  // namespace

// The hooks keep their cells by call order, so none of them may move into a branch or behind an
// early return.
ui::Element ProjectView(ui::Cx& cx, const ProjectViewProps& props) {
  workspace::Ws ws;
  ws.settings = ui::use_context<ui::Signal<Settings>>(cx);
  ws.dir = ui::use_signal(cx, [&] { return props.dir; });
  // Starts false on each render and is set only by the initialiser below, which runs when the cell
  // is created. The save further down therefore happens for the render that opened the project and
  // not again.
  bool open_needs_save = false;
  ws.project = ui::use_signal(cx, [&] {
    // The settings are peeked because they only fill gaps at opening; later changes reach the
    // memos that read them.
    auto opened = open_project(props.dir, ws.settings.peek());
    open_needs_save = opened.needs_save;
    return std::move(opened.state);
  });
  // The number itself means nothing; a change of it makes the memos that read it run again.
  ws.recheck = ui::use_signal(cx, std::uint32_t{0});

  // The memos capture by value. With these local handles they copy just the cells they use, not
  // the half-filled `Ws`.
  auto dir = ws.dir;
  auto project = ws.project;
  auto settings = ws.settings;
  auto recheck = ws.recheck;
  ws.credentials = ui::use_memo(cx, [=] {
    recheck.get();
    return accounts::credential_status_rows(dir.get());
  });
  ws.newest_bundles = ui::use_memo(cx, [=] {
    recheck.get();
    return builds::find_newest_bundles(dir.get());
  });
  // Narrows the settings and the record to the two values that the upload key depends on. An edit
  // of another field recomputes this cheap pair, and the key need not be resolved again while the
  // pair compares equal.
  auto upload_key_inputs = ui::use_memo(cx, [=] {
    return std::pair{settings.get().android_keystore_path,
                     builds::effective_key_alias(project.get())};
  });
  ws.upload_key = ui::use_memo(cx, [=] {
    recheck.get();
    const auto& [keystore_path, alias] = upload_key_inputs.get();
    return accounts::resolve_upload_key_config(dir.get(), keystore_path, alias);
  });
  // Narrowed for the same reason: the folder scan below depends on the trimmed package name, not
  // on the whole record.
  auto android_package =
      ui::use_memo(cx, [=] { return std::string(core::trim(project.get().android_bundle_id)); });
  ws.package_places = ui::use_memo(cx, [=] {
    recheck.get();
    const auto& package = android_package.get();
    // Without a package name there is nothing to look for, so neither the scan nor its counter
    // runs.
    if (package.empty()) return std::vector<doctor::PackagePlace>{};
    ++workspace::check_counters().package_scans;
    return doctor::scan_package_names(dir.get(), package);
  });
  ws.git_backup = ui::use_memo(cx, [=] {
    recheck.get();
    ++workspace::check_counters().git_runs;
    return accounts::probe_git_backup(dir.get());
  });
  ws.tracked_secrets = ui::use_memo(cx, [=] {
    recheck.get();
    ++workspace::check_counters().git_runs;
    return accounts::list_tracked_secret_files(dir.get());
  });
  ws.key_backup = ui::use_memo(cx, [=] {
    recheck.get();
    return accounts::backup_state(settings.get());
  });
  // Reads the record directly, so any edit of it parses the profile again. A blank path gives no
  // profile.
  ws.profile_info = ui::use_memo(cx, [=]() -> std::optional<doctor::ProvisioningProfile> {
    recheck.get();
    auto path = core::trim(project.get().provisioning_profile);
    if (path.empty()) return std::nullopt;
    return doctor::read_provisioning_profile(std::string(path));
  });

  // Chosen from the opened record, so this must come after ws.project is created.
  ws.language = ui::use_signal(cx, [&] { return workspace::initial_language(project.peek()); });
  auto show_settings = ui::use_signal(cx, false);
  // Stops the page behind the popup from scrolling while the popup is open. The effect reads the
  // signal, so it follows every way of opening or closing.
  ui::use_effect(cx, [show_settings] {
    ui::eval_script(show_settings.get() ? "document.body.style.overflow = 'hidden';"
                                        : "document.body.style.overflow = '';");
  });
  // A starting value only; open_first_unfinished_step below may move it during the first render.
  ws.step = ui::use_signal(cx, WorkflowStep::AppIdentity);
  ws.asc_test = ui::use_signal(cx, jobs::MessageJobState{});
  ws.play_test = ui::use_signal(cx, jobs::MessageJobState{});
  ws.apple_status_a = ui::use_signal(cx, jobs::MessageJobState{});
  ws.apple_status_b = ui::use_signal(cx, jobs::MessageJobState{});
  ws.android_bundle_checks = ui::use_signal(cx, std::vector<CheckRow>{});
  ws.ios_bundle_checks = ui::use_signal(cx, std::vector<CheckRow>{});
  ws.save_error = ui::use_signal(cx, std::optional<std::string>{});
  // What the open repaired or filled is saved as edits are, off this thread:
  // the project shows at once, and a failure reaches the lasting warning.
  if (open_needs_save) save_project_later(workspace::project_record(ws));
  // Assigns just the JobBoard base of `Ws`; the fields set above keep their values.
  static_cast<jobs::JobBoard&>(ws) = jobs::use_job_board(cx);
  ws.doctor = doctor::use_doctor_state(cx);

  provide_context(cx, ws);
  // The probe is optional, and it gets the filled `Ws` once, on the first render.
  auto probe = ui::try_use_context<workspace::WsProbe>(cx);
  if (cx.first_render() && probe && probe->seen) probe->seen(ws);
  doctor::restore_chosen_java(cx, ws.settings);
  workspace::watch_newest_bundles(cx, ws);
  // Limited to the first render so that a step becoming finished later does not pull the user to
  // another page. It precedes the read of ws.step below.
  if (cx.first_render()) workspace::open_first_unfinished_step(ws);

  const auto& record = project.get();
  auto listed = workspace::visible_steps(record.platform_type == PlatformType::Desktop);
  auto current = ws.step.get();
  // A change of platform can drop the current step from the list. The first step is then shown in
  // its place, while ws.step keeps its value.
  auto displayed =
      std::ranges::find(listed, current) != listed.end() ? current : WorkflowStep::AppIdentity;
  // Relies on AppIdentity being in the list, since it is the fallback. The index is zero-based:
  // position 2 of 8 reads "Step 3 of 8" in the header.
  auto position = static_cast<std::size_t>(std::ranges::find(listed, displayed) - listed.begin());
  const auto& texts = workspace::step_texts(displayed);

  return h::div(h::cls("ws"), side_navigation(ws, props, record, listed, displayed, show_settings),
                ui::when(show_settings.get(),
                         [&] {
                           return ui::component(bq::SettingsPopup,
                                                bq::SettingsPopupProps{.on_close = [show_settings] {
                                                  show_settings.set(false);
                                                }});
                         }),
                h::main_(h::cls("ws-main"),
                         h::div(h::cls("ws-content"), save_warning(ws), restore_notice(ws),
                                h::header(h::cls("step-head"),
                                          h::p(h::cls("step-eyebrow"),
                                               fmt::format("Step {} of {} · {}", position + 1,
                                                           listed.size(), texts.group)),
                                          h::h1(std::string(texts.title)),
                                          h::p(h::cls("step-blurb"), std::string(texts.blurb))),
                                step_page(displayed), step_navigation(ws, listed, position)),
                         ui::component(jobs::job_drawer)));
}

}  // namespace bq::view
