/*
 * Turns the listed steps into navigation buttons under group labels. The list passes each button
 * its number and whether it is displayed; the button takes the `Ws` from the context to work out
 * its own status and to change the step on a click.
 */
#include "view/step_link.hpp"

#include <fmt/format.h>

#include <string>

#include "steps/icons.hpp"
#include "workspace/ws.hpp"

namespace bq::view {

namespace h = ui::html;

namespace {

ui::Element mark(workspace::StepStatus status, std::uint32_t number) {
  auto content = [&]() -> ui::Element {
    switch (status) {
      case workspace::StepStatus::Running:
        return h::span(h::cls("spinner spinner-dark"));
      case workspace::StepStatus::Attention:
        return ui::text("!");
      case workspace::StepStatus::Done:
        return steps::check_icon();
      case workspace::StepStatus::Pending:
        break;
    }
    // Reached for Pending, the one case that breaks out of the switch instead of returning.
    return ui::text(std::to_string(number));
  };
  return h::span(h::cls(std::string(workspace::status_mark_class(status))), content());
}

}  // namespace

ui::Element StepLink(ui::Cx& cx, const StepLinkProps& props) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  auto status = workspace::evaluate_step_status(ws, props.step);
  const auto& texts = workspace::step_texts(props.step);
  auto step = props.step;
  auto current = h::attr("aria-current", "step");
  // The attribute is built for every button but is present only on the displayed step, so the
  // others carry no aria-current at all.
  current.present = props.active;
  return h::button(
      h::cls("ws-step"), h::cls_if("ws-step-active", props.active), std::move(current),
      h::title(fmt::format("{} — {}", texts.short_name, workspace::status_word(status))),
      h::on_click([ws, step] { workspace::go_to_step(ws, step); }), mark(status, props.number),
      h::span(h::cls("ws-step-label"), std::string(texts.short_name)));
}

std::vector<ui::Element> step_nav_items(const std::vector<WorkflowStep>& listed,
                                        WorkflowStep displayed) {
  // Steps of one group must stand together in listed: a group that came back later would get a
  // second label with the same key.
  std::vector<ui::Element> items;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    auto step = listed[i];
    auto group = workspace::step_texts(step).group;
    if (i == 0 || workspace::step_texts(listed[i - 1]).group != group)
      items.push_back(h::p(h::key(fmt::format("group-{}", group)), h::cls("ws-group-label"),
                           std::string(group)));
    // The key comes from the step and not from its place, so a button keeps its identity when the
    // list gets longer or shorter, while its number may change.
    items.push_back(
        ui::component(StepLink, StepLinkProps{.number = static_cast<std::uint32_t>(i + 1),
                                              .step = step,
                                              .active = step == displayed})
            .key(fmt::format("step-{}", static_cast<int>(step))));
  }
  return items;
}

}  // namespace bq::view
