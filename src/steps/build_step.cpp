#include "steps/build_step.hpp"

#include "steps/build_java_fix_card.hpp"
#include "steps/doctor_card.hpp"
#include "steps/java_card.hpp"

namespace bq::steps {

namespace h = ui::html;

ui::Element BuildStep(ui::Cx&) {
  return h::div(h::cls("build-step"), ui::component(DoctorCard), ui::component(JavaCard),
                ui::component(BuildJavaFix, BuildJavaFixProps{}));
}

}  // namespace bq::steps
