/*
 * Draws the Screenshots step: export sizes, the manual and AI styles, the two generate buttons and
 * the results. Controls write each change to the project through workspace::update_project, and
 * the step renders again from the project and the screenshot job's state, so the cards keep no
 * copies of their own. The generate buttons only start a job; its phase then decides which button
 * spins and whether the error card shows. Source images are added in the Languages step, to which
 * a notice leads when a language has none.
 */
#include "steps/screenshots_step.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "workspace/ws.hpp"
#include "screenshots/screenshot_jobs.hpp"
#include "screenshots/store_export.hpp"
#include "steps/field_lens.hpp"
#include "steps/icons.hpp"
#include "steps/store_languages.hpp"
#include "ui/local_image.hpp"
#include "ui/stroke_icon.hpp"

namespace bq::steps {

namespace h = ui::html;
using jobs::ScreenshotJobState;
using ui::stroke_icon;
using Phase = ScreenshotJobState::Phase;
using screenshots::ScreenshotTarget;
using TargetSetter = void (*)(ProjectState&, std::size_t, bool);

namespace {

ui::Element monitor_icon() {
  return stroke_icon({"M3 4h18v12H3z", "M8 20h8", "M12 16v4"});
}
ui::Element image_icon() {
  return stroke_icon({"M4 4h16v16H4z", "M4 16l4.5-4.5 3 3 3.5-3.5L20 15"});
}
ui::Element sparkle_icon() {
  return stroke_icon({"M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9z"});
}

// One checkbox row per entry of the size table. The row's index is the link between table, flags
// and setter, so the three must keep the same order.
ui::Element render_export_targets(const workspace::Ws& ws, const char* platform,
                                  std::span<const ScreenshotTarget> table,
                                  const std::vector<bool>& flags, TargetSetter setter) {
  std::vector<ui::Element> rows;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Ties the label to its checkbox, as in "chk-ios-0". The platform is part of it because
    // several tables can be on the page at once.
    auto id = fmt::format("chk-{}-{}", platform, i);
    // A size without a stored flag counts as on: with 2 flags and 4 sizes, rows 2 and 3 are
    // ticked. A project whose flag list is short or empty therefore exports the sizes it says
    // nothing about.
    bool on = i >= flags.size() || flags[i];
    rows.push_back(h::div(
        h::key(id), h::cls("export-target-row"),
        h::input(h::type("checkbox"), h::id(id), h::checked(on),
                 h::on_change([ws, setter, i](const ui::ChangeEvent& event) {
                   // Copied out of the event, so the update below depends on a plain value only.
                   bool checked = event.checked;
                   workspace::update_project(ws, [&](ProjectState& p) { setter(p, i, checked); });
                 })),
        h::label(h::for_id(id), h::cls("export-target-label"),
                 h::span(h::cls("export-target-name"), std::string(table[i].label)),
                 h::span(h::cls("export-target-dim"),
                         fmt::format("{}\u00d7{}", table[i].width, table[i].height)))));
  }
  return h::div(h::cls("export-targets"), std::move(rows));
}

// A platform's own checkbox above its size rows. The flag is a pointer to a ProjectState member,
// which lets one handler serve both iOS and Android. The caller builds the rows in any case, but
// they are shown only while the platform is on; hiding them leaves the stored size flags alone.
ui::Element platform_section(const workspace::Ws& ws, const char* key, const char* title,
                             const char* label_classes, bool ProjectState::*flag, bool on,
                             ui::Element rows) {
  // Gives "chk-ios", which can't clash with the rows' ids, as those end in an index.
  auto id = fmt::format("chk-{}", key);
  return h::div(
      h::key(key), h::cls("export-section"),
      h::div(h::cls("export-platform-header"),
             h::input(h::type("checkbox"), h::id(id), h::checked(on),
                      h::on_change([ws, flag](const ui::ChangeEvent& event) {
                        workspace::update_project(ws, change::SetFlag{flag, event.checked});
                      })),
             h::label(h::for_id(id), h::cls(label_classes), title)),
      ui::when(on, [&] { return std::move(rows); }));
}

// Chooses the sections from the project type and the export flags together. An Android project
// with export_ios set shows both mobile sections. A platform that belongs to the project type
// keeps its section when its box is unticked, so that it can be ticked again.
ui::Element sizes_card(const workspace::Ws& ws, const ProjectState& record) {
  auto platform = record.platform_type;
  bool desktop = platform == PlatformType::Desktop;
  bool ios =
      platform == PlatformType::Ios || platform == PlatformType::IosAndroid || record.export_ios;
  bool android = platform == PlatformType::Android || platform == PlatformType::IosAndroid ||
                 record.export_android;
  return h::div(
      h::cls("card export-settings-card"), h::h2("Sizes"),
      h::div(h::cls("export-settings-grid"),
             ui::when(desktop,
                      [&] {
                        // Desktop has no checkbox of its own: the project type alone decides, and
                        // its size rows are always visible.
                        return h::div(
                            h::key("desktop"), h::cls("export-section"),
                            h::div(h::cls("export-platform-header"),
                                   h::span(h::cls("export-platform-label"), monitor_icon(),
                                           "Desktop")),
                            render_export_targets(ws, "desktop", screenshots::desktop_targets,
                                                  record.desktop_targets, set_desktop_target),
                            h::p(h::cls("settings-hint"),
                                 "Run your desktop app, take screenshots, and add them in the "
                                 "Languages step."));
                      }),
             ui::when(ios,
                      [&] {
                        return platform_section(
                            ws, "ios", "iOS", "export-platform-label export-ios-label",
                            &ProjectState::export_ios, record.export_ios,
                            render_export_targets(ws, "ios", screenshots::ios_targets,
                                                  record.ios_targets, set_ios_target));
                      }),
             ui::when(android, [&] {
               return platform_section(
                   ws, "android", "Android", "export-platform-label export-android-label",
                   &ProjectState::export_android, record.export_android,
                   render_export_targets(ws, "android", screenshots::android_targets,
                                         record.android_targets, set_android_target));
             })));
}

// A colour picker and a text box over the same stored value, so a change in one shows in the other
// after the next render. The lens says which colour of the project is read and written, which lets
// one function serve both fields.
ui::Element render_colour_field(const workspace::Ws& ws, const char* label, const char* placeholder,
                                const ProjectState& record, FieldLens<ProjectState> lens) {
  std::string stored(lens.get(record));
  // Holds its own copies of ws and the lens, because the two input handlers outlive this call.
  auto store = [ws, lens](std::string value) {
    workspace::update_project(ws, [&](ProjectState& p) { lens.set(p, std::move(value)); });
  };
  return h::div(h::cls("color-field"), h::label(label),
                h::div(h::cls("color-picker-row"),
                       h::input(h::type("color"), h::value(stored),
                                h::on_input([store](const ui::InputEvent& e) { store(e.value); })),
                       h::input(h::type("text"), h::cls("hex-input"), h::placeholder(placeholder),
                                h::attr("maxlength", "7"), h::value(stored),
                                h::on_input([store](const ui::InputEvent& e) {
                                  // Only text that hex_colour_value accepts is stored, and in the
                                  // form it returns. Anything else leaves the project's colour
                                  // unchanged while the user is still typing. The limit of 7
                                  // characters fits a "#" and six digits, as in "#3B82F6".
                                  if (auto colour = hex_colour_value(e.value)) store(*colour);
                                }))));
}

// Clicking a chip puts the full prompt back into the theme text, replacing what is there. The
// shortened text is only the label, and the title shows the whole prompt on hover.
ui::Element theme_chip(const workspace::Ws& ws, const std::string& prompt, std::size_t index) {
  // Up to 60 characters are shown whole; a prompt of 61 is cut to its first 57 plus an ellipsis,
  // 58 in all. Counting characters rather than bytes keeps a multi-byte character from being
  // split.
  auto shown = core::character_count(prompt) <= 60
                   ? prompt
                   : fmt::format("{}…", core::first_chars(prompt, 57));
  return h::button(
      h::key(std::to_string(index)), h::cls("theme-chip"), h::title(prompt),
      h::on_click([ws, prompt] {
        workspace::update_project(ws, change::SetText{&ProjectState::theme_prompt, prompt});
      }),
      shown);
}

// The manual colours and the AI prompt side by side. Both are always editable, as the button
// pressed in generate_row decides which style is used. The recent prompts are read from
// theme_history, and this card doesn't add to it.
ui::Element style_cards(const workspace::Ws& ws, const ProjectState& record) {
  std::vector<ui::Element> chips;
  for (std::size_t i = 0; i < record.theme_history.size(); ++i)
    chips.push_back(theme_chip(ws, record.theme_history[i], i));
  return h::div(
      h::cls("style-cards"),
      h::div(h::cls("card"), h::h2("Manual style"),
             h::p(h::cls("hint card-hint"),
                  "Captions from the Languages step on your colours. Screens alternate between the "
                  "two."),
             h::div(h::cls("color-inputs"),
                    render_colour_field(ws, "Primary", "#3B82F6", record, primary_color_lens),
                    render_colour_field(ws, "Secondary", "#FFFFFF", record, secondary_color_lens))),
      h::div(
          h::cls("card"), h::h2("AI style"),
          h::p(h::cls("hint card-hint"),
               "Describe the background; fal.ai FLUX draws a device frame and your screenshot goes "
               "inside it."),
          h::textarea(h::cls("text-input theme-textarea"),
                      h::placeholder("e.g. dark cyberpunk neon interface with glitch effects…"),
                      h::attr("rows", "3"), h::value(record.theme_prompt),
                      h::on_input([ws](const ui::InputEvent& e) {
                        // Stores the text on each input event, so a prompt is in the project
                        // before a generate button can be clicked.
                        workspace::update_project(
                            ws, change::SetText{&ProjectState::theme_prompt, e.value});
                      })),
          ui::when(!chips.empty(), [&] {
            return h::div(h::cls("theme-history"), h::p(h::cls("theme-history-label"), "Recent:"),
                          h::div(h::cls("theme-chips"), std::move(chips)));
          })));
}

// Either job disables both buttons, since they share one job state. The spinner appears only on
// the button whose phase is active, and the AI job has two such phases: generating and
// compositing.
ui::Element generate_row(const workspace::Ws& ws, const ScreenshotJobState& state) {
  bool busy = state.is_running();
  bool manual = state.phase == Phase::ManualGenerating;
  bool ai = state.phase == Phase::AiGenerating || state.phase == Phase::AiCompositing;
  return h::div(h::cls("generate-row"),
                h::button(h::cls("btn btn-generate btn-manual"), h::disabled(busy),
                          h::on_click([ws] { screenshots::start_manual_screenshots(ws); }),
                          manual ? ui::fragment(h::span(h::cls("spinner spinner-dark")),
                                                ui::text(" Generating…"))
                                 : ui::fragment(image_icon(), ui::text("Generate Manual"))),
                h::button(h::cls("btn btn-primary btn-generate"), h::disabled(busy),
                          h::on_click([ws] { screenshots::start_ai_screenshots(ws); }),
                          ai ? ui::fragment(h::span(h::cls("spinner")), ui::text(" Generating AI…"))
                             : ui::fragment(sparkle_icon(), ui::text("Generate with AI"))));
}

// Shows what the project has recorded, not the running job, so earlier results stay visible while
// a new job works or after one fails, for as long as the project keeps them. Previews and saved
// files come from separate lists and needn't have the same length.
ui::Element results_card(const ProjectState& record) {
  std::vector<ui::Element> previews;
  for (std::size_t i = 0; i < record.generated_urls.size(); ++i)
    previews.push_back(
        h::div(h::key(std::to_string(i)), h::cls("preview-item"),
               h::p(h::cls("preview-label"), fmt::format("Screen {}", i + 1)),
               h::img(h::cls("preview-img"), h::src(ui::local_image_src(record.generated_urls[i])),
                      h::alt(fmt::format("Generated screenshot {}", i + 1)))));
  std::vector<ui::Element> rows;
  for (std::size_t i = 0; i < record.output_paths.size(); ++i)
    rows.push_back(h::div(h::key(std::to_string(i)), h::cls("output-row"),
                          h::span(h::cls("output-label"), record.output_paths[i].first),
                          h::span(h::cls("output-path"), record.output_paths[i].second)));
  return h::div(
      h::cls("card"), h::h2("Results"),
      previews.empty() ? h::p(h::cls("output-empty"), "Generated screenshots will appear here.")
                       : h::div(h::cls("preview-grid"), std::move(previews)),
      ui::when(!rows.empty(), [&] {
        return h::details(h::cls("saved-files"),
                          h::summary(fmt::format("{} saved files", rows.size())), std::move(rows));
      }));
}

}  // namespace

