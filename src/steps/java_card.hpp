#pragma once
// "Java for builds": which Java Brightquay runs keytool and Gradle with, the
// installs found to pin one, ways to install one, and the terminal option.
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element JavaCard(ui::Cx& cx);

}  // namespace bq::steps
