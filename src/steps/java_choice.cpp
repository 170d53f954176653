#include "steps/java_choice.hpp"

#include "doctor/java_for_builds.hpp"
#include "workspace/ws.hpp"
#include "settings/settings.hpp"

namespace bq::steps {

void select_build_java(const workspace::Ws& ws, const std::string& home) {
  // The process-wide choice first: writing the settings wakes the doctor, whose
  // checks read it on the blocking pool.
  doctor::set_chosen_java(home);
  ws.settings.write([&](Settings& settings) { settings.java_home = home; });
  (void)save_settings(ws.settings.peek());
}

}  // namespace bq::steps
