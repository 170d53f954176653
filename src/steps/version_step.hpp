#pragma once
// The Version step: the version the stores show, its bumps, the next build
// numbers and their automatic increase; every edit saved at once.
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element VersionStep(ui::Cx& cx);

}  // namespace bq::steps
