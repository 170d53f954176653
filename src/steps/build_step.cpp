#include "steps/build_step.hpp"

namespace bq::steps {

ui::Element BuildStep(ui::Cx&) {
  return {};
}

}  // namespace bq::steps
