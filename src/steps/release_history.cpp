/*
 * Renders the stored release records as a table, or a hint while there are none. Rows keep the
 * stored order and nothing is sorted here, so the newest come first only if project.releases is
 * kept that way.
 */
#include "steps/release_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace bq::steps {

namespace h = ui::html;

namespace {
constexpr std::size_t shown_records = 20;
}

// Any platform other than "ios" is labelled Google Play. Build 0 means no build number: version
// 1.2.0 with build 45 gives "1.2.0 (45)", with build 0 just "1.2.0".
ui::Element render_history_row(const ReleaseRecord& record) {
  return h::tr(h::td(record.at), h::td(record.platform == "ios" ? "App Store" : "Google Play"),
               h::td(record.build != 0 ? fmt::format("{} ({})", record.version, record.build)
                                       : record.version),
               h::td(record.action));
}

ui::Element history_card(const ProjectState& project) {
  const auto& releases = project.releases;
  if (releases.empty())
    return h::div(h::cls("card"), h::h2("History"),
                  h::p(h::cls("output-empty"), "Uploads and releases will be listed here."));
  std::vector<ui::Element> rows;
  // Keeps the loop in range: 3 records give 3 rows, 25 give 20.
  auto count = std::min(releases.size(), shown_records);
  for (std::size_t i = 0; i < count; ++i) rows.push_back(render_history_row(releases[i]));
  return h::div(h::cls("card"), h::h2("History"),
                h::table(h::cls("history"),
                         h::thead(h::tr(h::th("When (UTC)"), h::th("Store"), h::th("Version"),
                                        h::th("What"))),
                         h::tbody(std::move(rows))));
}

}  // namespace bq::steps
