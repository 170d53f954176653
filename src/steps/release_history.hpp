#pragma once
// The Submit step's History card: the 20 newest release records.
#include "project/project_state.hpp"
#include "ui/element.hpp"

namespace bq::steps {

// When (UTC), store, version with its build number when it has one, what.
ui::Element render_history_row(const ReleaseRecord& record);

ui::Element history_card(const ProjectState& project);

}  // namespace bq::steps
