#include "steps/icons.hpp"

#include <initializer_list>
#include <string>
#include <vector>

namespace bq::steps {

namespace h = ui::html;

namespace {

ui::Element stroke_icon(std::initializer_list<const char*> paths) {
  std::vector<ui::Element> parts;
  for (const char* d : paths) parts.push_back(h::path(h::d(d)));
  return h::svg(h::cls("icon"), h::view_box("0 0 24 24"), h::aria_hidden(), std::move(parts));
}

}  // namespace

ui::Element check_icon() {
  return stroke_icon({"M20 6L9 17l-5-5"});
}

ui::Element warning_icon() {
  return stroke_icon({"M10.3 3.9L2 18a2 2 0 001.7 3h16.6a2 2 0 001.7-3L13.7 3.9a2 2 0 00-3.4 0z",
                      "M12 9v4.5", "M12 17.2h.01"});
}

ui::Element cross_icon() {
  return stroke_icon({"M18 6L6 18", "M6 6l12 12"});
}

ui::Element plus_icon() {
  return stroke_icon({"M12 5v14", "M5 12h14"});
}

ui::Element chevron_left_icon() {
  return stroke_icon({"M15 5l-7 7 7 7"});
}

ui::Element chevron_right_icon() {
  return stroke_icon({"M9 5l7 7-7 7"});
}

ui::Element gear_icon() {
  // A cog of eight teeth around a hole, drawn as one even-odd path.
  return h::svg(
      h::cls("icon icon-fill"), h::view_box("0 0 20 20"), h::aria_hidden(),
      h::path(
          h::attr("fill-rule", "evenodd"), h::attr("clip-rule", "evenodd"),
          h::d("M11.1 1.5l.4 2.2a6.6 6.6 0 011.6.9l2.1-.8 1.1 1.9-1.7 1.5a6.6 6.6 0 010 1.8l1.7 "
               "1.5-1.1 1.9-2.1-.8a6.6 6.6 0 01-1.6.9l-.4 2.2H8.9l-.4-2.2a6.6 6.6 0 01-1.6-.9l-2.1"
               ".8-1.1-1.9 1.7-1.5a6.6 6.6 0 010-1.8L3.7 6.8l1.1-1.9 2.1.8a6.6 6.6 0 011.6-.9l.4-"
               "2.2h2.2zM10 7a3 3 0 100 6 3 3 0 000-6z")));
}

}  // namespace bq::steps
