// The page the click-latency benchmark drives: 500 rows whose text all change
// with one click.
#include <fmt/core.h>

#include <string>
#include <vector>

#include "ui/host.hpp"
#include "ui/ui.hpp"

namespace ui = bq::ui;
namespace h = bq::ui::html;

namespace {

constexpr int kRows = 500;

ui::Element bench_page(ui::Cx& cx) {
  auto round = ui::use_signal(cx, 0);
  std::vector<int> rows(kRows);
  for (int i = 0; i < kRows; ++i) rows[i] = i;
  return h::div(h::button(h::id("bump"), h::on_click([=] { round.set(round.peek() + 1); }), "Bump"),
                h::ul(h::id("rows"), ui::each(rows, [&](int i) {
                        return h::li(h::key(std::to_string(i)), h::cls("row"),
                                     h::cls_if("odd", i % 2 == 1),
                                     fmt::format("row {} · {}", i, round.get()));
                      })));
}

}  // namespace

int main(int argc, char** argv) {
  auto options = ui::parse_host_args(argc, argv);
  if (!options) {
    fmt::print(stderr, "{}\n", options.error().message);
    return 2;
  }
  return ui::run_host([] { return ui::component(bench_page); }, *options);
}
