/*
 * Draws the App page from the project record that AppStep reads once per render and hands to its
 * cards. The cards here keep no copy of their own: text fields write through a lens, the platform
 * buttons and the icon's remove button send a change value, and both ways go through
 * workspace::update_project. Choosing an icon is the exception, as it runs as a task that updates
 * the record when it is done. The package and source cards are separate components that receive
 * nothing from here.
 */
#include "steps/app_step.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/percent.hpp"
#include "core/text.hpp"
#include "project/store_identifiers.hpp"
#include "workspace/ws.hpp"
#include "steps/app_icon.hpp"
#include "steps/field_lens.hpp"
#include "steps/icons.hpp"
#include "ui/local_image.hpp"

namespace bq::steps {

namespace h = ui::html;

namespace {

// One platform button: its text and the record value that a click chooses.
struct PlatformButton {
  std::string_view label;
  PlatformType platform;
};

// The array's size is written out, so it must be raised along with a new row. If it were larger
// than the list, the rest would be filled with buttons that have an empty label.
constexpr std::array<PlatformButton, 4> platform_buttons = {{
    {"iOS + Android", PlatformType::IosAndroid},
    {"iOS", PlatformType::Ios},
    {"Android", PlatformType::Android},
    {"Desktop", PlatformType::Desktop},
}};

// One text field for any string of the record. The lens supplies both the reading and the writing,
// so the fields differ only in their texts, lens and check. A null `store_problem` means that no
// store rule applies, as for the name and the slug.
ui::Element render_identity_field(
    const workspace::Ws& ws, const ProjectState& record, std::string_view label,
    std::string_view placeholder, std::string_view hint, FieldLens<ProjectState> lens,
    std::optional<std::string> (*store_problem)(std::string_view) = nullptr) {
  // A typed identifier the store would refuse is marked while it is typed.
  std::optional<ui::Element> mark;
  // Trimming serves only the check; the input shows and saves the text exactly as typed. An empty
  // field gets no mark, so a new project does not start out with errors.
  if (auto typed = core::trim(lens.get(record)); store_problem && !typed.empty())
    if (auto problem = store_problem(typed))
      mark = h::p(h::cls("settings-hint hint-error"), *problem);
  return h::div(h::cls("build-config-field"),
                h::label(h::cls("build-config-label"), std::string(label)),
                h::input(h::cls("text-input"), h::placeholder(std::string(placeholder)),
                         h::value(std::string(lens.get(record))),
                         h::on_input([ws, lens](const ui::InputEvent& event) {
                           // Saved on each input event, even while the mark shows a problem: the
                           // mark informs and does not block. The handler holds its own copies of
                           // `ws` and `lens`, because it runs after this function has returned.
                           workspace::update_project(
                               ws, [&](ProjectState& project) { lens.set(project, event.value); });
                         })),
                h::p(h::cls("settings-hint"), std::string(hint)), std::move(mark));
}

// The two store IDs are shown only for the platforms they belong to. Hiding a field does not clear
// it here, so the record's value is still there when the platform is chosen again.
ui::Element identity_card(const workspace::Ws& ws, const ProjectState& record) {
  auto ios = targets_ios(record.platform_type);
  auto android = targets_android(record.platform_type);
  return h::div(
      h::cls("card"), h::h2("Identity"),
      h::div(h::cls("build-config-grid"),
             render_identity_field(ws, record, "App Name", "Tovik",
                                   "Display name shown under the icon and in the stores",
                                   app_name_lens),
             render_identity_field(ws, record, "Project Slug", "tovik",
                                   "Lowercase dx slug, e.g. \"tovik\"", project_slug_lens),
             ui::when(ios,
                      [&] {
                        return render_identity_field(ws, record, "iOS Bundle ID", "com.company.app",
                                                     "Must match the app in App Store Connect",
                                                     ios_bundle_id_lens, bundle_id_problem);
                      }),
             ui::when(android, [&] {
               return render_identity_field(ws, record, "Android Package", "com.company.app",
                                            "Must match the app in Google Play Console",
                                            android_bundle_id_lens, android_package_problem);
             })));
}

ui::Element platforms_card(const workspace::Ws& ws, const ProjectState& record) {
  std::vector<ui::Element> buttons;
  for (const auto& button : platform_buttons) {
    // Copied out so that the handler holds just the value it needs.
    auto platform = button.platform;
    // The highlight comes from the record and not from the click, so it shows what has been
    // stored.
    buttons.push_back(h::button(h::cls("platform-btn"),
                                h::cls_if("platform-btn-active", record.platform_type == platform),
                                h::on_click([ws, platform] {
                                  workspace::update_project(ws, change::ChoosePlatform{platform});
                                }),
                                std::string(button.label)));
  }
  auto hint = record.platform_type == PlatformType::Desktop
                  ? "Desktop projects only use the screenshot steps — there is nothing to sign, "
                    "build or submit here."
                  : "Decides which bundles you build, which screenshot sizes you export and which "
                    "stores you submit to.";
  return h::div(h::cls("card"), h::h2("Platforms"),
                h::div(h::cls("platform-selector"), std::move(buttons)),
                h::p(h::cls("settings-hint platform-hint"), hint));
}

// The preview and its remove button exist only while the record has a logo path; "Choose Icon…" is
// there in both cases and also serves to replace an icon.
ui::Element icon_card(const workspace::Ws& ws, const ProjectState& record) {
  auto preview = ui::when(record.logo_path.has_value(), [&] {
    const auto& logo = *record.logo_path;
    // The path becomes part of a URL, so it is first made valid text and then percent-encoded.
    // Otherwise a "?" or "#" in a folder name would end the path early and the image would not be
    // found.
    return h::div(
        h::cls("logo-preview"),
        h::img(h::cls("logo-thumb"), h::alt("Icon preview"),
               h::src(ui::local_image_src("/localimg/" +
                                          core::percent_encode(core::lossy_utf8(logo))))),
        h::div(
            h::cls("logo-info"), h::span(h::cls("logo-path"), h::title(logo), logo),
            h::button(h::cls("btn-remove"), h::title("Remove icon"), h::aria_label("Remove icon"),
                      h::on_click([ws] { workspace::update_project(ws, change::RemoveIcon{}); }),
                      cross_icon())));
  });
  return h::div(h::cls("card"), h::h2("App icon"),
                h::p(h::cls("hint card-hint"),
                     "Copied into the project and written to assets/icon.png before every build."),
                h::div(h::cls("logo-upload-row"),
                       h::button(h::cls("btn"), h::on_click([ws] {
                                   // Spawned in the workspace's view scope and not in a scope of
                                   // this step, since the dialog and the copy can take longer than
                                   // the user stays on this page.
                                   ui::spawn(ws.view_scope,
                                             choose_app_logo(workspace::project_record(ws)));
                                 }),
                                 "Choose Icon…"),
                       std::move(preview)));
}

}  // namespace

ui::Element AppStep(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  // A reference into the project signal, used only while this render builds its elements. Handlers
  // capture `ws` instead and go through it for each edit.
  const auto& record = ws.project.get();
  // Keyed, so the cards below keep their state when the Android card comes or goes.
  return ui::fragment(identity_card(ws, record).key("identity"),
                      ui::when(targets_android(record.platform_type),
                               [] { return ui::component(IdentifiersCard).key("identifiers"); }),
                      ui::component(SourceCard).key("source"),
                      platforms_card(ws, record).key("platforms"),
                      icon_card(ws, record).key("icon"));
}

}  // namespace bq::steps
