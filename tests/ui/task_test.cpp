/*
 * Exercises coroutine tasks against a harness whose clock moves only when a test advances it. The
 * coroutines sleep, hand work to another thread or wait on an inbox, then write what they got into
 * signals that the tests read with peek. Tests that end a task early spawn it in a child scope and
 * keep the signals in the page scope, so the signals can still be read after the child is
 * disposed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ui/testing.hpp"
#include "ui/ui.hpp"

namespace ui = bq::ui;
using namespace std::chrono_literals;
using ui::testing::Harness;

namespace {

// The loop has no exit, so only the end of the owning scope stops it.
ui::Task<> tick_every_two_seconds(ui::Signal<int> ticks) {
  for (;;) {
    co_await ui::sleep_for(2s);
    ticks.set(ticks.peek() + 1);
  }
}

ui::Task<> wait_then_write(std::shared_future<void> release, std::atomic<bool>* blocking_done,
                           ui::Signal<std::string> out) {
  // The lambda copies the shared future and the raw flag pointer, so the flag must outlive the
  // blocking work. The tests ensure this by running until idle before their locals go away.
  auto check = [=] {
    release.wait();
    blocking_done->store(true);
    return std::string("checked");
  };
  auto result = co_await ui::run_blocking(check);
  out.set(result.value_or("failed"));
}

}  // namespace

TEST(Task, SleepsOnTheTestClockAndEndsWithItsScope) {
  Harness page;
  auto ticks = ui::create_signal(page.scope(), 0);
  auto owner = page.scope().child();
  auto task = ui::spawn(owner, tick_every_two_seconds(ticks));
  page.advance(1s);
  EXPECT_EQ(ticks.peek(), 0);
  page.advance(1s);
  EXPECT_EQ(ticks.peek(), 1);
  // The clock goes from 2s to 6s in one step, and the wakes at 4s and 6s both happen, taking the
  // count from 1 to 3.
  page.advance(4s);
  EXPECT_EQ(ticks.peek(), 3);

  owner.dispose();
  EXPECT_TRUE(task.cancelled());
  page.advance(10s);
  EXPECT_EQ(ticks.peek(), 3);
}

// Runs what is ready without waiting for blocking work in flight.
void poll(Harness& page) {
  // An io_context that ran out of work stays stopped, and poll would then return at once without
  // running anything.
  page.io().restart();
  page.io().poll();
}

TEST(Task, ResumesOnTheUiThreadWithTheBlockingResult) {
  Harness page;
  auto out = ui::create_signal(page.scope(), std::string("none"));
  std::promise<void> release;
  std::atomic<bool> blocking_done = false;
  ui::spawn(page.scope(), wait_then_write(release.get_future().share(), &blocking_done, out));
  // Takes the task up to its blocking call. run_until_idle would hang here, because the work waits
  // for a release that comes only on the next line.
  poll(page);
  release.set_value();
  page.run_until_idle();
  EXPECT_EQ(out.peek(), "checked");
}

TEST(Task, WhoseScopeIsGoneWritesNothingAfterItsBlockingCallReturns) {
  Harness page;
  auto out = ui::create_signal(page.scope(), std::string("none"));
  std::promise<void> release;
  std::atomic<bool> blocking_done = false;
  auto owner = page.scope().child();
  ui::spawn(owner, wait_then_write(release.get_future().share(), &blocking_done, out));
  poll(page);
  // Disposing before the release makes the blocking call return to a task whose scope is already
  // gone.
  owner.dispose();
  release.set_value();
  page.run_until_idle();
  // Shows that the work ran to its end, so the unchanged "none" below is not due to work that
  // never started.
  EXPECT_TRUE(blocking_done.load());
  EXPECT_EQ(out.peek(), "none");
}

ui::Task<> record_blocking(ui::Signal<std::string> out) {
  // The return type must be spelled out, since a body that only throws would deduce void.
  auto throwing = []() -> int { throw std::runtime_error("disk gone"); };
  auto failing = []() -> bq::Result<int> { return bq::fail("Could not read the key file"); };
  auto nothing = [] {};
  auto thrown = co_await ui::run_blocking(throwing);
  auto passed = co_await ui::run_blocking(failing);
  auto done = co_await ui::run_blocking(nothing);
  out.set(thrown.error().message + " | " + passed.error().message + " | " +
          (done ? "void ok" : "void failed"));
}

TEST(Task, BlockingFailuresComeBackAsValues) {
  Harness page;
  auto out = ui::create_signal(page.scope(), std::string());
  ui::spawn(page.scope(), record_blocking(out));
  page.run_until_idle();
  // Only the thrown exception gets the "ended abnormally" prefix; an error returned as a Result
  // keeps its own message.
  EXPECT_EQ(out.peek(),
            "the blocking work ended abnormally: disk gone | Could not read the key file | "
            "void ok");
}

ui::Task<> throws_after_a_sleep(ui::Signal<int> reached) {
  co_await ui::sleep_for(1s);
  reached.set(1);
  throw std::runtime_error("boom");
}

TEST(Task, AnExceptionEndsOnlyThatTask) {
  Harness page;
  auto reached = ui::create_signal(page.scope(), 0);
  auto ticks = ui::create_signal(page.scope(), 0);
  auto failing = ui::spawn(page.scope(), throws_after_a_sleep(reached));
  ui::spawn(page.scope(), tick_every_two_seconds(ticks));
  // Covers the throw at 1s and ticks at 2s and 4s, so a count of 2 means the other task outlived
  // the exception.
  page.advance(4s);
  EXPECT_EQ(reached.peek(), 1);
  EXPECT_TRUE(failing.finished());
  EXPECT_EQ(ticks.peek(), 2);
}

namespace {

// The loop in collect never returns, so this destructor runs only when the coroutine frame is
// destroyed.
struct Ended {
  std::atomic<bool>* flag;
  ~Ended() { flag->store(true); }
};

ui::Task<> collect(std::shared_ptr<ui::Inbox<int>> inbox, ui::Signal<std::vector<int>> seen,
                   std::atomic<bool>* ended) {
  Ended on_exit{ended};
  for (;;) {
    int value = co_await inbox->next();
    auto list = seen.peek();
    list.push_back(value);
    seen.set(std::move(list));
  }
}

}  // namespace

// Values pushed from other threads, before or while the task waits, arrive in
// order; the wait holds no thread and ends with the task's scope.
TEST(Task, AnInboxHandsOverValuesFromOtherThreadsAndEndsWithItsScope) {
  Harness page;
  auto seen = ui::create_signal(page.scope(), std::vector<int>{});
  auto inbox = std::make_shared<ui::Inbox<int>>();
  std::atomic<bool> ended = false;
  inbox->push(1);  // before the task starts
  auto owner = page.scope().child();
  ui::spawn(owner, collect(inbox, seen, &ended));
  page.run_until_idle();  // returns: a waiting inbox is no work in flight
  EXPECT_EQ(seen.peek(), std::vector<int>{1});

  // The join completes all 199 pushes before the page runs again, so the task finds them queued.
  std::thread([inbox] {
    for (int i = 2; i <= 200; ++i) inbox->push(i);
  }).join();
  page.run_until_idle();
  ASSERT_EQ(seen.peek().size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen.peek()[i], i + 1);

  owner.dispose();
  page.run_until_idle();
  EXPECT_TRUE(ended) << "the task's frame is gone with its scope";
  // The test's own shared_ptr keeps the inbox alive after the task has gone, so this push has no
  // reader.
  inbox->push(201);
  page.run_until_idle();
  EXPECT_EQ(seen.peek().size(), 200u);
}
