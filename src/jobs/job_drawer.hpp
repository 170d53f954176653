#pragma once
// JobDrawer, the bar at the foot of the project view: a chip for every job kind
// that has left Idle, a toggle for the log, and the selected kind's failure and
// log. It reads the JobBoard from the context (use_job_board provides it).
#include <string>

#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::jobs {

ui::Element job_drawer(ui::Cx& cx);

// One log line as a paragraph whose class is log_line_class of the line.
ui::Element log_line_view(const std::string& line);

}  // namespace bq::jobs
