/*
 * Checks signals, memos, effects, scopes and contexts, mostly by counting how often callbacks run.
 * A test creates its values in a scope of a Harness, changes them, and calls run_until_idle to let
 * waiting effects run; writes made between two such calls reach an effect as one burst. Memos need
 * no such call, since a peek brings them up to date. Lambdas copy the signal and memo handles but
 * take counters and logs by reference, so those locals must outlive the effects' last run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/testing.hpp"
#include "ui/ui.hpp"

namespace ui = bq::ui;
using ui::testing::Harness;

TEST(Memo, ComputesOncePerChangeAndAnnouncesOnlyNewValues) {
  Harness page;
  auto n = ui::create_signal(page.scope(), 1);
  int computed = 0;
  // As n goes 1, 3, 4 the parity goes 1, 1, 0: three computations, but only two runs of the
  // reader. The reader's two gets share one computation.
  auto parity = ui::create_memo(page.scope(), [=, &computed] {
    ++computed;
    return n.get() % 2;
  });
  int reader_runs = 0;
  ui::create_effect(page.scope(), [=, &reader_runs] {
    parity.get();
    parity.get();
    ++reader_runs;
  });
  page.run_until_idle();
  EXPECT_EQ(computed, 1);
  EXPECT_EQ(reader_runs, 1);

  n.set(3);  // parity stays 1
  page.run_until_idle();
  EXPECT_EQ(computed, 2);
  EXPECT_EQ(reader_runs, 1);

  n.set(4);
  page.run_until_idle();
  EXPECT_EQ(computed, 3);
  EXPECT_EQ(reader_runs, 2);
  EXPECT_EQ(parity.peek(), 0);
}

TEST(Memo, ChainStopsAtTheFirstUnchangedValue) {
  Harness page;
  auto text = ui::create_signal(page.scope(), std::string(" com.acme "));
  auto trimmed = ui::create_memo(page.scope(), [=] {
    std::string t = text.get();
    // If the text were only spaces, this would empty it; the next search would give npos, and npos
    // + 1 wraps to 0, a valid start for erasing nothing.
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  });
  int expensive = 0;
  auto scan = ui::create_memo(page.scope(), [=, &expensive] {
    ++expensive;
    return trimmed.get().size();
  });
  EXPECT_EQ(scan.peek(), 8u);
  // Trims to the same 8 characters, so trimmed is computed again but scan is not.
  text.set("com.acme  ");
  EXPECT_EQ(scan.peek(), 8u);
  EXPECT_EQ(expensive, 1);
  text.set("com.acme.app");
  EXPECT_EQ(scan.peek(), 12u);
  EXPECT_EQ(expensive, 2);
}

TEST(Effect, UntrackedReadsAndDroppedBranchesDoNotSubscribe) {
  Harness page;
  auto use_a = ui::create_signal(page.scope(), true);
  auto a = ui::create_signal(page.scope(), 0);
  auto b = ui::create_signal(page.scope(), 0);
  auto quiet = ui::create_signal(page.scope(), 0);
  int runs = 0;
  ui::create_effect(page.scope(), [=, &runs] {
    ++runs;
    quiet.peek();
    ui::untracked([&] { return quiet.get(); });
    if (use_a.get())
      a.get();
    else
      b.get();
  });
  page.run_until_idle();
  ASSERT_EQ(runs, 1);

  quiet.set(1);
  b.set(1);  // not read on this branch
  page.run_until_idle();
  EXPECT_EQ(runs, 1);

  a.set(1);
  page.run_until_idle();
  EXPECT_EQ(runs, 2);

  // Subscriptions are gathered afresh in each run: this one reads b in place of a, so a.set(2) is
  // ignored and b.set(2) causes run 4.
  use_a.set(false);
  page.run_until_idle();
  EXPECT_EQ(runs, 3);
  a.set(2);  // no longer read
  page.run_until_idle();
  EXPECT_EQ(runs, 3);
  b.set(2);
  page.run_until_idle();
  EXPECT_EQ(runs, 4);
}

TEST(Signal, EqualSetIsSilentButWriteAlwaysAnnounces) {
  Harness page;
  auto record = ui::create_signal(page.scope(), std::vector<std::string>{"en-US"});
  int runs = 0;
  ui::create_effect(page.scope(), [=, &runs] {
    record.get();
    ++runs;
  });
  page.run_until_idle();
  record.set({"en-US"});
  page.run_until_idle();
  EXPECT_EQ(runs, 1);
  // A change that finds nothing to do still lets the readers run.
  record.write([](auto& locales) {
    if (std::find(locales.begin(), locales.end(), "en-US") == locales.end())
      locales.push_back("en-US");
  });
  page.run_until_idle();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(record.peek().size(), 1u);
}

TEST(Signal, WritesInOneBurstRunReadersOnce) {
  Harness page;
  auto a = ui::create_signal(page.scope(), 0);
  auto b = ui::create_signal(page.scope(), 0);
  std::vector<int> seen;
  // Logs 0 + 0 first, then 3 + 2 after the burst; the passing sums 1 and 3 never appear.
  ui::create_effect(page.scope(), [=, &seen] { seen.push_back(a.get() + b.get()); });
  page.run_until_idle();
  a.set(1);
  b.set(2);
  a.set(3);
  page.run_until_idle();
  EXPECT_EQ(seen, (std::vector<int>{0, 5}));
}

TEST(Effect, RunInCreationOrder) {
  Harness page;
  auto n = ui::create_signal(page.scope(), 0);
  std::vector<std::string> order;
  ui::create_effect(page.scope(),
                    [=, &order] { order.push_back("first " + std::to_string(n.get())); });
  ui::create_effect(page.scope(),
                    [=, &order] { order.push_back("second " + std::to_string(n.get())); });
  page.run_until_idle();
  n.set(1);
  page.run_until_idle();
  EXPECT_EQ(order, (std::vector<std::string>{"first 0", "second 0", "first 1", "second 1"}));
}

TEST(Scope, DisposeEndsEffectsAndRunsCleanupsInReverse) {
  Harness page;
  auto n = ui::create_signal(page.scope(), 0);
  auto view = page.scope().child();
  auto inner = view.child();
  std::vector<std::string> order;
  int runs = 0;
  ui::create_effect(inner, [=, &runs] {
    n.get();
    ++runs;
  });
  // Disposal goes from the innermost scope outwards, and within a scope from the last cleanup back
  // to the first.
  view.on_cleanup([&] { order.push_back("view first"); });
  view.on_cleanup([&] { order.push_back("view second"); });
  inner.on_cleanup([&] { order.push_back("inner"); });
  page.run_until_idle();
  view.dispose();
  EXPECT_EQ(order, (std::vector<std::string>{"inner", "view second", "view first"}));
  EXPECT_FALSE(inner.alive());
  // n belongs to the page's scope, which is still alive, so this write is allowed.
  n.set(5);
  page.run_until_idle();
  EXPECT_EQ(runs, 1);
}

struct Locale {
  std::string code;
};

TEST(Context, LowerProviderShadowsHigherAndLookupWalksUp) {
  Harness page;
  auto top = page.scope().child();
  top.provide(Locale{"en-US"});
  auto middle = top.child();
  auto leaf = middle.child();
  EXPECT_EQ(leaf.expect<Locale>().code, "en-US");
  // Takes effect although leaf already exists, because the lookup walks up from leaf at the time
  // of the call.
  middle.provide(Locale{"fr-FR"});
  EXPECT_EQ(leaf.expect<Locale>().code, "fr-FR");
  EXPECT_EQ(top.expect<Locale>().code, "en-US");
  EXPECT_EQ(page.scope().find<Locale>(), nullptr);
}

TEST(ReactiveDeathTest, ProgrammingErrorsStopWithAMessage) {
  // This style starts the test program anew for the dying statement instead of going on in a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Harness page;
        page.scope().expect<Locale>();
      },
      "Could not find context Locale");
  EXPECT_DEATH(
      {
        Harness page;
        auto scope = page.scope().child();
        auto s = ui::create_signal(scope, 1);
        scope.dispose();
        s.get();
      },
      "used after its scope was disposed");
  // During write the value is held by the callback, so even an untracked peek at the same signal
  // stops the program.
  EXPECT_DEATH(
      {
        Harness page;
        auto s = ui::create_signal(page.scope(), 1);
        s.write([&](int& v) { v = s.peek() + 1; });
      },
      "read while it was being written");
}
