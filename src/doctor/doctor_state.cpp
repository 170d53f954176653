/*
 * Creates the scan counter the cards share, and on the first render copies the saved Java home
 * into the process-wide choice.
 */
#include "doctor/doctor_state.hpp"

#include "doctor/java_for_builds.hpp"

namespace bq::doctor {

DoctorState use_doctor_state(ui::Cx& cx) {
  return DoctorState{.java_scans = ui::use_signal(cx, std::uint32_t{0})};
}

void restore_chosen_java(ui::Cx& cx, ui::Signal<Settings> settings) {
  if (cx.first_render()) set_chosen_java(settings.peek().java_home);
}

}  // namespace bq::doctor
