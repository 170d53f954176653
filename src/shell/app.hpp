#pragma once
// The root component: the settings shared by context, the open project, the
// theme, the update, consent and notice banners, and the start screen.
#include "ui/element.hpp"

namespace bq::ui {
class Cx;
}

namespace bq::shell {

ui::Element App(ui::Cx& cx);

}  // namespace bq::shell
