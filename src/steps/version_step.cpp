/*
 * Draws the two cards of the Version step from the project record: the version text with its bump
 * buttons, and the next build numbers with the switch for raising them automatically. No card
 * keeps state of its own. Each edit goes through update_project into the record, and the next
 * render reads it back from there. The version text is stored even while it is invalid, whereas a
 * build number is stored only once it parses.
 */
#include "steps/version_step.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "workspace/ws.hpp"
#include "steps/icons.hpp"
#include "steps/version_numbers.hpp"

namespace bq::steps {

namespace h = ui::html;

namespace {

using BuildNumberSetter = void (*)(ProjectState&, std::uint32_t);

// Built from the targeted platforms: for both, the iOS and Android names are joined with ", and ";
// for Android alone the hint ends in "Used as Android versionName."
std::string version_hint(PlatformType platform) {
  std::string hint = "What users see in the stores. Used as ";
  if (targets_ios(platform)) hint += "CFBundleShortVersionString and the App Store Connect version";
  if (targets_ios(platform) && targets_android(platform)) hint += ", and ";
  if (targets_android(platform)) hint += "Android versionName";
  return hint + ".";
}

ui::Element bump_buttons(const workspace::Ws& ws, std::string_view version) {
  constexpr std::array<const char*, 3> labels = {"Major", "Minor", "Patch"};
  std::vector<ui::Element> buttons;
  for (int part = 0; part < 3; ++part) {
    // Worked out during the render, so the tooltip and the click use the same text. From 1.2.3 the
    // buttons offer 2.0.0, 1.3.0 and 1.2.4. The loop index is both the label's position and the
    // part bump_version raises, so the labels must stay in this order.
    auto bumped = bump_version(version, part);
    buttons.push_back(h::button(h::cls("btn btn-sm"), h::title(fmt::format("Bump to {}", bumped)),
                                h::on_click([ws, bumped] {
                                  workspace::update_project(
                                      ws, [&](ProjectState& project) { project.version = bumped; });
                                }),
                                plus_icon(), labels[part]));
  }
  return ui::fragment(std::move(buttons));
}

ui::Element version_card(const workspace::Ws& ws, const ProjectState& record) {
  auto trimmed = core::trim(record.version);
  // Validity is judged on the trimmed text, but the input shows the record's text unchanged, so
  // spaces don't vanish while the user types. Invalid text swaps the hint for an error and hides
  // the bump buttons, because bump_version would quietly read unreadable parts as 0.
  bool valid = is_valid_version(trimmed);
  auto hint = valid ? h::p(h::cls("settings-hint"), version_hint(record.platform_type))
                    : h::p(h::cls("settings-hint hint-error"),
                           "Use one to three numbers separated by dots, e.g. 1.2 or 1.2.0.");
  return h::div(h::cls("card"), h::h2("Version"),
                h::div(h::cls("settings-field"),
                       h::div(h::cls("number-row"),
                              h::input(h::cls("text-input settings-short-input"),
                                       h::cls_if("input-invalid", !valid), h::placeholder("1.0.0"),
                                       h::value(record.version),
                                       h::on_input([ws](const ui::InputEvent& event) {
                                         workspace::update_project(ws, [&](ProjectState& project) {
                                           // Stored as typed, without trimming or a validity
                                           // check; the next render marks it if it is invalid.
                                           project.version = event.value;
                                         });
                                       })),
                              ui::when(valid, [&] { return bump_buttons(ws, trimmed); })),
                       std::move(hint)));
}

// Serves both platforms: the setter, a plain function pointer, decides which of the record's
// numbers an edit changes.
ui::Element render_build_number_field(const workspace::Ws& ws, const char* label, const char* hint,
                                      std::uint32_t number, BuildNumberSetter setter) {
  return h::div(h::cls("settings-field"), h::label(label),
                h::div(h::cls("number-row"),
                       h::input(h::cls("text-input settings-short-input"), h::type("number"),
                                h::attr("min", "1"), h::value(std::to_string(number)),
                                h::on_input([ws, setter](const ui::InputEvent& event) {
                                  // Text that isn't a positive number is ignored and the record
                                  // keeps its last value. Replacing 12 by 13 through an empty
                                  // field leaves 12 stored while the field is empty, then stores
                                  // 1, then 13.
                                  auto parsed = parse_build_number(event.value);
                                  if (!parsed) return;
                                  workspace::update_project(
                                      ws, [&](ProjectState& project) { setter(project, *parsed); });
                                }))),
                h::p(h::cls("settings-hint"), hint));
}

// The platform type decides which number fields appear, and a project for both platforms gets
// both. The switch below them is shown in either case and covers both numbers with one flag.
ui::Element build_numbers_card(const workspace::Ws& ws, const ProjectState& record) {
  return h::div(h::cls("card"), h::h2("Next build numbers"),
                h::p(h::cls("hint card-hint"),
                     "Each upload needs a higher number than the last, even for the same version."),
                h::div(h::cls("build-config-grid"),
                       ui::when(targets_ios(record.platform_type),
                                [&] {
                                  return render_build_number_field(
                                      ws, "iOS build (CFBundleVersion)",
                                      "Used by the next Build iOS IPA", record.ios_build_number,
                                      set_ios_build_number);
                                }),
                       ui::when(targets_android(record.platform_type),
                                [&] {
                                  return render_build_number_field(
                                      ws, "Android versionCode", "Used by the next Build AAB",
                                      record.android_version_code, set_android_version_code);
                                })),
                h::label(h::cls("toggle-row"),
                         h::input(h::type("checkbox"), h::checked(record.auto_increment_build),
                                  h::on_change([ws](const ui::ChangeEvent& event) {
                                    bool on = event.checked;
                                    workspace::update_project(ws, [&](ProjectState& project) {
                                      project.auto_increment_build = on;
                                    });
                                  })),
                         h::span("Increase the build number after each successful release build")));
}

}  // namespace

ui::Element VersionStep(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  // One record feeds both cards, so they show the same state of the project within a render.
  const auto& record = ws.project.get();
  return ui::fragment(version_card(ws, record).key("version"),
                      build_numbers_card(ws, record).key("build-numbers"));
}

}  // namespace bq::steps
