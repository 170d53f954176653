#include "shell/project_slot.hpp"

#include "view/project_view.hpp"
#include "ui/ui.hpp"

namespace bq::shell {

ui::Element project_view_for(const std::string& dir, std::function<void()> on_back) {
  return ui::component(workspace::ProjectView,
                       workspace::ProjectViewProps{dir, std::move(on_back)});
}

}  // namespace bq::shell
