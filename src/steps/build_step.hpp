#pragma once
// The Build step: the doctor, Java, the build buttons, artifacts and bundle checks.
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element BuildStep(ui::Cx& cx);

}  // namespace bq::steps
