#pragma once
// The fixed texts of the workflow steps, which of them a project lists, and the
// readiness marks of the step list.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/workflow_step.hpp"

namespace bq::workspace {

// The steps are named in the workspace as they always were.
using bq::all_workflow_steps;
using bq::WorkflowStep;

struct StepTexts {
  std::string_view group;
  std::string_view short_name;  // the step button, previous/next and fix buttons
  std::string_view title;       // the page heading
  std::string_view blurb;
};

const StepTexts& step_texts(WorkflowStep step);

// A desktop project lists App, Languages and Screenshots only; index order.
std::vector<WorkflowStep> visible_steps(bool desktop);

enum class StepStatus : std::uint8_t { Pending = 0, Running = 1, Attention = 2, Done = 3 };

// "to do", "running", "needs attention", "done": the second half of a step button's title.
std::string_view status_word(StepStatus status);
// The class list of a step button's mark.
std::string_view status_mark_class(StepStatus status);

}  // namespace bq::workspace
