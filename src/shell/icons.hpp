#pragma once
// Inline icons of the shell.
#include "ui/stroke_icon.hpp"

namespace bq::shell {

using ui::stroke_icon;

inline ui::Element close_icon() {
  return stroke_icon({"M18 6L6 18", "M6 6l12 12"});
}

}  // namespace bq::shell
