#pragma once
// The Screenshots step: source images, captions and the generated store images.
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element ScreenshotsStep(ui::Cx& cx);

}  // namespace bq::steps
