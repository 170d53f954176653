#pragma once
// The Store text step: the listing texts of every store language.
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element MetadataStep(ui::Cx& cx);

}  // namespace bq::steps
