#pragma once
// The one style sheet of the page, both themes in one text.
#include <string_view>

namespace bq::ui {

std::string_view style_sheet();

}  // namespace bq::ui
