/*
 * Wraps ProjectView as a component, so callers need not include the view's own header.
 */
#include "shell/project_slot.hpp"

#include "ui/ui.hpp"
#include "view/project_view.hpp"

namespace bq::shell {

ui::Element project_view_for(const std::string& dir, std::function<void()> on_back) {
  return ui::component(view::ProjectView, view::ProjectViewProps{dir, std::move(on_back)});
}

}  // namespace bq::shell
