/*
 * Renders the settings as a modal dialog over a backdrop and writes edits straight back into the
 * shared settings signal. The input handlers go through save_field, which changes the signal and
 * then stores the record, so there is no apply or cancel step and closing saves nothing. The steps
 * field passes through inference_steps_entry first, while the key and the style are stored as
 * typed. Closing is left to the owner through on_close, which the backdrop, the close button and
 * the Escape key call.
 */
#include "settings/settings_popup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/text.hpp"
#include "settings/settings.hpp"
#include "ui/stroke_icon.hpp"
#include "ui/ui.hpp"

namespace bq {
namespace {

namespace h = ui::html;

// The change goes into the signal first and peek then reads the record with it applied, so memory
// and disk are given the same values. The result of the save is dropped: the new value stays in
// the signal even when writing fails.
void save_field(ui::Signal<Settings> settings, const std::function<void(Settings&)>& change) {
  settings.write(change);
  (void)save_settings(settings.peek());
}

}  // namespace

std::optional<std::uint32_t> inference_steps_entry(std::string_view text) {
  auto value = core::parse_u32(text);
  if (!value) return std::nullopt;
  // Numbers out of range are pulled to the nearest bound, not refused: "7" gives 10, "35" stays 35
  // and "500" gives 50.
  return std::clamp<std::uint32_t>(*value, 10, 50);
}

ui::Element SettingsPopup(ui::Cx& cx, const SettingsPopupProps& props) {
  auto settings = ui::use_context<ui::Signal<Settings>>(cx);
  // Key presses reach the dialog only while the focus is inside it, so it takes the focus once
  // rendered; the tabindex of -1 lets a div be focused from script.
  ui::use_effect(cx,
                 [] { ui::eval_script("document.querySelector('.settings-popup')?.focus();"); });
  // Copied out of props because the handlers run after this call has returned, and props is only a
  // reference.
  auto on_close = props.on_close;
  const Settings& current = settings.get();

  auto close_settings = [on_close] { on_close(); };
  auto close_settings_on_escape = [on_close](const ui::KeyEvent& e) {
    if (e.key == "Escape") on_close();
  };
  auto set_fal_key = [settings](const ui::InputEvent& e) {
    save_field(settings, [&](Settings& s) { s.fal_key = e.value; });
  };
  auto set_phone_style = [settings](const ui::InputEvent& e) {
    save_field(settings, [&](Settings& s) { s.phone_style = e.value; });
  };
  auto set_inference_steps = [settings](const ui::InputEvent& e) {
    // With 50 stored, typing "500" yields 50 again, so the script below puts "50" into the field;
    // typing "50" itself matches the text and runs no script.
    auto steps = inference_steps_entry(e.value);
    if (!steps) return;
    // An entry that clamps to the stored number changes nothing to render, so the
    // page would go on showing what was typed.
    if (*steps == settings.peek().inference_steps && e.value != std::to_string(*steps))
      ui::eval_script(fmt::format(
          "document.querySelector('.settings-popup input[type=number]').value = '{}';", *steps));
    save_field(settings, [&](Settings& s) { s.inference_steps = *steps; });
  };

  // A refused key lives for this session only; the user should know.
  std::optional<ui::Element> key_problem;
  if (auto problem = credential_store_problem())
    key_problem = h::p(h::cls("settings-hint hint-error"),
                       fmt::format("The system keyring did not take the key ({}); it is kept "
                                   "for this session only.",
                                   *problem));

  return ui::fragment(
      h::div(h::cls("settings-backdrop"), h::on_click(close_settings)),
      h::div(
          h::cls("settings-popup settings-popup-wide"), h::role("dialog"),
          h::attr("aria-modal", "true"), h::aria_label("Settings"), h::attr("tabindex", "-1"),
          h::stop_keys("Escape"), h::on_keydown(close_settings_on_escape),
          h::div(h::cls("settings-header"), h::h2("Settings"),
                 h::button(h::cls("btn btn-icon"), h::title("Close settings"),
                           h::aria_label("Close settings"), h::on_click(close_settings),
                           ui::close_icon())),
          h::p(h::cls("settings-section-title"), "Screenshot Generation"),
          h::div(h::cls("settings-field"), h::label("fal.ai API Key"),
                 h::input(h::cls("text-input"), h::type("password"),
                          h::placeholder("Enter your fal.ai API key"), h::value(current.fal_key),
                          h::on_input(set_fal_key)),
                 h::p(h::cls("settings-hint"), "Get a key at fal.ai/dashboard/keys"),
                 std::move(key_problem)),
          h::div(h::cls("settings-field"), h::label("Device Style"),
                 h::input(h::cls("text-input"), h::placeholder("modern smartphone"),
                          h::value(current.phone_style), h::on_input(set_phone_style)),
                 h::p(h::cls("settings-hint"), "e.g. modern smartphone, iPhone 16, iPad Pro")),
          h::div(h::cls("settings-field"), h::label("Inference Steps"),
                 h::input(h::cls("text-input"), h::type("number"), h::attr("min", "10"),
                          h::attr("max", "50"), h::value(std::to_string(current.inference_steps)),
                          h::on_input(set_inference_steps)),
                 h::p(h::cls("settings-hint"), "More steps = better quality but slower (10–50)")),
          h::div(
              h::cls("settings-field settings-path"),
              h::p(h::cls("settings-hint"), fmt::format("Config: {}", settings_path().string())))));
}

}  // namespace bq