// Reads the project and the job state with get, so an edit or a phase change renders the step
// again.
ui::Element ScreenshotsStep(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  const auto& record = ws.project.get();
  const auto& state = ws.screenshots_job.get();

  // Display names, in the project's language order, of the languages without a source image. The
  // notice only informs: it doesn't disable the generate buttons.
  std::vector<std::string> without_images;
  for (const auto& code : record.locales)
    if (source_images_of(record, code).empty())
      without_images.push_back(language_display_name(code));

  // Notice and error card come and go, so each part has a key by which it is recognised when its
  // position shifts.
  return ui::fragment(
      ui::when(!without_images.empty(),
               [&] {
                 return h::div(h::key("notice"), h::cls("card notice-card"),
                               h::p(warning_icon(), fmt::format("No source images yet for: {}.",
                                                                fmt::join(without_images, ", "))),
                               h::button(h::cls("btn btn-sm"), h::on_click([ws] {
                                           workspace::go_to_step(
                                               ws, workspace::WorkflowStep::Languages);
                                         }),
                                         "Go to Languages"));
               }),
      sizes_card(ws, record).key("sizes"), style_cards(ws, record).key("styles"),
      generate_row(ws, state).key("generate"),
      ui::when(state.phase == Phase::Failed,
               [&] {
                 // Dismiss replaces the failed job state with a default one, which removes the
                 // message; project and results are not touched.
                 return h::div(
                     h::key("error"), h::cls("card error-card"), h::role("alert"),
                     h::p(warning_icon(), state.message),
                     h::button(h::cls("btn btn-dismiss"),
                               h::on_click([ws] { ws.screenshots_job.set({}); }), "Dismiss"));
               }),
      results_card(record).key("results"));
}

}  // namespace bq::steps
