#pragma once
// One button of the step list with its readiness mark, and the list itself.
#include <cstdint>
#include <vector>

#include "ui/component.hpp"
#include "ui/element.hpp"
#include "workspace/workflow_step.hpp"

namespace bq::view {

struct StepLinkProps {
  std::uint32_t number = 0;  // 1-based place among the listed steps
  WorkflowStep step = WorkflowStep::AppIdentity;
  bool active = false;
  bool operator==(const StepLinkProps&) const = default;
};

ui::Element StepLink(ui::Cx& cx, const StepLinkProps& props);

// Group labels where the group changes, and one StepLink per listed step.
std::vector<ui::Element> step_nav_items(const std::vector<WorkflowStep>& listed,
                                        WorkflowStep displayed);

}  // namespace bq::view
