/*
 * Builds the pieces the store cards put together: icons, a stage with its status line, the stage's
 * button and a one-row summary of a bundle's checks. The functions hold no state, so what they
 * show follows from their arguments.
 */
#include "steps/release_stage.hpp"

#include <initializer_list>
#include <utility>

#include "workspace/ws.hpp"
#include "steps/check_row_view.hpp"
#include "ui/stroke_icon.hpp"

namespace bq::steps {

namespace h = ui::html;
using ui::stroke_icon;

ui::Element upload_icon() {
  return stroke_icon({"M12 16V4", "M7 9l5-5 5 5", "M4 16v3a2 2 0 002 2h12a2 2 0 002-2v-3"});
}

ui::Element phone_icon() {
  return stroke_icon({"M6 2h12v20H6z", "M11 18.5h2"});
}

ui::Element play_icon() {
  return stroke_icon({"M6 3l14 9-14 9z"});
}

// Takes the button by value so that its handler can be moved into the click closure. The running
// flag only swaps the content; blocking clicks is up to the disabled flag, which the caller sets
// separately.
ui::Element render_stage_button(StageButton button) {
  auto content = button.running
                     ? ui::fragment(h::span(h::cls("spinner")), ui::text(" " + button.running_text))
                     : ui::fragment(upload_icon(), ui::text(button.label));
  auto click = std::move(button.on_click);
  // A page can send the click of a disabled button (its attribute removed): the
  // program keeps to what it rendered.
  bool disabled = button.disabled;
  return h::button(h::cls(button.classes), h::disabled(disabled), h::on_click([click, disabled] {
                     if (click && !disabled) click();
                   }),
                   std::move(content));
}

ui::Element render_release_stage(std::string title, std::string hint, const jobs::JobStatus& status,
                                 std::vector<ui::Element> action) {
  return h::div(h::cls("release-stage"), h::h3(std::move(title)),
                h::p(h::cls("settings-hint"), std::move(hint)),
                h::div(h::cls("publish-status-row"), render_status_line(status, "Ready")),
                std::move(action));
}

ui::Element render_build_checks_row(const workspace::Ws& ws, const std::vector<CheckRow>& rows,
                                    std::string all_fine, workspace::WorkflowStep fix_step) {
  // No results must not read as a pass, so an empty list gives a row that is not ok.
  if (rows.empty()) return render_check_row(ws, false, "Build checks", "Checking…", fix_step);
  // Order decides which failure is shown: with two failed rows, the second appears only once the
  // first is fixed.
  for (const auto& row : rows)
    if (!row.ok)
      return render_check_row(ws, false, "Build checks", row.label + ": " + row.detail, fix_step);
  return render_check_row(ws, true, "Build checks", std::move(all_fine), fix_step);
}

}  // namespace bq::steps
