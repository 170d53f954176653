#include "steps/screenshots_step.hpp"

namespace bq::steps {

ui::Element ScreenshotsStep(ui::Cx&) {
  return {};
}

}  // namespace bq::steps
