/*
 * Builds two small pieces of markup that the step cards share: a coloured status line, and a check
 * row with a mark, a label, a detail and sometimes a button. Both go from values to elements and
 * keep no state, so a card shows a change by calling them again.
 */
#include "steps/check_row_view.hpp"

#include <fmt/format.h>

#include <utility>

#include "workspace/ws.hpp"
#include "steps/icons.hpp"

namespace bq::steps {

namespace h = ui::html;

ui::Element render_status_line(const jobs::JobStatus& status, std::string_view idle_text) {
  using State = jobs::JobStatus::State;
  switch (status.state) {
    case State::Running:
      return ui::fragment(h::span(h::cls("spinner spinner-dark")),
                          h::span(h::cls("publish-status publish-running"), status.text));
    case State::Done:
      return h::span(h::cls("publish-status publish-success"), check_icon(), status.text);
    case State::Failed:
      return h::span(h::cls("publish-status publish-error"), warning_icon(), status.text);
    // Idle falls through to the return below, which also covers a value outside the enum.
    case State::Idle:
      break;
  }
  return h::span(h::cls("publish-status publish-idle"), std::string(idle_text));
}

ui::Element render_check_row(const workspace::Ws& ws, bool ok, std::string_view label,
                             std::string detail, std::optional<workspace::WorkflowStep> fix_step) {
  // The dereference below relies on this condition: a failed row without a step has nowhere to go.
  auto fix = ui::when(!ok && fix_step.has_value(), [&] {
    auto step = *fix_step;
    auto name = workspace::step_texts(step).short_name;
    // The handler holds copies, because the click comes after this call's references have ended.
    return h::button(h::cls("check-fix"), h::title(fmt::format("Go to the {} step", name)),
                     h::on_click([ws, step] { workspace::go_to_step(ws, step); }),
                     fmt::format("{} →", name));
  });
  return h::li(h::cls(ok ? "check-row check-ok" : "check-row check-bad"),
               h::span(h::cls("check-mark"), ok ? check_icon() : warning_icon()),
               h::div(h::cls("check-text"),
                      h::div(h::cls("check-head"),
                             h::span(h::cls("check-label"), std::string(label)), std::move(fix)),
                      h::span(h::cls("check-detail"), std::move(detail))));
}

}  // namespace bq::steps
