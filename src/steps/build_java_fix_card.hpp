#pragma once
// Shown only after a build failed for Java: why, which installed Java would
// cure it, and "Build again with Java {}".
#include <functional>
#include <string>

#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::workspace {
struct Ws;
}

namespace bq::steps {

struct BuildJavaFixProps {
  // Starts the same build again (the Build page passes its start handler);
  // without it the button only pins the Java.
  std::function<void(const workspace::Ws&, const std::string& script)> start_build;
};

ui::Element BuildJavaFix(ui::Cx& cx, const BuildJavaFixProps& props);

}  // namespace bq::steps
