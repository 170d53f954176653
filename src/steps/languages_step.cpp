#include "steps/languages_step.hpp"

namespace bq::steps {

ui::Element LanguagesStep(ui::Cx&) {
  return {};
}

}  // namespace bq::steps
