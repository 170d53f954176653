#pragma once
// The eight workflow steps of an open project, their fixed texts, which of them
// a project lists, and the readiness marks of the step list.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace bq::workspace {

// List order; the value is the index into the text tables.
enum class WorkflowStep : std::uint8_t {
  AppIdentity = 0,
  Accounts = 1,
  Version = 2,
  Build = 3,
  Languages = 4,
  Screenshots = 5,
  Metadata = 6,
  Submit = 7,
};

inline constexpr std::array<WorkflowStep, 8> all_workflow_steps = {
    WorkflowStep::AppIdentity, WorkflowStep::Accounts,  WorkflowStep::Version,
    WorkflowStep::Build,       WorkflowStep::Languages, WorkflowStep::Screenshots,
    WorkflowStep::Metadata,    WorkflowStep::Submit,
};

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
