#pragma once
// The page's head: the viewport and the whole style sheet.
#include <string>

namespace bq::ui {

std::string page_head();

}  // namespace bq::ui
