/*
 * Edits the store listing texts of one language at a time, with a shared card for both stores and
 * one more card for each store the project targets. The language shown comes from ws.language,
 * which the tabs set. A table of field specs drives one common renderer, which reads a text from
 * the project record and sends each edit back through workspace::update_project. Length limits
 * only colour the counters; text that is too long is still passed on in full.
 */
#include "steps/metadata_step.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "workspace/ws.hpp"
#include "steps/field_lens.hpp"
#include "steps/icons.hpp"
#include "steps/store_languages.hpp"

namespace bq::steps {

namespace h = ui::html;

namespace {

using StoreTextField = std::string StoreText::*;

// Describes one editable text. The member pointer lets the same renderer read and write any string
// of StoreText, so a new field needs only a new spec and a call. The limit is in characters, and
// rows picks the kind of editor.
struct FieldSpec {
  const char* label;
  std::size_t limit;
  int rows;
  StoreTextField field;
};

// Trims first, so a text of nothing but spaces counts as missing.
bool is_blank(std::string_view text) {
  return core::trim(text).empty();
}

// Decides the check mark on a tab. A description is needed for either store, a short description
// only when the project targets Android: with just a description, an iOS project is complete and
// an Android one is not. Keywords, promotional text and What's new don't count.
bool language_complete(const ProjectState& record, const std::string& code) {
  auto texts = record.store_texts.find(code);
  if (texts == record.store_texts.end() || is_blank(texts->second.description)) return false;
  return !targets_android(record.platform_type) || !is_blank(texts->second.short_description);
}

ui::Element store_text_language_tabs(const workspace::Ws& ws, const ProjectState& record,
                                     const std::string& shown) {
  std::vector<ui::Element> tabs;
  std::vector<std::string> seen;
  for (const auto& code : record.locales) {
    // A code listed twice gets one tab, which also keeps the element keys below unique.
    if (std::ranges::find(seen, code) != seen.end()) continue;
    seen.push_back(code);
    tabs.push_back(h::div(h::key("tab:" + code),
                          h::cls(code == shown ? "lang-tab lang-tab-active" : "lang-tab"),
                          h::on_click([ws, code] { ws.language.set(code); }),
                          h::span(h::cls("lang-tab-name"), language_display_name(code)),
                          ui::when(language_complete(record, code),
                                   [] { return h::span(h::cls("tab-done"), check_icon()); })));
  }
  return ui::fragment(std::move(tabs));
}

ui::Element render_store_text_field(const workspace::Ws& ws, const ProjectState& record,
                                    const std::string& language, const FieldSpec& spec,
                                    const std::string& hint) {
  std::string value;
  // A language nobody has written for yet has no entry; its value stays empty and the counter
  // shows 0.
  if (auto texts = record.store_texts.find(language); texts != record.store_texts.end())
    value = texts->second.*spec.field;
  // Counted in characters, since value.size() would give UTF-8 bytes and count an "é" twice. The
  // counter is marked only above the limit: for keywords 100/100 is fine and 101/100 is over.
  auto count = core::character_count(value);
  // The member pointer is copied out of spec, so the handler holds no reference to a parameter of
  // a call that has ended by the time it runs.
  auto on_input = h::on_input([ws, language, field = spec.field](const ui::InputEvent& event) {
    workspace::update_project(ws, change::SetStoreText{language, field, event.value});
  });
  // One row gives a single-line input, two or more a textarea. Keywords with 1 row becomes an
  // input, promotional text with 2 a textarea.
  auto editor = spec.rows < 2
                    ? h::input(h::cls("text-input"), h::value(value), std::move(on_input))
                    : h::textarea(h::cls("text-input"), h::attr("rows", std::to_string(spec.rows)),
                                  h::value(value), std::move(on_input));
  return h::div(h::cls("settings-field"),
                h::div(h::cls("field-head"), h::label(spec.label),
                       h::span(h::cls(count > spec.limit ? "char-count char-over" : "char-count"),
                               fmt::format("{}/{}", count, spec.limit))),
                std::move(editor), h::p(h::cls("settings-hint"), hint));
}

constexpr FieldSpec description_field{"Description", 4000, 8, &StoreText::description};
constexpr FieldSpec whats_new_field{"What's new", 4000, 4, &StoreText::whats_new};
constexpr FieldSpec keywords_field{"Keywords", 100, 1, &StoreText::keywords};
constexpr FieldSpec promo_field{"Promotional text", 170, 2, &StoreText::promo_text};
constexpr FieldSpec short_field{"Short description", 80, 1, &StoreText::short_description};

}  // namespace

ui::Element MetadataStep(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  const auto record = ws.project.get();
  const auto& current = ws.language.get();
  const auto& locales = record.locales;
  // The selected language may not be in the project. With locales en-US and de-DE and fr-FR
  // selected, the step shows en-US, and with no locales at all it also falls back to en-US.
  // ws.language itself is left as it is, so everything below must use shown, not current.
  std::string shown = std::ranges::find(locales, current) != locales.end() ? current
                      : locales.empty()                                    ? std::string("en-US")
                                                                           : locales.front();
  std::string first = locales.empty() ? std::string() : locales.front();
  // Copying is offered only when another language than the first is shown and the first has at
  // least one text to copy. A new text field in StoreText has to be added to this test too, or a
  // language with only that field filled gets no button.
  bool copy_offered = false;
  if (auto texts = record.store_texts.find(first);
      shown != first && texts != record.store_texts.end()) {
    const auto& t = texts->second;
    copy_offered = !t.description.empty() || !t.keywords.empty() || !t.promo_text.empty() ||
                   !t.whats_new.empty() || !t.short_description.empty();
  }
  bool ios = targets_ios(record.platform_type);
  bool android = targets_android(record.platform_type);
  auto first_name = language_display_name(first);
  // The counter of What's new runs to 4000 for both stores, so this hint is the only place that
  // tells of the shorter Play length.
  std::string whats_new_hint =
      android
          ? "App Store release notes, and Play release notes (Play keeps the first 500 characters)."
          : "Release notes for this version.";
  auto title_length = core::character_count(record.app_name);

  return ui::fragment(
      h::div(
          h::key("texts"), h::cls("card card-screenshots"),
          h::div(
              h::cls("lang-tab-bar"), store_text_language_tabs(ws, record, shown),
              h::div(
                  h::key("right"), h::cls("lang-tab-bar-right"),
                  ui::when(
                      copy_offered,
                      [&] {
                        return h::button(
                            h::cls("btn btn-sm"),
                            h::title(
                                fmt::format("Start from the {} text, then translate", first_name)),
                            h::on_click([ws, first, shown] {
                              workspace::update_project(ws, change::CopyStoreTexts{first, shown});
                            }),
                            fmt::format("Copy from {}", first_name));
                      }))),
          h::div(h::cls("meta-body"),
                 render_store_text_field(ws, record, shown, description_field,
                                         "Shown on the product page in both stores."),
                 render_store_text_field(ws, record, shown, whats_new_field, whats_new_hint))),
      ui::when(ios,
               [&] {
                 return h::div(
                     h::key("app-store"), h::cls("card"), h::h2("App Store"),
                     render_store_text_field(
                         ws, record, shown, keywords_field,
                         "Comma-separated, no spaces needed. Not shown to users."),
                     render_store_text_field(ws, record, shown, promo_field,
                                             "Can be changed any time without a new version."),
                     h::div(h::cls("settings-field"), h::label("Support URL"),
                            h::input(h::cls("text-input"), h::value(record.support_url),
                                     h::placeholder("https://example.com/support"),
                                     h::on_input([ws](const ui::InputEvent& event) {
                                       // The support URL is one value for the whole project, so it
                                       // is written to ProjectState and not to the texts of the
                                       // language shown.
                                       workspace::update_project(
                                           ws, change::SetText{&ProjectState::support_url,
                                                               event.value});
                                     })),
                            h::p(h::cls("settings-hint"),
                                 "Same for every language. Required before App Review.")));
               }),
      ui::when(android, [&] {
        // The title can't be edited here; the card only measures the app name. A name of 30
        // characters passes, and one of 31 turns the hint into an error.
        return h::div(
            h::key("google-play"), h::cls("card"), h::h2("Google Play"),
            render_store_text_field(ws, record, shown, short_field,
                                    "The one-liner under the app name."),
            h::p(h::cls(title_length <= 30 ? "settings-hint" : "settings-hint hint-error"),
                 fmt::format("The Play title is the App Name from the App step (\"{}\", {}/30).",
                             record.app_name, title_length)));
      }));
}

}  // namespace bq::steps
