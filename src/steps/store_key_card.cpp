/*
 * Lays out one store key's card from data its caller supplies: check rows, setup form, then the
 * connection test. The rows decide whether the form is folded, and the test's state decides which
 * button appears. The card struct holds rows and test by reference, so both must outlive the call.
 */
#include "steps/store_key_card.hpp"

#include <utility>

#include "steps/check_row_view.hpp"

namespace bq::steps {

namespace h = ui::html;

ui::Element store_key_card(const workspace::Ws& ws, StoreKeyCard card) {
  std::vector<ui::Element> items;
  // Starts true, so an empty row list also folds the form; a single failing row keeps it open.
  bool all_ok = true;
  for (const auto& row : card.rows) {
    items.push_back(render_check_row(ws, row.ok, row.label, row.detail));
    all_ok = all_ok && row.ok;
  }
  // Moving the form between its two places makes it anew.
  auto setup = all_ok ? h::details(h::cls("inline-form"), h::summary("Use a different key"),
                                   ui::component(card.setup))
                      : ui::component(card.setup);
  return h::div(
      h::cls("card"), h::h2(std::move(card.title)), std::move(card.intro),
      h::ul(h::cls("check-list"), std::move(items)), std::move(setup),
      h::div(h::cls("conn-test"),
             card.test.is_running()
                 ? h::button(h::cls("btn btn-sm"), h::disabled(true),
                             h::span(h::cls("spinner spinner-dark")), " Testing…")
                 : h::button(h::cls("btn btn-sm"), h::on_click(std::move(card.start_test)),
                             "Test connection"),
             h::div(h::cls("publish-status-row"),
                    render_status_line(jobs::job_status_of(card.test), "Not tested yet"))));
}

}  // namespace bq::steps
