/*
 * Turns fixed path data into inline SVG elements, built anew on each call. The line icons share
 * one stroke helper, while the filled gear sets up its own svg element.
 */
#include "steps/icons.hpp"

#include <initializer_list>
#include <string>
#include <vector>

#include "ui/stroke_icon.hpp"
namespace bq::steps {

namespace h = ui::html;
using ui::stroke_icon;

namespace {}  // namespace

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
  // The left chevron mirrored about x = 12: its tip is at 16 instead of 8.
  return stroke_icon({"M9 5l7 7-7 7"});
}

// The last subpath is a circle of radius 3 around (10, 10). It must stay in the same path as the
// teeth, or the even-odd rule can't cut it out.
ui::Element gear_icon() {
  // Eight teeth around a hole, one even-odd path.
  return h::svg(
      h::cls("icon icon-fill"), h::view_box("0 0 20 20"), h::aria_hidden(),
      h::path(h::attr("fill-rule", "evenodd"), h::attr("clip-rule", "evenodd"),
              h::d("M16.13 7.55L18.43 8.29 18.43 11.71 16.13 12.45 16.07 12.6 17.17 14.75 "
                   "14.75 17.17 12.6 16.07 12.45 16.13 11.71 18.43 8.29 18.43 7.55 16.13 "
                   "7.4 16.07 5.25 17.17 2.83 14.75 3.93 12.6 3.87 12.45 1.57 11.71 1.57 "
                   "8.29 3.87 7.55 3.93 7.4 2.83 5.25 5.25 2.83 7.4 3.93 7.55 3.87 8.29 "
                   "1.57 11.71 1.57 12.45 3.87 12.6 3.93 14.75 2.83 17.17 5.25 16.07 7.4Z"
                   "M10 7a3 3 0 1 0 0 6 3 3 0 1 0 0-6Z")));
}

}  // namespace bq::steps
