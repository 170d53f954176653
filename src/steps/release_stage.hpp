#pragma once
// The parts the store cards of the Submit step share: a release stage (title,
// hint, the job's status line, an action), its stage button, the build-checks
// row of a bundle and the cards' icons.
#include <functional>
#include <string>
#include <vector>

#include "jobs/job_state.hpp"
#include "core/check_row.hpp"
#include "workspace/workflow_step.hpp"
#include "ui/element.hpp"

namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

struct StageButton {
  std::string classes;       // "btn stage-btn" or "btn btn-publish"
  std::string label;         // at rest, after the upload icon
  std::string running_text;  // after the spinner while the stage's job runs
  bool running = false;
  bool disabled = false;
  std::function<void()> on_click;
};

ui::Element render_stage_button(StageButton button);

// A "release-stage" block: the status line's idle text is "Ready".
ui::Element render_release_stage(std::string title, std::string hint, const jobs::JobStatus& status,
                                 std::vector<ui::Element> action);

// One check row for a bundle's checks: "Checking…" while there are none yet,
// the first failed one as "{label}: {detail}", else `all_fine`.
ui::Element render_build_checks_row(const workspace::Ws& ws, const std::vector<CheckRow>& rows,
                                    std::string all_fine, workspace::WorkflowStep fix_step);

ui::Element upload_icon();
ui::Element phone_icon();
ui::Element play_icon();

}  // namespace bq::steps
