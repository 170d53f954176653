#include "steps/accounts_step.hpp"

namespace bq::steps {

ui::Element AccountsStep(ui::Cx&) {
  return {};
}

}  // namespace bq::steps
