#pragma once
// The Build step's first card: can this machine build the project? The
// doctor's rows by group, their one-click fixes and "Check again".
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element DoctorCard(ui::Cx& cx);

}  // namespace bq::steps
