/*
 * Turns one screenshot size flag of a project on or off.
 */
#include "steps/field_lens.hpp"

#include <vector>

namespace bq::steps {

namespace {

// The bounds check for all three setters: writing past a vector's end is undefined, so with two
// flags index 2 is ignored.
void set_flag(std::vector<bool>& flags, std::size_t index, bool on) {
  if (index < flags.size()) flags[index] = on;
}

}  // namespace

void set_ios_target(ProjectState& project, std::size_t index, bool on) {
  set_flag(project.ios_targets, index, on);
}

void set_android_target(ProjectState& project, std::size_t index, bool on) {
  set_flag(project.android_targets, index, on);
}

void set_desktop_target(ProjectState& project, std::size_t index, bool on) {
  set_flag(project.desktop_targets, index, on);
}

}  // namespace bq::steps
