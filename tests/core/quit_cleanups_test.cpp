/*
 * Registers cleanups that add to a shared counter or wait on a flag, then runs them under a
 * deadline and checks which ran and whether the run finished in time.
 */
#include "core/quit_cleanups.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace bq::core {
namespace {

using namespace std::chrono_literals;

TEST(QuitCleanups, RegisteredOnesRunAtTheExitAndCancelledOnesDoNot) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  // Each cleanup adds its own power of ten, so the sum names those that ran: 1 + 1000 + 10000 =
  // 11001, without the cancelled 10 and the dropped 100.
  auto kept = on_quit([ran] { *ran += 1; });
  auto cancelled = on_quit([ran] { *ran += 10; });
  cancelled.cancel();
  {
    auto dropped = on_quit([ran] { *ran += 100; });
  }
  QuitCleanup moved = on_quit([ran] { *ran += 1000; });
  QuitCleanup target = std::move(moved);
  run_before_quit([ran] {
    std::this_thread::sleep_for(50ms);
    *ran += 10000;
  });

  EXPECT_TRUE(run_quit_cleanups(2s));
  EXPECT_EQ(*ran, 11001);
  // Each runs once.
  EXPECT_TRUE(run_quit_cleanups(2s));
  EXPECT_EQ(*ran, 11001);
}

TEST(QuitCleanups, TheExitWaitsNoLongerThanTheDeadline) {
  // Shared ownership, because the cleanup still reads the flag after the 200 ms deadline has
  // passed.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto slow = on_quit([release] {
    while (!*release) std::this_thread::sleep_for(5ms);
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_quit_cleanups(200ms));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 2s);
  *release = true;
  EXPECT_TRUE(run_quit_cleanups(2s));
}

}  // namespace
}  // namespace bq::core
