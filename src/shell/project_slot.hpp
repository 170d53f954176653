#pragma once
// What App shows for an open project: the workspace's project view.
#include <functional>
#include <string>

#include "ui/element.hpp"

namespace bq::shell {

ui::Element project_view_for(const std::string& dir, std::function<void()> on_back);

}  // namespace bq::shell
