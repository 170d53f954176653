/*
 * Builds the head's markup as one string, with the style sheet inlined in a style element.
 */
#include "ui/page_head.hpp"

#include "ui/style_sheet.hpp"

namespace bq::ui {

std::string page_head() {
  std::string head =
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, "
      "viewport-fit=cover\"><style>";
  head += style_sheet();
  head += "</style>";
  return head;
}

}  // namespace bq::ui
