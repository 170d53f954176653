/*
 * Builds the card that shows what the stores currently hold. The card owns two signals, the rows
 * and the job state, and hands both to start_store_status_refresh on a click; changes to them show
 * up in the list, the button and the status line. Below that, a hint links to the consoles of the
 * platforms the project targets.
 */
#include "steps/store_status_card.hpp"

#include <string>

#include "workspace/ws.hpp"
#include "steps/check_row_view.hpp"
#include "steps/play_starts.hpp"
#include "stores/play_urls.hpp"

namespace bq::steps {

namespace h = ui::html;

// Keeps the order of the input; an empty input gives an empty list, which the card below leaves
// out altogether.
std::vector<ui::Element> render_store_status_rows(const std::vector<stores::StoreStatusRow>& rows) {
  std::vector<ui::Element> items;
  for (const auto& row : rows)
    items.push_back(h::li(h::cls("check-row"),
                          h::div(h::cls("check-text"), h::span(h::cls("check-label"), row.store),
                                 h::span(h::cls("check-detail"), row.text))));
  return items;
}

namespace {

ui::Element console_hint(PlatformType platform) {
  std::vector<ui::Element> parts;
  // The sentence is assembled from pieces because the links sit in the middle of the text.
  parts.push_back(ui::text("Not available through the APIs — check in the consoles: "));
  if (targets_android(platform)) {
    parts.push_back(
        h::a(h::href(std::string(stores::play_console_url)), h::target("_blank"), "Play Console"));
    parts.push_back(ui::text(" (upload key reset, policy inbox, developer verification)"));
  }
  // The separator is needed only between two links: an iOS-only or Android-only project gets its
  // one link without a stray dot.
  if (targets_android(platform) && targets_ios(platform)) parts.push_back(ui::text(" · "));
  if (targets_ios(platform)) {
    parts.push_back(h::a(h::href(app_store_connect_url), h::target("_blank"), "App Store Connect"));
    parts.push_back(ui::text(" (review messages)"));
  }
  return h::p(h::cls("settings-hint"), std::move(parts));
}

}  // namespace

ui::Element StoreStatusCard(ui::Cx& cx) {
  auto ws = ui::use_context<workspace::Ws>(cx);
  auto rows = ui::use_signal(cx, std::vector<stores::StoreStatusRow>{});
  auto status = ui::use_signal(cx, jobs::MessageJobState{});
  // Narrows the dependency to the platform type, so the hint depends on that one field and not on
  // the rest of the project.
  auto platform = ui::use_memo(cx, [ws] { return ws.project.get().platform_type; });

  const auto& shown = rows.get();
  const auto& state = status.get();
  // The button is disabled while a refresh runs, which keeps two refreshes from writing the same
  // signals at once. Rows from an earlier refresh stay visible as long as the signal holds them.
  return h::div(
      h::cls("card"), h::h2("In the stores now"),
      ui::when(!shown.empty(),
               [&] { return h::ul(h::cls("check-list"), render_store_status_rows(shown)); }),
      h::div(h::cls("conn-test"),
             h::button(
                 h::cls("btn btn-sm"), h::disabled(state.is_running()),
                 h::on_click([ws, rows, status] { start_store_status_refresh(ws, rows, status); }),
                 "Refresh from the stores"),
             h::div(h::cls("publish-status-row"),
                    render_status_line(jobs::job_status_of(state),
                                       "Version states from App Store Connect, tracks from "
                                       "Google Play"))),
      console_hint(platform.get()));
}

}  // namespace bq::steps
