#pragma once
// The start screen: recent projects, "Open Existing…" and the new-project panel.
#include <functional>
#include <string>

#include "ui/element.hpp"

namespace bq::ui {
class Cx;
}

namespace bq::shell {

struct ProjectPickerProps {
  // Called with the folder of the project to open.
  std::function<void(const std::string&)> on_open;
};

// Needs the `ui::Signal<Settings>` context that App provides.
ui::Element ProjectPicker(ui::Cx& cx, const ProjectPickerProps& props);

}  // namespace bq::shell
