#pragma once
// What the Build step's doctor and Java cards share while a project is open.
#include <cstdint>

#include "shell/settings.hpp"
#include "ui/component.hpp"
#include "ui/reactive.hpp"

namespace bq::doctor {

struct DoctorState {
  // Raised after every Java scan ends, so the cards that show a Java (the
  // doctor's Java row, the build Java fix) read the new list.
  ui::Signal<std::uint32_t> java_scans;
};

DoctorState use_doctor_state(ui::Cx& cx);

// Once per project view, before any build or check: the process-wide chosen
// Java follows the settings' java_home.
void restore_chosen_java(ui::Cx& cx, ui::Signal<Settings> settings);

}  // namespace bq::doctor
