/*
 * Builds the root of the page: it owns the signals for the settings, the theme, the open project
 * and the banners, and starts the background tasks that fill some of them. A task or a click
 * handler sets a signal, App reads it with get while rendering, and the list of children is built
 * anew from the current values. Handlers use peek where they need a value without subscribing to
 * it. The main view depends on open_dir alone: the project view when it holds a path, the picker
 * when it does not.
 */
#include "shell/app.hpp"

#include <fmt/format.h>

#include "project/update_project.hpp"
#include "settings/settings.hpp"
#include "shell/background_tasks.hpp"
#include "shell/icons.hpp"
#include "shell/project_picker.hpp"
#include "shell/project_slot.hpp"
#include "shell/recent_projects.hpp"
#include "telemetry/event_queue.hpp"
#include "telemetry/notices.hpp"
#include "telemetry/telemetry_state.hpp"
#include "telemetry/update_check.hpp"
#include "ui/ui.hpp"

namespace bq::shell {
namespace {

namespace h = ui::html;
using telemetry::Notice;
using telemetry::UpdateInfo;

// Replaces the whole class attribute of the body, so dark is the absence of a class, and a class
// put on the body by other means would be lost at the next switch.
void apply_theme_class(bool light) {
  ui::eval_script(fmt::format("document.body.className = '{}';", light ? "light" : ""));
}

ui::Element moon_icon() {
  return stroke_icon({"M20.5 13.3A8.5 8.5 0 1110.7 3.5a6.6 6.6 0 009.8 9.8z"});
}

ui::Element sun_icon() {
  return stroke_icon({"M12 4V2", "M12 22v-2", "M4 12H2", "M22 12h-2", "M5.6 5.6L4.2 4.2",
                      "M19.8 19.8l-1.4-1.4", "M18.4 5.6l1.4-1.4", "M4.2 19.8l1.4-1.4",
                      "M12 7.5a4.5 4.5 0 100 9 4.5 4.5 0 000-9z"});
}

ui::Element update_banner(const UpdateInfo& info, ui::Signal<bool> update_dismissed) {
  // Copied for the click handler, which runs after this render, when the value that info refers to
  // may be gone.
  std::string version = info.version;
  auto record_update_click = [version] {
    telemetry::record_event(telemetry::TelemetryEvent::update_clicked(version));
  };
  // Dismissing only raises a flag held in memory; nothing is stored here, so the offer can show
  // again after a restart.
  auto dismiss_update_banner = [update_dismissed] { update_dismissed.set(true); };
  return h::div(h::cls("update-banner"),
                h::span(h::cls("update-banner-text"), "Brightquay ", h::strong(info.version),
                        fmt::format(" is available (you have {}).", BQ_VERSION)),
                h::a(h::cls("update-banner-link"), h::href(info.url), h::target("_blank"),
                     h::on_click(record_update_click), "Download"),
                h::button(h::cls("update-banner-dismiss"), h::title("Dismiss"),
                          h::aria_label("Dismiss update notice"),
                          h::on_click(dismiss_update_banner), close_icon()));
}

// Either button stores the answer before it lowers the flag that keeps the banner up. Without a
// click no answer is stored here and the banner stays.
ui::Element consent_banner(ui::Signal<bool> show_consent) {
  auto accept_telemetry = [show_consent] {
    telemetry::set_telemetry_consent(true);
    show_consent.set(false);
  };
  auto decline_telemetry = [show_consent] {
    telemetry::set_telemetry_consent(false);
    show_consent.set(false);
  };
  return h::div(
      h::cls("consent-banner"),
      h::span(h::cls("update-banner-text"),
              h::strong("Brightquay shares anonymous usage statistics. "),
              "Whether it is installed and opened, and its version and operating system "
              "— never your files, data, accounts or anything you type."),
      h::button(h::cls("update-banner-link"), h::on_click(accept_telemetry), "OK"),
      h::button(h::cls("update-banner-link"), h::on_click(decline_telemetry), "Turn off"));
}

ui::Element notice_banner(const Notice& notice, ui::Signal<std::optional<Notice>> current_notice) {
  // The handler needs its own copy: notice refers into the signal that the handler clears.
  std::string id = notice.id;
  auto dismiss_notice = [id, current_notice] {
    telemetry::store_dismissed_notice(id);
    current_notice.set(std::nullopt);
  };
  // A notice without an address gets no link at all; one with an address but no link text is
  // labelled "Open".
  std::optional<ui::Element> link;
  if (notice.url)
    link = h::a(h::cls("update-banner-link"), h::href(*notice.url), h::target("_blank"),
                notice.link_text.value_or("Open"));
  return h::div(h::cls("update-banner notice-banner"),
                h::span(h::cls("update-banner-text"), notice.text), std::move(link),
                h::button(h::cls("update-banner-dismiss"), h::on_click(dismiss_notice), "×"));
}

// A save of the settings that failed lasts on the page until one succeeds; the
// changes stay in memory meanwhile. Reading the record renders it after every save.
ui::Element SettingsSaveWarning(ui::Cx& cx) {
  (void)ui::use_context<ui::Signal<Settings>>(cx).get();
  auto problem = settings_save_problem();
  // Returning an empty fragment keeps the component mounted and subscribed to the settings, so a
  // later failed save can still bring the warning up.
  if (!problem) return ui::fragment(std::vector<ui::Element>{});
  // On one line the path, which can be long, comes last; the title holds it all.
  auto text = fmt::format(
      "Settings could not be saved: {}. The changes stay in effect until a save succeeds. ({})",
      *problem, settings_path().string());
  return h::div(h::cls("update-banner settings-save-warning"), h::role("alert"),
                h::span(h::cls("update-banner-text"), h::title(text), text));
}

ui::Element theme_button(ui::Signal<bool> light_theme, ui::Signal<bool> theme_chosen) {
  bool light = light_theme.get();
  auto toggle_theme = [light_theme, theme_chosen] {
    // Read at click time, so the switch starts from the theme in force then and not from the one
    // at the last render.
    bool next = !light_theme.peek();
    // This flag makes follow_system_theme stop; without it the next change on the desktop would
    // replace the user's choice.
    theme_chosen.set(true);
    light_theme.set(next);
    apply_theme_class(next);
  };
  // Label and icon show where a click leads, not the present state: the light theme shows the moon
  // and "Switch to dark mode".
  const char* label = light ? "Switch to dark mode" : "Switch to light mode";
  return h::button(h::cls("btn-theme"), h::title(label), h::aria_label(label),
                   h::on_click(toggle_theme), light ? moon_icon() : sun_icon());
}

ui::Element takeover_banner() {
  return h::div(h::cls("takeover-banner"), h::attr("data-bq-takeover", ""), h::hidden(true),
                h::role("status"),
                h::span(h::cls("update-banner-text"),
                        "Brightquay is open in another tab or window. Reload this page to use "
                        "it here."));
}

}  // namespace

ui::Element App(ui::Cx& cx) {
  auto settings = ui::use_signal(cx, [] { return load_settings(); });
  // Has to be provided before the children render, since SettingsSaveWarning and the settings
  // dialog look this signal up by its type.
  ui::provide_context(cx, settings);
  auto open_dir = ui::use_signal(cx, std::optional<std::string>());
  auto light_theme = ui::use_signal(cx, [] { return system_prefers_light(); });
  auto theme_chosen = ui::use_signal(cx, false);
  // Reading with get subscribes the effect, so it sets the class for the first theme and again for
  // each change that follow_system_theme makes.
  ui::use_effect(cx, [light_theme] { apply_theme_class(light_theme.get()); });
  // The lambda copies the signals, but the copies refer to the same state as those here; that is
  // how a task's result reaches the render.
  ui::use_spawn(cx, [=] { return follow_system_theme(light_theme, theme_chosen); });
  auto current_notice = ui::use_signal(cx, std::optional<Notice>());
  ui::use_spawn(cx, [=] { return fetch_notice_banner(current_notice); });
  auto update_info = ui::use_signal(cx, std::optional<UpdateInfo>());
  auto update_dismissed = ui::use_signal(cx, false);
  ui::use_spawn(cx, [=] { return check_for_update(update_info); });
  // The host serves "/localimg/" itself.
  auto show_consent = ui::use_signal(cx, false);
  ui::use_spawn(cx, [=] { return telemetry_loop(show_consent); });
  // Shown is informed: before any button is pressed.
  ui::use_effect(cx, [show_consent] {
    // The flag starts lowered, so the first run marks nothing; get makes the effect run again when
    // telemetry_loop raises it.
    if (show_consent.get()) telemetry::mark_telemetry_informed();
  });

  auto open_project = [settings, open_dir](const std::string& path) {
    // The old list is moved out and the new one put back within a single write, so the record is
    // not left without its list.
    settings.write([&](Settings& record) {
      record.recent_projects = with_recent_project(std::move(record.recent_projects), path);
    });
    (void)save_settings(settings.peek());
    // Set last, so the recent list is already updated when the project view replaces the picker. A
    // failed save does not keep the project from opening.
    open_dir.set(path);
  };
  auto close_project = [open_dir] {
    // Closing waits for the last edit's save, which runs on the blocking pool.
    if (const auto& dir = open_dir.peek()) wait_for_project_saves(*dir);
    // Only now may the picker come back; before the wait, the same folder could be opened again
    // with a record that lacks the last edit.
    open_dir.set(std::nullopt);
  };

  // Keyed, so that a banner coming or going leaves the page below in place.
  std::vector<ui::Element> children;
  // Dismissal leaves the offer itself in update_info, so both conditions are needed.
  if (const auto& info = update_info.get(); info && !update_dismissed.get())
    children.push_back(update_banner(*info, update_dismissed).key("update"));
  if (show_consent.get()) children.push_back(consent_banner(show_consent).key("consent"));
  if (const auto& notice = current_notice.get())
    children.push_back(notice_banner(*notice, current_notice).key("notice"));
  children.push_back(ui::component(SettingsSaveWarning).key("settings-save"));
  children.push_back(theme_button(light_theme, theme_chosen).key("theme"));
  // The path is part of the key, so a different project gets a view with fresh state and does not
  // inherit that of the one before.
  if (const auto& dir = open_dir.get())
    children.push_back(project_view_for(*dir, close_project).key("project:" + *dir));
  else
    children.push_back(
        ui::component(ProjectPicker, ProjectPickerProps{open_project}).key("picker"));
  // Last, so that its hiding moves nothing: the page shows it once another tab
  // or window has taken the program over.
  children.push_back(takeover_banner().key("takeover"));
  return ui::fragment(std::move(children));
}

}  // namespace bq::shell
