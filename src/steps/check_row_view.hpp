#pragma once
// The pieces every card shares: the status line of a job or a card's own
// action, and one line of a check list with its fix button.
#include <optional>
#include <string>
#include <string_view>

#include "jobs/job_state.hpp"
#include "workspace/workflow_step.hpp"
#include "ui/element.hpp"

namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

// Put the result inside an element of class "publish-status-row". Idle shows
// `idle_text`, whatever text the status still carries.
ui::Element render_status_line(const jobs::JobStatus& status, std::string_view idle_text);

// A failed row with a fix step gets a button that goes to that step; a passing
// row never has one.
ui::Element render_check_row(const workspace::Ws& ws, bool ok, std::string_view label,
                             std::string detail,
                             std::optional<workspace::WorkflowStep> fix_step = std::nullopt);

}  // namespace bq::steps
