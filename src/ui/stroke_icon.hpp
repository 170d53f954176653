#pragma once
// Inline stroke icons: an svg of class "icon" in a 24 × 24 box with one path
// per entry, drawn in the current text colour (the style sheet sizes them).
#include <initializer_list>
#include <utility>
#include <vector>

#include "ui/element.hpp"

namespace bq::ui {

inline Element stroke_icon(std::initializer_list<const char*> paths) {
  namespace h = html;
  std::vector<Element> parts;
  for (const char* d : paths) parts.push_back(h::path(h::d(d)));
  return h::svg(h::cls("icon"), h::view_box("0 0 24 24"), h::aria_hidden(), std::move(parts));
}

// The cross of every close button.
inline Element close_icon() {
  return stroke_icon({"M18 6L6 18", "M6 6l12 12"});
}

}  // namespace bq::ui
