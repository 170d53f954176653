#pragma once
// The screen of an open project: it opens the record, creates the workspace
// `Ws` and provides it, and shows the step list, the current step's page and
// the job drawer.
#include <filesystem>
#include <functional>

#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::view {

struct ProjectViewProps {
  std::filesystem::path dir;
  std::function<void()> on_back;
};

// Everything the view owns (cells, memos, effects, job tasks) ends with it.
ui::Element ProjectView(ui::Cx& cx, const ProjectViewProps& props);

}  // namespace bq::view
