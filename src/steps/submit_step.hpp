#pragma once
// The Submit step: App Store and Google Play cards, store status and history.
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element SubmitStep(ui::Cx& cx);

}  // namespace bq::steps
