#pragma once
// The Languages step: the store languages of the project and their tabs.
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element LanguagesStep(ui::Cx& cx);

}  // namespace bq::steps
