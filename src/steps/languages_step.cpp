/*
 * Draws the project's languages as tabs and, below them, the raw screenshots of the selected
 * language, each with a title and a description to edit. The project record is changed through
 * workspace::update_project, while the selected language lives in ws.language and is set directly.
 * The picker_open signal belongs to this step and is handed to the tabs and the picker, so that
 * both can close the dropdown. Click and input handlers copy what they need, because they run
 * after the render that built them has returned.
 */
#include "steps/languages_step.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/percent.hpp"
#include "workspace/ws.hpp"
#include "screenshots/source_images.hpp"
#include "steps/icons.hpp"
#include "steps/store_languages.hpp"
#include "ui/local_image.hpp"

namespace bq::steps {

namespace h = ui::html;

namespace {

// Compares whole codes, so "pt" does not match "pt-BR".
bool listed(const std::vector<std::string>& locales, std::string_view code) {
  return std::ranges::find(locales, code) != locales.end();
}

ui::Element language_tab(const workspace::Ws& ws, const ProjectState& record,
                         const std::string& code, const std::string& current,
                         ui::Signal<bool> picker_open) {
  auto name = language_display_name(code);
  auto found = record.locale_sources.find(code);
  // A code without an entry in locale_sources has no images yet: it counts as 0 and gets the empty
  // badge style.
  std::size_t count = found == record.locale_sources.end() ? 0 : found->second.size();
  return h::div(
      h::key("tab:" + code), h::cls(code == current ? "lang-tab lang-tab-active" : "lang-tab"),
      h::on_click([ws, code, picker_open] {
        // Choosing a tab also closes the picker, so the dropdown doesn't stay open over the newly
        // chosen language.
        picker_open.set(false);
        ws.language.set(code);
      }),
      h::span(h::cls("lang-tab-name"), name),
      h::span(h::cls(count > 0 ? "tab-badge" : "tab-badge tab-badge-empty"), std::to_string(count)),
      ui::when(code != "en-US", [&] {
        // en-US gets no remove button. For the others the button sits inside the clickable tab, so
        // stop_click is needed to keep the click from also running the tab's own handler, which
        // would select the code being removed.
        return h::button(
            h::cls("lang-tab-remove"), h::title("Remove language"),
            h::aria_label(fmt::format("Remove {}", name)), h::stop_click(), h::on_click([ws, code] {
              workspace::update_project(ws, change::RemoveLanguage{code});
              // Removing a language that isn't selected leaves the selection alone. Otherwise the
              // selection moves to the first one left, read after the update: with en-US, de-DE
              // and fr-FR, removing the selected de-DE selects en-US. An empty list falls back to
              // en-US.
              if (ws.language.peek() != code) return;
              const auto& locales = ws.project.peek().locales;
              ws.language.set(locales.empty() ? std::string("en-US") : locales.front());
            }),
            cross_icon());
      }));
}

ui::Element language_picker(const workspace::Ws& ws, const ProjectState& record,
                            ui::Signal<bool> picker_open) {
  std::vector<ui::Element> items;
  for (const auto& language : STORE_LANGUAGES) {
    // Languages the project already has are left out, so the picker doesn't offer a code twice.
    if (listed(record.locales, language.code)) continue;
    std::string code(language.code);
    items.push_back(h::button(h::key(code), h::cls("lang-picker-item"),
                              h::on_click([ws, code, picker_open] {
                                // The language is added before it is selected, so a render caused
                                // by the selection can already find it among the project's
                                // locales.
                                workspace::update_project(ws, change::AddLanguage{code});
                                ws.language.set(code);
                                picker_open.set(false);
                              }),
                              h::span(h::cls("lang-picker-name"), std::string(language.name)),
                              h::span(h::cls("lang-picker-code"), code)));
  }
  // The backdrop is a sibling of the dropdown, not its parent: a click beside the list closes it,
  // while a click on an item doesn't pass through the backdrop's handler.
  return ui::fragment(h::div(h::cls("lang-picker-backdrop"),
                             h::on_click([picker_open] { picker_open.set(false); })),
                      h::div(h::cls("lang-picker-dropdown"), std::move(items),
                             ui::when(record.locales.size() == STORE_LANGUAGES.size(), [] {
                               return h::p(h::cls("lang-picker-empty"), "All languages added");
                             })));
}

ui::Element source_row(const workspace::Ws& ws, const ProjectState& record, const std::string& code,
                       std::size_t index, const std::string& path) {
  TextPair caption;
  // The caption list can be shorter than the image list. With three images and one stored caption,
  // index 0 gets its text, and indexes 1 and 2 keep the empty pair and start with blank inputs.
  // The size test keeps the access in range.
  if (auto texts = record.locale_texts.find(code);
      texts != record.locale_texts.end() && index < texts->second.size())
    caption = texts->second[index];
  // The label counts from 1, but the changes carry the zero-based index: the row shown as "3."
  // removes index 2.
  auto number = index + 1;
  // The part decides which half of the caption an input writes, so it has to match the half passed
  // as value: Title with caption.first, Description with caption.second. Each input event updates
  // the project at once.
  auto caption_input = [&](change::CaptionPart part, const char* placeholder, std::string value) {
    return h::input(
        h::cls("text-input small-input"), h::placeholder(placeholder), h::value(std::move(value)),
        h::on_input([ws, code, index, part](const ui::InputEvent& event) {
          workspace::update_project(ws, change::SetCaption{code, index, part, event.value});
        }));
  };
  // Encoded because the path becomes part of an image address, where a raw "?" or "#" in a file
  // name would end the path early. The visible text and the tooltip keep the plain path.
  auto shown = core::percent_encode_path(path);
  return h::div(
      h::key(path), h::cls("source-item"),
      h::img(h::cls("source-thumb"), h::src(ui::local_image_src("/localimg/" + shown)),
             h::alt(fmt::format("Source screenshot {}", number))),
      h::div(
          h::cls("source-item-right"),
          h::div(h::cls("source-info"), h::span(h::cls("source-index"), fmt::format("{}.", number)),
                 h::span(h::cls("source-path"), h::title(path), path)),
          h::div(h::cls("manual-inputs"),
                 caption_input(change::CaptionPart::Title, "Title (e.g. Welcome)", caption.first),
                 caption_input(change::CaptionPart::Description, "Short description…",
                               caption.second))),
      h::button(h::cls("btn-remove"), h::title("Remove image"),
                h::aria_label(fmt::format("Remove image {}", number)),
                h::on_click([ws, code, index] {
                  workspace::update_project(ws, change::RemoveImage{code, index});
                }),
                cross_icon()));
}

}  // namespace

ui::Element LanguagesStep(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  auto picker_open = ui::use_signal(cx, false);
  const auto& record = ws.project.get();
  const auto& current = ws.language.get();
  bool open = picker_open.get();
  auto current_name = language_display_name(current);
  auto images = source_images_of(record, current);

  std::vector<ui::Element> tabs;
  // A code listed twice in a hand-edited file gets one tab.
  std::vector<std::string> shown;
  for (const auto& code : record.locales) {
    if (listed(shown, code)) continue;
    shown.push_back(code);
    tabs.push_back(language_tab(ws, record, code, current, picker_open));
  }

  std::vector<ui::Element> rows;
  // The loop position becomes the index in SetCaption and RemoveImage, so the rows must keep the
  // order source_images_of returns. Sorting or filtering them here would make a row edit another
  // image.
  for (std::size_t i = 0; i < images.size(); ++i)
    rows.push_back(source_row(ws, record, current, i, images[i]));

  return h::div(
      h::cls("card card-screenshots"),
      h::div(h::cls("lang-tab-bar"), std::move(tabs),
             h::div(h::key("add"), h::cls("lang-tab-add-wrapper"),
                    h::button(h::cls(open ? "lang-tab-add lang-tab-add-open" : "lang-tab-add"),
                              h::title("Add language"), h::aria_label("Add language"),
                              h::on_click([picker_open] { picker_open.set(!picker_open.peek()); }),
                              plus_icon()),
                    ui::when(open, [&] { return language_picker(ws, record, picker_open); })),
             h::div(h::key("right"), h::cls("lang-tab-bar-right"),
                    h::div(h::cls("lang-tab-bar-right-inner"),
                           h::div(h::cls("lang-tab-images-row"),
                                  h::button(h::cls("btn btn-sm"), h::on_click([ws] {
                                              screenshots::start_add_images(ws);
                                            }),
                                            "Add Images…")),
                           h::p(h::cls("lang-tab-images-hint"),
                                fmt::format("Images here belong to {} only.", current_name))))),
      rows.empty()
          ? h::p(h::cls("source-empty"),
                 fmt::format("Add the raw app screenshots for {} to get started. Titles and "
                             "descriptions become the captions on manual screenshots.",
                             current_name))
          : h::div(h::cls("source-list"), std::move(rows)));
}

}  // namespace bq::steps
