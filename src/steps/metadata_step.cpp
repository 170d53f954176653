#include "steps/metadata_step.hpp"

namespace bq::steps {

ui::Element MetadataStep(ui::Cx&) {
  return {};
}

}  // namespace bq::steps
