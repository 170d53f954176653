/*
 * Puts one page in front of the UI library with a small section for each behaviour to be
 * exercised: events, text input, keyed lists, memos, background tasks, scripts, links and key
 * handling. demo_app owns the signals; its handlers change them, and its render reads them back
 * into elements with fixed ids, where the effect can be seen. Signals are handed down to
 * parity_view and worker, which are components of their own. main parses the host arguments and
 * runs DemoRoot, or returns 2 when they do not parse.
 */
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ui/host.hpp"
#include "ui/ui.hpp"

namespace ui = bq::ui;
namespace h = bq::ui::html;

namespace {

// Counts its own renders and shows the count, so a render that should not
// happen shows up on the page.
ui::Element parity_view(ui::Cx& cx, const ui::Signal<int>& raw) {
  // The counter is a plain shared integer and not a signal, so raising it during a render does not
  // itself ask for another render.
  auto renders = ui::use_hook(cx, [] { return std::make_shared<int>(0); });
  // raw is read inside the memo and the view reads just the result. Going from 0 to 2 leaves the
  // text at "even", while going from 2 to 3 changes it to "odd".
  auto parity = ui::use_memo(cx, [=] { return std::string(raw.get() % 2 == 0 ? "even" : "odd"); });
  ++*renders;
  return h::p(h::span(h::id("parity"), parity.get()), " ",
              h::span(h::id("parity-renders"), std::to_string(*renders)));
}

// Each turn blocks on the pool, then writes a signal that outlives it.
ui::Task<> work(ui::Signal<int> ticks) {
  // The loop has no exit of its own, so the task lasts until whatever runs it drops it.
  for (;;) {
    auto slow_step = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    co_await ui::run_blocking(slow_step);
    ticks.set(ticks.peek() + 1);
  }
}

// ticks belongs to demo_app, so the count reached so far is kept when this component is taken away
// and shown again.
ui::Element worker(ui::Cx& cx, const ui::Signal<int>& ticks) {
  ui::use_spawn(cx, [&] { return work(ticks); });
  return h::span(h::id("worker"), "working");
}

struct Row {
  std::string id;
  std::string label;
};

ui::Element demo_app(ui::Cx& cx) {
  auto count = ui::use_signal(cx, 0);
  auto name = ui::use_signal(cx, std::string());
  auto rows = ui::use_signal(cx, std::vector<Row>{{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}});
  auto raw = ui::use_signal(cx, 0);
  auto ticks = ui::use_signal(cx, 0);
  auto working = ui::use_signal(cx, false);
  auto opened = ui::use_signal(cx, std::string());
  auto last_key = ui::use_signal(cx, std::string());
  // Set up through a hook so that later renders do not install the opener again. It puts the
  // address in a signal, which makes an opened link visible on the page.
  ui::use_hook(cx, [=] {
    ui::set_link_opener([=](std::string url) { opened.set(url); });
    return true;
  });

  return h::div(
      h::cls("demo"),
      h::section(h::button(h::id("inc"), h::on_click([=] { count.set(count.peek() + 1); }), "Add"),
                 h::span(h::id("count"), std::to_string(count.get()))),
      h::section(h::input(h::id("name"), h::value(name.get()),
                          h::on_input([=](const ui::InputEvent& e) { name.set(e.value); })),
                 h::span(h::id("echo"), name.get())),
      h::section(h::button(h::id("reverse"), h::on_click([=] {
                             // Reverses the list in place: a, b, c becomes c, b, a with the ids
                             // unchanged.
                             rows.write([](auto& list) { std::reverse(list.begin(), list.end()); });
                           }),
                           "Reverse"),
                 h::ul(h::id("rows"), ui::each(rows.get(),
                                               [](const Row& row) {
                                                 // The key ties the element to the row's id and not
                                                 // to its position. The input has no bound value, so
                                                 // text typed into it lives in the page alone and
                                                 // shows whether the element moved with its row.
                                                 return h::li(h::key(row.id), h::cls("row"),
                                                              h::attr("data-id", row.id),
                                                              h::span(row.label),
                                                              h::input(h::cls("note")));
                                               }))),
      h::section(h::button(h::id("bump-even"), h::on_click([=] { raw.set(raw.peek() + 2); }), "+2"),
                 h::button(h::id("bump-odd"), h::on_click([=] { raw.set(raw.peek() + 1); }), "+1"),
                 ui::component(parity_view, raw)),
      h::section(h::button(h::id("start-worker"), h::on_click([=] { working.set(true); }), "Start"),
                 h::button(h::id("stop-worker"), h::on_click([=] { working.set(false); }), "Stop"),
                 h::span(h::id("ticks"), std::to_string(ticks.get())),
                 ui::when(working.get(), [&] { return ui::component(worker, ticks); })),
      h::section(h::button(h::id("eval"), h::on_click([] {
                             // The script leaves its mark on the body element, outside what this
                             // component renders.
                             ui::eval_script("document.body.dataset.evaluated = 'yes';");
                           }),
                           "Evaluate"),
                 h::a(h::id("external"), h::href("https://example.com/page"), "External"),
                 h::a(h::id("blank"), h::href("/local"), h::target("_blank"), "New window"),
                 h::span(h::id("opened"), opened.get())),
      h::section(h::div(h::id("keys"), h::stop_keys("Escape"),
                        h::on_keydown([=](const ui::KeyEvent& e) { last_key.set(e.key); }),
                        h::input(h::id("keys-input"))),
                 h::span(h::id("last-key"), last_key.get())));
}

ui::Element DemoRoot() {
  return ui::component(demo_app);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = ui::parse_host_args(argc, argv);
  if (!options) {
    fmt::print(stderr, "{}\n", options.error().message);
    return 2;
  }
  return ui::run_host(DemoRoot, *options);
}
