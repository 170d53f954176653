#include "steps/submit_step.hpp"

namespace bq::steps {

ui::Element SubmitStep(ui::Cx&) {
  return {};
}

}  // namespace bq::steps
