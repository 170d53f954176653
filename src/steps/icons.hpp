#pragma once
// The inline icons of the step pages and the project view: SVG in a 24 × 24
// box drawn in the current text colour (the style sheet sizes them).
#include "ui/element.hpp"

namespace bq::steps {

ui::Element check_icon();
ui::Element warning_icon();
ui::Element cross_icon();
ui::Element plus_icon();
ui::Element chevron_left_icon();
ui::Element chevron_right_icon();
// Filled, in a 20 × 20 box.
ui::Element gear_icon();

}  // namespace bq::steps
