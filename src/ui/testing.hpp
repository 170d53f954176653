#pragma once
// Component tests without a browser: render a root, look at its HTML or its
// elements, dispatch events the way the page would, and run the UI thread's
// pending work (and its clock) until nothing is left to do.
//
//   ui::testing::Harness page(counter);          // Element counter(ui::Cx&)
//   page.click("button.add");
//   EXPECT_EQ(page.text("#count"), "1");
//   page.input("input[name=title]", "Acme");
//   page.advance(std::chrono::seconds(3));       // fires sleep_for timers
//   EXPECT_EQ(page.scripts().back(), "window.scrollTo(0, 0);");
//
// Selectors: a chain of simple selectors separated by spaces (descendants),
// each `tag`, `#id`, `.class`, `[attr]` or `[attr=value]`, combined freely. A
// selector that matches nothing throws std::logic_error, which the test
// framework reports with the selector.
#include <utility>  // before Asio with Boost 1.74

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/component.hpp"
#include "ui/element.hpp"

namespace bq::ui::testing {

// A snapshot of one element of the page.
struct Found {
  int id = 0;
  std::string tag;
  std::map<std::string, std::string> attributes;  // "class" holds the class list
  std::vector<std::string> classes;
  std::optional<std::string> value;  // the live value, when the program set one
  std::optional<bool> checked;
  std::string text;  // the text content, as the page shows it
  std::string html;  // outer HTML
  bool has_class(const std::string& name) const;
  std::optional<std::string> attribute(const std::string& name) const;
};

class Harness {
 public:
  // Without a root: for tests of signals, memos, effects and tasks in scope().
  Harness();
  explicit Harness(std::function<Element()> root);
  explicit Harness(Element (*root)(Cx&));
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Renders root in place of what was there: for a root that needs state made
  // in scope() first, such as a test workspace given by context.
  //   Harness page;
  //   auto ws = make_test_workspace(page.scope());
  //   page.mount([&] { return ui::with_context(ws, ui::component(identity_card, {})); });
  void mount(std::function<Element()> root);

  boost::asio::io_context& io();
  // The scope above the root component.
  const Scope& scope() const;

  // Runs ready work (handlers, renders, effects, task steps, finished blocking
  // calls) until none is left; the test clock does not move.
  void run_until_idle();
  // Moves the test clock on by duration, firing due sleeps in order, running
  // until idle after each.
  void advance(std::chrono::steady_clock::duration duration);

  std::string html() const;
  std::optional<Found> find(const std::string& selector) const;
  std::vector<Found> find_all(const std::string& selector) const;
  Found get(const std::string& selector) const;  // throws when missing
  // The text content of the first match.
  std::string text(const std::string& selector) const;
  // The first element whose text content, trimmed, equals content.
  std::optional<Found> find_by_text(const std::string& content,
                                    const std::string& selector = "*") const;

  // Events, each followed by run_until_idle. A click on an external link also
  // reaches the link opener, as in the page.
  void click(const std::string& selector);
  void input(const std::string& selector, std::string value);
  void change(const std::string& selector, std::string value);
  void check(const std::string& selector, bool checked);  // change with the checked flag
  void keydown(const std::string& selector, std::string key);
  void focus(const std::string& selector);
  void blur(const std::string& selector);
  void click_id(int id);

  // Scripts evaluated and links opened so far, oldest first.
  const std::vector<std::string>& scripts() const;
  const std::vector<std::string>& opened_links() const;
  // The messages the page received, oldest first (the first is the whole tree).
  const std::vector<nlohmann::json>& messages() const;
  void clear_messages();
  // How many component renders have run so far, all components together.
  int render_count() const;

  struct State;

 private:
  void dispatch(const std::string& selector, nlohmann::json message);
  std::unique_ptr<State> state_;
};

}  // namespace bq::ui::testing
