/*
 * Draws the start screen and runs its three ways into a project: a click on a recent row, the
 * folder dialog, and the new-project form. All three end in one `on_open` wrapper inside
 * ProjectPicker, which refuses a path that is not valid UTF-8 before the caller's callback sees
 * it. The form's values live in signals of the component: rendering reads them with `get`, and the
 * click handlers read them with `peek` when the click comes. The folder dialogs are coroutines
 * spawned in the component's scope, and they answer by setting signals or by calling the wrapper.
 */
#include "shell/project_picker.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>

#include "core/text.hpp"

#include "platform/dialogs.hpp"
#include "project/project_state.hpp"
#include "project/store_identifiers.hpp"
#include "settings/settings.hpp"
#include "shell/icons.hpp"
#include "shell/logo.hpp"
#include "shell/new_project.hpp"
#include "shell/recent_projects.hpp"
#include "ui/ui.hpp"

namespace bq::shell {
namespace {

namespace h = ui::html;

// One button of the platform row: its text and the value that a click stores in the form.
struct PlatformChoice {
  const char* label;
  NewPlatform value;
};
// The order here is the order of the buttons on screen, not that of the enum's numbers. The first
// entry is also the form's starting value.
constexpr PlatformChoice platform_choices[] = {
    {"iOS + Android", NewPlatform::ios_android},
    {"iOS", NewPlatform::ios},
    {"Android", NewPlatform::android},
    {"Desktop", NewPlatform::desktop},
};

// One folder from the native dialog, or none when it was cancelled. The dialog
// answers on its own thread, so a pool thread waits for it.
ui::Task<std::optional<std::string>> pick_folder(std::string title) {
  // Named, not a temporary inside co_await: GCC 12 destroys such a temporary twice.
  auto ask = [title] {
    // A std::promise can only be moved, so it sits behind a shared_ptr that the callback can hold
    // and copy. The callback's copy also keeps the promise alive until the answer has been set on
    // the dialog's thread.
    auto answer = std::make_shared<std::promise<std::vector<std::filesystem::path>>>();
    auto future = answer->get_future();
    platform::DialogRequest request;
    request.kind = platform::DialogRequest::Kind::pick_folder;
    request.title = title;
    platform::show_dialog(request, [answer](std::vector<std::filesystem::path> paths) {
      answer->set_value(std::move(paths));
    });
    // Blocks until the callback has set the value, which is why this lambda must go through
    // run_blocking and not be called directly from the interface code.
    return future.get();
  };
  auto picked = co_await ui::run_blocking(std::move(ask));
  // Two cases end here as "nothing picked": the blocking call gave no result, or the dialog
  // answered with an empty list.
  if (!picked || picked->empty()) co_return std::nullopt;
  co_return picked->front().string();
}

// The settings file keeps folders as JSON text, so a path that is not UTF-8 could
// never be saved there; such a folder is refused where it comes in.
std::optional<std::string> folder_path_problem(const std::string& path) {
  // No value means that the path is fine; a value is the text for an error line.
  if (core::is_valid_utf8(path)) return std::nullopt;
  return fmt::format(
      "The path of this folder is not valid UTF-8 text, so Brightquay cannot keep it in its "
      "settings: {}. Rename the folder, then choose it again.",
      core::lossy_utf8(path));
}

// `on_open` is taken by value because the coroutine uses it after a suspension, when a reference
// to the caller's object could already be dangling. The path is not checked here, since the
// wrapper passed in does that.
ui::Task<void> open_existing_project(std::function<void(const std::string&)> on_open) {
  auto folder = co_await pick_folder("Open existing project folder");
  if (folder) on_open(*folder);
}

// Cancelling leaves both signals as they were. A refused folder sets the error and keeps the
// parent chosen earlier. Only an accepted folder replaces the parent, and it also clears the
// panel's error line, even if that error came from a failed "Create Project".
ui::Task<void> choose_parent_folder(ui::Signal<std::optional<std::string>> parent_dir,
                                    ui::Signal<std::optional<std::string>> error) {
  auto folder = co_await pick_folder("Choose parent folder for new project");
  if (!folder) co_return;
  if (auto problem = folder_path_problem(*folder)) {
    error.set(std::move(problem));
    co_return;
  }
  error.set(std::nullopt);
  parent_dir.set(*folder);
}

// Only the two displayed texts go through lossy_utf8. The click handler keeps its own copy of the
// exact path, so what is opened is the stored entry and not its display form.
ui::Element render_recent_row(const std::string& path,
                              const std::function<void(const std::string&)>& on_open) {
  auto open_recent_project = [path, on_open] { on_open(path); };
  return h::button(h::cls("picker-recent-item"), h::on_click(open_recent_project),
                   h::div(h::cls("picker-recent-name"), core::lossy_utf8(folder_name(path))),
                   h::div(h::cls("picker-recent-path"), core::lossy_utf8(path)));
}

// Lays out one labelled row of the form. `hint` is fixed help text, while `marks` holds problems
// with the typed value; either may be absent.
ui::Element field(const char* label, ui::Element control,
                  std::optional<ui::Element> hint = std::nullopt,
                  std::optional<ui::Element> marks = std::nullopt) {
  return h::div(h::cls("build-config-field"), h::label(h::cls("build-config-label"), label),
                std::move(control), std::move(hint), std::move(marks));
}

// A typed bundle ID serves as the iOS bundle ID and the Android package alike.
std::optional<ui::Element> bundle_id_marks(const std::string& typed, NewPlatform platform) {
  // The check ignores spaces around the ID. A blank field gets no mark, because leaving it blank
  // is the way to ask for the default ID.
  std::string_view id = core::trim(typed);
  if (id.empty()) return std::nullopt;
  std::vector<ui::Element> problems;
  // This cast works only while both enums give the same number to the same platform, for example 3
  // for iOS and Android together. Renumbering one of them alone would run the wrong store's
  // checks.
  const auto as_record = static_cast<PlatformType>(platform);
  // The two checks are independent, so with both platforms chosen one ID can collect two lines,
  // one for each store's rules.
  if (targets_ios(as_record))
    if (auto problem = bundle_id_problem(id))
      problems.push_back(h::p(h::cls("settings-hint hint-error"), *problem));
  if (targets_android(as_record))
    if (auto problem = android_package_problem(id))
      problems.push_back(h::p(h::cls("settings-hint hint-error"), *problem));
  if (problems.empty()) return std::nullopt;
  return ui::fragment(std::move(problems));
}

}  // namespace

ui::Element ProjectPicker(ui::Cx& cx, const ProjectPickerProps& props) {
  auto settings = ui::use_context<ui::Signal<Settings>>(cx);
  auto show_new_project = ui::use_signal(cx, false);
  auto new_app_name = ui::use_signal(cx, std::string());
  auto new_slug = ui::use_signal(cx, std::string());
  auto new_bundle_id = ui::use_signal(cx, std::string());
  auto new_platform = ui::use_signal(cx, NewPlatform::ios_android);
  auto new_parent_dir = ui::use_signal(cx, std::optional<std::string>());
  auto new_project_error = ui::use_signal(cx, std::optional<std::string>());
  auto open_error = ui::use_signal(cx, std::optional<std::string>());
  auto scope = cx.scope();
  // The single gate for opening a folder, used by the recent rows, the dialog and a newly created
  // project. An accepted path clears the old error before the caller's callback runs.
  auto on_open = [open_error, open = props.on_open](const std::string& path) {
    if (auto problem = folder_path_problem(path)) {
      open_error.set(std::move(problem));
      return;
    }
    open_error.set(std::nullopt);
    open(path);
  };

  // Both placeholders are worked out again on each render. With the name "My App" and no typed
  // slug, the slug placeholder is "myapp" and the bundle placeholder ends in ".myapp". Typing the
  // slug "shop" makes the latter end in ".shop", while the slug placeholder still follows the
  // name.
  std::string derived_slug = derive_slug(new_app_name.get());
  std::string bundle_placeholder =
      default_bundle_id(placeholder_slug(new_slug.get(), new_app_name.get()));

  // Only the visibility and the error change, so text typed before "Cancel" is there again when
  // the panel is reopened.
  auto toggle_new_project_panel = [=] {
    show_new_project.set(!show_new_project.peek());
    new_project_error.set(std::nullopt);
  };
  auto open_existing = [=] { ui::spawn(scope, open_existing_project(on_open)); };
  auto choose_parent = [=] {
    ui::spawn(scope, choose_parent_folder(new_parent_dir, new_project_error));
  };
  // Takes a snapshot of the form and creates the project within the click. On failure the panel
  // stays open with its values and the message, so that the user can correct them. On success the
  // panel closes first, then the new folder goes through the same gate as any other project.
  auto create = [=] {
    NewProjectForm form{new_app_name.peek(), new_slug.peek(), new_bundle_id.peek(),
                        new_platform.peek(), std::nullopt};
    if (new_parent_dir.peek()) form.parent_dir = std::filesystem::path(*new_parent_dir.peek());
    auto created = create_project(form);
    if (!created) {
      new_project_error.set(created.error().message);
      return;
    }
    show_new_project.set(false);
    new_project_error.set(std::nullopt);
    on_open(created->string());
  };

  bool panel_open = show_new_project.get();
  auto panel_button =
      panel_open
          ? h::button(h::cls("btn picker-new-btn"), h::on_click(toggle_new_project_panel),
                      close_icon(), "Cancel")
          : h::button(h::cls("btn btn-primary picker-new-btn"),
                      h::on_click(toggle_new_project_panel),
                      stroke_icon({"M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9z"}),
                      "New Project…");

  std::optional<ui::Element> panel;
  if (panel_open) {
    std::vector<ui::Element> platform_buttons;
    // A click changes only the signal. The bundle ID marks below depend on it too, so switching
    // the platform also changes which store rules are applied to the typed ID.
    for (const auto& choice : platform_choices) {
      NewPlatform value = choice.value;
      platform_buttons.push_back(h::button(
          h::cls("platform-btn"), h::cls_if("platform-btn-active", new_platform.get() == value),
          h::on_click([=] { new_platform.set(value); }), choice.label));
    }
    // Shown below without lossy_utf8, because choose_parent_folder stores only paths that passed
    // the UTF-8 check.
    const auto& parent = new_parent_dir.get();
    panel = h::div(
        h::cls("new-project-panel"), h::h3(h::cls("new-project-title"), "Create New Project"),
        field("App Name",
              h::input(h::cls("text-input"), h::placeholder("My App"), h::value(new_app_name.get()),
                       h::on_input([=](const ui::InputEvent& e) { new_app_name.set(e.value); }))),
        field("Project Slug",
              h::input(h::cls("text-input"), h::placeholder(derived_slug), h::value(new_slug.get()),
                       h::on_input([=](const ui::InputEvent& e) { new_slug.set(e.value); })),
              h::p(h::cls("settings-hint"),
                   "Lowercase identifier — leave blank to auto-derive from App Name")),
        field("Bundle ID",
              h::input(h::cls("text-input"), h::placeholder(bundle_placeholder),
                       h::value(new_bundle_id.get()),
                       h::on_input([=](const ui::InputEvent& e) { new_bundle_id.set(e.value); })),
              h::p(h::cls("settings-hint"), "Leave blank for com.veldtorn.<slug>"),
              bundle_id_marks(new_bundle_id.get(), new_platform.get())),
        field("Platform", h::div(h::cls("platform-selector"), std::move(platform_buttons))),
        field("Location",
              h::div(h::cls("folder-pick-row"),
                     h::button(h::cls("btn"), h::on_click(choose_parent), "Choose Folder…"),
                     parent ? h::span(h::cls("folder-pick-path"), *parent)
                            : h::span(h::cls("folder-pick-hint"), "No folder selected"))),
        ui::when(new_project_error.get().has_value(),
                 [&] { return h::p(h::cls("new-project-error"), *new_project_error.get()); }),
        h::button(
            h::cls("btn btn-primary"), h::on_click(create),
            stroke_icon({"M21 19a2 2 0 01-2 2H5a2 2 0 01-2-2V5a2 2 0 012-2h4.5l2 3H19a2 2 0 012 2z",
                         "M12 11.5v5", "M9.5 14h5"}),
            "Create Project"));
  }

  // Rows follow the stored order, and an empty list leaves out the heading as well. An entry that
  // is not UTF-8 would still be listed, and clicking it would show the open error.
  const auto& recent = settings.get().recent_projects;
  std::optional<ui::Element> recents;
  if (!recent.empty()) {
    std::vector<ui::Element> rows;
    for (const auto& path : recent) rows.push_back(render_recent_row(path, on_open));
    recents = h::div(h::cls("picker-recents"),
                     h::p(h::cls("picker-recents-label"), "Recent Projects"), std::move(rows));
  }

  // The open error stands outside the panel, since recent rows and "Open Existing…" can fail while
  // the panel is closed. Errors of the form appear inside it.
  return h::div(
      h::cls("picker-screen"),
      h::div(
          h::cls("picker-inner"),
          h::div(h::cls("picker-logo"),
                 h::img(h::cls("picker-logo-mark"), h::src(logo_data_url()), h::alt("")),
                 h::div(h::h1("Brightquay"), h::p(h::cls("picker-subtitle"),
                                                  "App Store & Play Store screenshot generator"))),
          h::div(h::cls("picker-actions"), std::move(panel_button),
                 h::button(h::cls("btn picker-open-btn"), h::on_click(open_existing),
                           "📂  Open Existing…")),
          ui::when(open_error.get().has_value(),
                   [&] { return h::p(h::cls("new-project-error"), *open_error.get()); }),
          std::move(panel), std::move(recents)));
}

}  // namespace bq::shell
