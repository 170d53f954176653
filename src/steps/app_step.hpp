#pragma once
// The App step: the app's identity, its platforms and its icon, each edit saved
// at once; with the Android package card and the source code card.
#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::steps {

ui::Element AppStep(ui::Cx& cx);
// "Android package across the project": only for Android projects with a package.
ui::Element IdentifiersCard(ui::Cx& cx);
// "Source code": whether the code is committed and pushed.
ui::Element SourceCard(ui::Cx& cx);

}  // namespace bq::steps
