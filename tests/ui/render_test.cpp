/*
 * Checks how components become messages to the page, mostly by mounting small ones in a Harness
 * and comparing its HTML, messages and render count. The first message carries the whole tree
 * under "reset"; later ones carry "edits", arrays that start with the kind of edit and a node id,
 * or a script under "eval". Host components copy their signals out through pointers in their
 * props, so a test can change state from outside and then let run_until_idle render and patch.
 * Clearing the messages first makes the later counts cover one change alone. The last test drives
 * a Mount directly, because it must decide when a patch has left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/mount_internal.hpp"
#include "ui/testing.hpp"
#include "ui/ui.hpp"

namespace ui = bq::ui;
namespace h = bq::ui::html;
using ui::testing::Harness;

namespace {

// Counts the edits of each kind in the messages the page received.
int count_edits(const Harness& page, const std::string& op) {
  // Messages without "edits", such as a reset or a script, have nothing to count and are skipped.
  int n = 0;
  for (const auto& message : page.messages())
    if (message.contains("edits"))
      for (const auto& edit : message["edits"])
        if (edit[0] == op) ++n;
  return n;
}

// The get during the render subscribes the component to count, so a click makes it render again.
// The click handler only needs the current number and therefore peeks.
ui::Element counter(ui::Cx& cx) {
  auto count = ui::use_signal(cx, 0);
  return h::div(h::cls("counter"), h::span(h::id("count"), std::to_string(count.get())),
                h::button(h::cls("add"), h::on_click([=] { count.set(count.peek() + 1); }), "Add"));
}

}  // namespace

TEST(Render, ClickChangesOnlyTheTextThatChanged) {
  Harness page(counter);
  EXPECT_EQ(
      page.html(),
      R"(<div class="counter"><span id="count">0</span><button class="add">Add</button></div>)");
  // Without the first reset message, each click leaves one message, so index 1 below is the patch
  // of the second click.
  page.clear_messages();
  page.click("button.add");
  page.click("div.counter button");
  EXPECT_EQ(page.text("#count"), "2");
  ASSERT_EQ(page.messages().size(), 2u);
  // The edit names the text node, not the span around it; the text node's id is the span's id plus
  // 1.
  EXPECT_EQ(page.messages()[1]["edits"].dump(),
            nlohmann::json::array({nlohmann::json::array({"text", page.get("#count").id + 1, "2"})})
                .dump());
}

TEST(Render, TextIsAlwaysText) {
  // The unary plus turns the lambda, which captures nothing, into a plain function pointer.
  Harness page(+[](ui::Cx&) {
    return h::p(h::title("\"quoted\" & <b>"), "<script>alert(1)</script> & more");
  });
  EXPECT_EQ(page.html(),
            "<p title=\"&quot;quoted&quot; &amp; &lt;b&gt;\">&lt;script&gt;alert(1)&lt;/script&gt; "
            "&amp; more</p>");
  // The message holds the text as it was written; escaping shows only in the HTML form checked
  // above.
  auto first = page.messages().front();
  EXPECT_EQ(first["reset"][0]["ch"][0]["t"], "<script>alert(1)</script> & more");
}

// The page parses every message as JSON, so any text a component shows (a
// file name, a tool's output) must arrive as valid JSON text, in the tree and in
// an edit; bytes that are not UTF-8 arrive as U+FFFD.
TEST(Render, AnyTextCrossesToThePageAsValidJson) {
  struct Case {
    std::string text, page_sees;
  };
  const std::string bad = "\xEF\xBF\xBD";
  // The length 14 takes the literal's closing zero byte into the text, after its 13 written
  // characters. In malformed input each rejected byte gives one U+FFFD: the cut sequence E2 82
  // gives two, the surrogate ED A0 80 gives three.
  const std::vector<Case> cases = {
      {"say \"hi\" \\ back", "say \"hi\" \\ back"},
      {std::string("tab\tline\nnul\x01", 14), std::string("tab\tline\nnul\x01", 14)},
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80 \xE2\x82\xAC", "caf\xC3\xA9 \xF0\x9F\x9A\x80 \xE2\x82\xAC"},
      {"latin-1 caf\xE9!", "latin-1 caf" + bad + "!"},
      {"cut \xE2\x82", "cut " + bad + bad},
      {"overlong \xC0\xAF", "overlong " + bad + bad},
      {"surrogate \xED\xA0\x80", "surrogate " + bad + bad + bad},
      {"\xFF", bad},
  };
  for (const auto& c : cases) {
    // Declared before the page, because the first render already writes the component's signal
    // into it.
    ui::Signal<std::string> shown;
    Harness page([&] {
      return ui::component(
          +[](ui::Cx& cx, const std::pair<std::string, ui::Signal<std::string>*>& p) {
            // The case's text crosses twice: in the title as part of the first tree, and later as
            // an edit that replaces "first".
            auto text = ui::use_signal(cx, std::string("first"));
            *p.second = text;
            return h::p(h::title(p.first), text.get());
          },
          std::pair<std::string, ui::Signal<std::string>*>{c.text, &shown});
    });
    EXPECT_EQ(page.messages().front()["reset"][0]["a"]["title"], c.page_sees) << c.text;
    shown.set(c.text);
    page.run_until_idle();
    // A text edit is laid out as kind, node id, text, so index 2 is what the page sees.
    EXPECT_EQ(page.messages().back()["edits"][0][2], c.page_sees) << c.text;
  }
}

namespace {

using Items = ui::Signal<std::vector<std::string>>;

// The list's signal is handed out so that tests can change it as a task would.
struct ListProps {
  std::vector<std::string> initial;
  // Written again in each render, so the target must live as long as the page does.
  Items* out;
};

ui::Element keyed_list(ui::Cx& cx, const ListProps& props) {
  auto items = ui::use_signal(cx, props.initial);
  *props.out = items;
  // The key ties a row to its item rather than to its position. The class "first" also follows the
  // item "a", not the top place, so a reorder changes no class.
  return h::ul(ui::each(items.get(), [](const std::string& item) {
    return h::li(h::key(item), h::cls("row"), h::cls_if("first", item == "a"),
                 h::input(h::name(item)), item);
  }));
}

// Members are initialised in the order they are declared, and building page already renders the
// list, which assigns items. With the two swapped, items would be assigned before its own
// constructor ran. The lambda keeps this, so a ListPage must stay where it was built.
struct ListPage {
  Items items;
  Harness page;
  explicit ListPage(std::vector<std::string> initial)
      : page([this, initial] {
          return ui::component(keyed_list, ListProps{initial, &items});
        }) {}

  std::vector<int> ids() const {
    std::vector<int> out;
    for (const auto& row : page.find_all("li.row")) out.push_back(row.id);
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& row : page.find_all("li.row")) out.push_back(row.text);
    return out;
  }
  // A row with this text must be on the page, because the lookup's result is dereferenced
  // directly.
  int id_of(const std::string& text) const { return page.find_by_text(text, "li")->id; }
};

}  // namespace

TEST(Diff, KeyedReorderMovesRowsInsteadOfMakingThemAgain) {
  ListPage list({"a", "b", "c", "d", "e"});
  // Ids taken before the change show afterwards whether a row is the same node or a new one with
  // equal text.
  std::map<std::string, int> before;
  for (auto name : {"a", "b", "c", "d", "e"}) before[name] = list.id_of(name);
  list.page.clear_messages();

  list.items.set({"e", "b", "c", "d", "a"});
  list.page.run_until_idle();
  EXPECT_EQ(list.texts(), (std::vector<std::string>{"e", "b", "c", "d", "a"}));
  for (auto name : {"a", "b", "c", "d", "e"}) EXPECT_EQ(list.id_of(name), before[name]) << name;
  EXPECT_EQ(count_edits(list.page, "create"), 0);
  EXPECT_EQ(count_edits(list.page, "remove"), 0);
  // b, c and d stay; only the two ends move.
  EXPECT_EQ(count_edits(list.page, "move"), 2);
}

TEST(Diff, InsertAndRemoveTouchOnlyThoseRows) {
  ListPage list({"a", "b", "c"});
  int b = list.id_of("b"), c = list.id_of("c");
  list.page.clear_messages();
  // Going from a, b, c to b, x, c drops a and adds x, while b and c keep their order and so need
  // no move.
  list.items.set({"b", "x", "c"});
  list.page.run_until_idle();
  EXPECT_EQ(list.texts(), (std::vector<std::string>{"b", "x", "c"}));
  EXPECT_EQ(list.id_of("b"), b);
  EXPECT_EQ(list.id_of("c"), c);
  // One create edit brings the whole row, with its input and text inside.
  EXPECT_EQ(count_edits(list.page, "create"), 1);
  EXPECT_EQ(count_edits(list.page, "remove"), 1);
  EXPECT_EQ(count_edits(list.page, "move"), 0);
  // The new row goes in before c.
  for (const auto& edit : list.page.messages().back()["edits"]) {
    if (edit[0] == "create") {
      // Index 2 of a create edit is the id of the node that the new one is placed in front of.
      EXPECT_EQ(edit[2], c);
    }
  }
}

namespace {

struct BadgeProps {
  bool busy;
  std::string label;
  // Comparing all fields lets both the signal and the child component recognise a value that has
  // not changed.
  bool operator==(const BadgeProps&) const = default;
};

ui::Element badge(ui::Cx&, const BadgeProps& props) {
  return h::button(h::cls("btn"), h::cls_if("busy", props.busy), h::disabled(props.busy),
                   h::title(props.label), props.label);
}

}  // namespace

struct BadgeHostProps {
  BadgeProps initial;
  ui::Signal<BadgeProps>* out;
};

ui::Element badge_host(ui::Cx& cx, const BadgeHostProps& props) {
  auto current = ui::use_signal(cx, props.initial);
  *props.out = current;
  // Reading current here subscribes the host, which renders first and hands the new props down to
  // the badge.
  return ui::component(badge, current.get());
}

TEST(Diff, AttributeAndClassChangesAreSentAlone) {
  struct Case {
    BadgeProps from, to;
    std::string edits;  // with the element's id as 0
  };
  // A boolean attribute that turns on is sent as an empty string, one that turns off as null. A
  // class change sends the full list, as in "btn busy". The label feeds both the title and the
  // text, so changing it gives two edits.
  std::vector<Case> cases = {
      {{false, "Build"}, {true, "Build"}, R"([["attr",0,"disabled",""],["class",0,"btn busy"]])"},
      {{true, "Build"}, {false, "Build"}, R"([["attr",0,"disabled",null],["class",0,"btn"]])"},
      {{false, "Build"}, {false, "Upload"}, R"([["attr",0,"title","Upload"],["text",0,"Upload"]])"},
      {{false, "Build"}, {false, "Build"}, "none"},
  };
  for (const auto& c : cases) {
    ui::Signal<BadgeProps> props;
    Harness page([&] { return ui::component(badge_host, BadgeHostProps{c.from, &props}); });
    page.clear_messages();
    // A real change costs two renders, the host and then the badge. Setting equal props costs
    // none, because the signal announces nothing and the host is not asked to render.
    int renders = page.render_count();
    props.set(c.to);
    page.run_until_idle();
    std::string edits = "none";
    if (!page.messages().empty()) {
      auto list = page.messages().back()["edits"];
      // Real ids are not known in advance, so they are set to 0 to match the expected strings.
      // This edits a copy of the message.
      for (auto& edit : list) edit[1] = 0;
      edits = list.dump();
    }
    EXPECT_EQ(edits, c.edits) << c.to.label << " busy " << c.to.busy;
    // Equal props leave the child alone; the host alone renders again.
    EXPECT_EQ(page.render_count() - renders, c.edits == "none" ? 0 : 2);
  }
}

namespace {

// Typing goes round through draft: the input event sets it, and the next render puts it into both
// the input's value and the echo.
ui::Element editor(ui::Cx& cx) {
  auto draft = ui::use_signal(cx, std::string());
  return h::div(h::cls("editor"),
                h::input(h::value(draft.get()),
                         h::on_input([=](const ui::InputEvent& e) { draft.set(e.value); })),
                h::span(h::cls("echo"), draft.get()));
}

struct ShellProps {
  ui::Signal<bool>* banner_out;
  ui::Signal<int>* other_out;
};

ui::Element shell(ui::Cx& cx, const ShellProps& props) {
  auto banner = ui::use_signal(cx, false);
  auto other = ui::use_signal(cx, 0);
  *props.banner_out = banner;
  *props.other_out = other;
  // The banner stands before the editor, so showing or hiding it tests whether the editor is still
  // matched with its earlier self.
  return ui::fragment(
      ui::when(banner.get(), [] { return h::div(h::cls("banner"), "New version"); }),
      h::p(std::to_string(other.get())), ui::component(editor));
}

}  // namespace

TEST(Hooks, ChildKeepsItsStateWhenItsParentRendersAndSiblingsAppear) {
  ui::Signal<bool> banner;
  ui::Signal<int> other;
  Harness page([&] { return ui::component(shell, ShellProps{&banner, &other}); });
  page.input(".editor input", "Acme");
  EXPECT_EQ(page.text(".echo"), "Acme");
  // Equal text could also come from a rebuilt input; an equal id shows that the node itself was
  // kept.
  int input_id = page.get(".editor input").id;

  other.set(1);      // the parent renders; the child's props are equal
  banner.set(true);  // a sibling appears before the child
  page.run_until_idle();
  EXPECT_TRUE(page.find(".banner"));
  EXPECT_EQ(page.text(".echo"), "Acme");
  EXPECT_EQ(page.get(".editor input").id, input_id);
  EXPECT_EQ(page.get(".editor input").value, "Acme");

  banner.set(false);
  page.run_until_idle();
  EXPECT_FALSE(page.find(".banner"));
  EXPECT_EQ(page.text(".echo"), "Acme");
}

namespace {

// Has no equality operator. The test changes it through write, which announces without comparing.
struct Project {
  std::string name;
  std::string version;
};

ui::Element name_view(ui::Cx& cx, const ui::Signal<Project>& project) {
  // The memo stands between the project and the render: a new version computes it again, but the
  // view is subscribed only to the name.
  auto name = ui::use_memo(cx, [=] { return project.get().name; });
  return h::h1(name.get());
}

struct ProjectHostProps {
  ui::Signal<Project>* out;
};

ui::Element project_host(ui::Cx& cx, const ProjectHostProps& props) {
  auto project = ui::use_signal(cx, Project{"Acme", "1.0"});
  *props.out = project;
  // Passes the signal itself without reading it, so a change to the project does not render the
  // host. That is why a new name costs one render and not two.
  return h::main_(ui::component(name_view, project));
}

}  // namespace

TEST(Hooks, MemoWhoseValueStaysRendersNothing) {
  ui::Signal<Project> project;
  Harness page([&] { return ui::component(project_host, ProjectHostProps{&project}); });
  int renders = page.render_count();
  page.clear_messages();
  project.write([](Project& p) { p.version = "1.1"; });
  page.run_until_idle();
  EXPECT_EQ(page.render_count(), renders);
  EXPECT_TRUE(page.messages().empty());

  project.write([](Project& p) { p.name = "Acme Tools"; });
  page.run_until_idle();
  EXPECT_EQ(page.text("h1"), "Acme Tools");
  EXPECT_EQ(page.render_count(), renders + 1);
}

namespace {

struct Ws {
  ui::Signal<int> step;
};

ui::Element step_page(ui::Cx& cx) {
  auto ws = ui::use_context<Ws>(cx);
  // Reading step subscribes the effect, so the page scrolls to the top after the first render and
  // again after each step.
  ui::use_effect(cx, [=] {
    ws.step.get();
    ui::eval_script("window.scrollTo(0, 0);");
  });
  return h::div(h::a(h::href("https://example.com/docs"), h::target("_blank"), "Docs"),
                h::a(h::href("#top"), h::cls("internal"), "Top"),
                h::button(h::cls("next"), h::on_click([=] { ws.step.set(ws.step.peek() + 1); }),
                          "Step ", std::to_string(ws.step.get())));
}

ui::Element workspace(ui::Cx& cx) {
  auto step = ui::use_signal(cx, 0);
  // Provided while the host renders, before the child exists, so that the child's use_context
  // finds it on the way up.
  ui::provide_context(cx, Ws{step});
  return ui::component(step_page);
}

}  // namespace

TEST(Page, EffectsRunAfterThePatchAndLinksGoToTheOpener) {
  Harness page(workspace);
  // Mounting has already run the effect once; clearing the messages then leaves only what the
  // click causes.
  ASSERT_EQ(page.scripts().size(), 1u);
  page.clear_messages();
  page.click("button.next");
  // The order matters: the patch goes first, so the script acts on the page as it looks after the
  // change.
  ASSERT_EQ(page.messages().size(), 2u);
  EXPECT_TRUE(page.messages()[0].contains("edits"));
  EXPECT_EQ(page.messages()[1]["eval"], "window.scrollTo(0, 0);");

  page.click("a[target=_blank]");
  page.click("a.internal");
  // Only the link with the target "_blank" reaches the opener; the one to "#top" does not.
  EXPECT_EQ(page.opened_links(), (std::vector<std::string>{"https://example.com/docs"}));
}

TEST(Page, ACardRendersAloneWithAContextMadeByTheTest) {
  // Created without a component, so that the signal can be made in the page's scope before
  // anything is mounted.
  Harness page;
  auto step = ui::create_signal(page.scope(), 4);
  // with_context takes the place of workspace here, and the test keeps the signal, so it can both
  // set the start value and read the result.
  page.mount([&] { return ui::with_context(Ws{step}, ui::component(step_page)); });
  EXPECT_EQ(page.text("button.next"), "Step 4");
  page.click("button.next");
  EXPECT_EQ(step.peek(), 5);
  EXPECT_EQ(page.text("button.next"), "Step 5");
}

namespace {

// The loop has no end of its own; the task stops when the component that spawned it goes away. The
// signal is a parameter by value, so the coroutine keeps its own handle while it sleeps.
ui::Task<> poll_every_second(ui::Signal<int> polls) {
  for (;;) {
    co_await ui::sleep_for(std::chrono::seconds(1));
    polls.set(polls.peek() + 1);
  }
}

ui::Element poller(ui::Cx& cx, const ui::Signal<int>& polls) {
  ui::use_spawn(cx, [&] { return poll_every_second(polls); });
  return h::span(h::cls("poller"), "polling");
}

struct PollerHostProps {
  ui::Signal<bool>* shown_out;
  ui::Signal<int>* polls_out;
};

ui::Element poller_host(ui::Cx& cx, const PollerHostProps& props) {
  auto shown = ui::use_signal(cx, true);
  // Held by the host rather than the poller, so the count can still be read, and goes on from 3,
  // after the poller has left and come back.
  auto polls = ui::use_signal(cx, 0);
  *props.shown_out = shown;
  *props.polls_out = polls;
  return h::div(ui::when(shown.get(), [&] { return ui::component(poller, polls); }));
}

}  // namespace

TEST(Hooks, TasksOfAComponentEndWhenItLeavesTheTree) {
  ui::Signal<bool> shown;
  ui::Signal<int> polls;
  Harness page([&] { return ui::component(poller_host, PollerHostProps{&shown, &polls}); });
  // The sleeps end after 1, 2 and 3 seconds, giving 3 polls. A task still alive would add 5 more
  // during the later wait.
  page.advance(std::chrono::seconds(3));
  EXPECT_EQ(polls.peek(), 3);
  shown.set(false);
  page.run_until_idle();
  EXPECT_FALSE(page.find(".poller"));
  page.advance(std::chrono::seconds(5));
  EXPECT_EQ(polls.peek(), 3);
  // Shown again, it starts afresh with a task of its own.
  shown.set(true);
  page.run_until_idle();
  page.advance(std::chrono::seconds(1));
  EXPECT_EQ(polls.peek(), 4);
}

TEST(Page, EventsForElementsThatAreGoneAreDropped) {
  Harness page(counter);
  // No element has this id. The next click does reach an element, but one without a handler;
  // neither may disturb the counter.
  page.click_id(9999);
  page.click_id(page.get("#count").id);  // no handler there
  EXPECT_EQ(page.text("#count"), "0");
}

TEST(HooksDeathTest, MisuseStopsWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Mounted without workspace, so no Ws is provided above it. The pattern leaves room for a
  // namespace in front of the type's name.
  EXPECT_DEATH(Harness page(step_page), "Could not find context .*Ws");
  EXPECT_DEATH(
      {
        ui::Signal<bool> flip;
        struct Props {
          ui::Signal<bool>* out;
        };
        Harness page([&] {
          return ui::component(
              +[](ui::Cx& cx, const Props& props) {
                auto toggle = ui::use_signal(cx, false);
                *props.out = toggle;
                // Hooks are told apart by the order of their calls, counted from 0. Here toggle is
                // hook 0, and hook 1 is a signal in the first render but a memo after the flip,
                // which stops the program.
                if (toggle.get()) {
                  ui::use_memo(cx, [] { return 1; });
                } else {
                  ui::use_signal(cx, 0);
                }
                return ui::Element();
              },
              Props{&flip});
        });
        flip.set(true);
        page.run_until_idle();
      },
      "hook 1 of component .*Props.* a hook called under a condition");
}

namespace {

struct ListRowProps {
  int index = 0;
  int round = 0;
  // This comparison decides whether a row is skipped, so a field that affects the row's output
  // must take part in it.
  bool operator==(const ListRowProps&) const = default;
};

ui::Element row_view(ui::Cx&, const ListRowProps& row) {
  return h::li(h::cls("row"),
               "row " + std::to_string(row.index) + ": " + std::to_string(row.round));
}

struct PagedRowsProps {
  ui::Signal<std::vector<ListRowProps>>* rows;
  bool operator==(const PagedRowsProps&) const = default;
};

ui::Element row_list(ui::Cx& cx, const PagedRowsProps& props) {
  auto rows = ui::use_signal(cx, std::vector<ListRowProps>{});
  *props.rows = rows;
  return h::ul(ui::each(rows.get(), [](const ListRowProps& row) {
    // The index serves as the key, so it must be unique within one list.
    return ui::component(row_view, row).key(std::to_string(row.index));
  }));
}

// Builds the expected HTML from the data alone, so that the patched page is compared with a full
// render from scratch.
std::string rows_html(const std::vector<ListRowProps>& rows) {
  std::string html = "<ul>";
  for (const auto& row : rows)
    html += "<li class=\"row\">row " + std::to_string(row.index) + ": " +
            std::to_string(row.round) + "</li>";
  return html + "</ul>";
}

}  // namespace

// A list of keyed row components costs what changes: rows whose inputs are
// equal are neither rendered nor walked, and the patch holds only the change.
TEST(Render, KeyedRowsRenderOnlyTheRowWhoseInputsChanged) {
  ui::Signal<std::vector<ListRowProps>> rows;
  Harness page([&] { return ui::component(row_list, PagedRowsProps{&rows}); });
  std::vector<ListRowProps> list;
  for (int i = 0; i < 500; ++i) list.push_back({i, 0});
  rows.set(list);
  page.run_until_idle();

  struct Case {
    const char* what;
    std::vector<int> changed;
    int renders;  // the list and each changed row; an equal list is no change
  } cases[] = {{"one row", {499}, 2}, {"two rows", {0, 250}, 3}, {"an equal list", {}, 0}};
  for (const auto& c : cases) {
    // The list keeps its changes from case to case, so each case starts from what the page shows.
    // For rows 0 and 250 that means 1 + 2 = 3 renders and two text edits.
    for (int i : c.changed) ++list[i].round;
    page.clear_messages();
    int before = page.render_count();
    rows.set(list);
    page.run_until_idle();
    EXPECT_EQ(page.render_count() - before, c.renders) << c.what;
    EXPECT_EQ(count_edits(page, "text"), static_cast<int>(c.changed.size())) << c.what;
    EXPECT_EQ(page.html(), rows_html(list)) << c.what;
  }
}

// Nodes come from blocks that earlier renders gave back: whatever order rows
// come, go and move in, the page shows exactly the rows of the last render.
TEST(Render, RecycledNodesNeverShowWhatTheyHeldBefore) {
  ui::Signal<std::vector<ListRowProps>> rows;
  Harness page([&] { return ui::component(row_list, PagedRowsProps{&rows}); });
  // A fixed seed makes each run of the test repeat the same changes. Unsigned arithmetic wraps on
  // overflow, which the generator relies on.
  unsigned seed = 7;
  // The comma first steps the seed, then yields a number from 0 to 999. The low 8 bits are dropped
  // because they repeat after short periods in this kind of generator.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  std::vector<ListRowProps> list;
  for (int round = 1; round <= 60; ++round) {
    std::vector<ListRowProps> updated;
    // Drops about one row in four; about one in three of those kept gets the new round number and
    // must render again.
    for (const auto& row : list)
      if (next() % 4 != 0) updated.push_back({row.index, next() % 3 == 0 ? round : row.round});
    // Adds 0 to 39 rows at random places. Their index is unique across rounds: round 2 with added
    // 5 gives 2005. The + 1 allows a place at the end and avoids dividing by zero when the list is
    // empty.
    for (int added = static_cast<int>(next() % 40); added > 0; --added)
      updated.insert(updated.begin() + next() % (updated.size() + 1),
                     {static_cast<int>(round * 1000 + added), round});
    // Turning the list round makes many rows change place at once; an empty list is left alone, as
    // a remainder by 0 is undefined.
    std::rotate(updated.begin(), updated.begin() + (updated.empty() ? 0 : next() % updated.size()),
                updated.end());
    list = std::move(updated);
    rows.set(list);
    page.run_until_idle();
    ASSERT_EQ(page.html(), rows_html(list)) << "round " << round;
  }
}

namespace {

// token_page takes no props, so it reaches the test's locals through these. They must be set
// before it is mounted.
ui::Signal<int>* g_round = nullptr;
// Weak pointers watch the tokens without keeping them alive.
std::vector<std::weak_ptr<int>>* g_tokens = nullptr;

// Each render's button holds a token of its own, so the test sees which
// render's tree is still held.
ui::Element token_page(ui::Cx& cx) {
  auto round = ui::use_signal(cx, 0);
  *g_round = round;
  // After the return only the copy inside the click handler owns the token, so it lives exactly as
  // long as something holds that handler.
  auto token = std::make_shared<int>(round.get());
  g_tokens->push_back(token);
  return h::button(h::on_click([token] {}), std::to_string(round.get()));
}

}  // namespace

// What a render replaced is freed once its patch has left, when the server
// says so (the rest of a long patch would wait for the freeing otherwise);
// at once when it does not; and never more than one replaced tree is held.
TEST(Render, AReplacedTreeGoesOnceItsPatchHasLeft) {
  ui::Signal<int> round;
  std::vector<std::weak_ptr<int>> tokens;
  g_round = &round;
  g_tokens = &tokens;
  boost::asio::io_context io;
  ui::detail::Mount mount(
      io, [] { return ui::component(token_page); }, true);
  int patches = 0;
  auto settle = [&] {
    // An io_context that has run out of work stays stopped, and poll would then do nothing until
    // restart is called.
    io.restart();
    io.poll();
  };
  auto next_round = [&] {
    round.set(round.peek() + 1);
    settle();
  };
  // Adds 1 for a message that begins with edits and 0 for others, so the first full tree is not
  // counted.
  mount.page_connected([&](const std::string& text) { patches += text.starts_with("{\"edits\""); });
  mount.page_sent();  // the tree the page got has left

  next_round();
  ASSERT_EQ(patches, 1);
  EXPECT_FALSE(tokens[0].expired()) << "freed while its patch is on its way";
  mount.page_sent();
  EXPECT_TRUE(tokens[0].expired()) << "held after its patch left";

  // The first call replaces the tree of token 1, which is then held. The second frees that one and
  // holds the tree of token 2 in its place, while token 3 belongs to the tree now shown.
  next_round();  // never reported gone: the next render frees it first
  next_round();
  EXPECT_TRUE(tokens[1].expired());
  EXPECT_FALSE(tokens[2].expired());

  // A page whose server does not say when patches leave.
  mount.page_connected([&](const std::string&) {});
  EXPECT_TRUE(tokens[2].expired()) << "the page that left took its held tree along";
  // Token 3 goes at once here, with no call to page_sent; token 4 is in the tree now shown.
  next_round();
  EXPECT_TRUE(tokens[3].expired());
  EXPECT_FALSE(tokens[4].expired());
  // The pointers lead to locals of this test and must not outlive them.
  g_round = nullptr;
  g_tokens = nullptr;
}
