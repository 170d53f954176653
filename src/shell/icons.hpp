#pragma once
// Inline stroke icons: an svg of class "icon" with one path per entry.
#include <initializer_list>
#include <string>
#include <vector>

#include "ui/element.hpp"

namespace bq::shell {

inline ui::Element icon(std::initializer_list<const char*> paths) {
  namespace h = ui::html;
  std::vector<ui::Element> parts;
  for (const char* d : paths) parts.push_back(h::path(h::d(d)));
  return h::svg(h::cls("icon"), h::view_box("0 0 24 24"), h::aria_hidden(), std::move(parts));
}

inline ui::Element close_icon() {
  return icon({"M18 6L6 18", "M6 6l12 12"});
}

}  // namespace bq::shell
