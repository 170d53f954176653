/*
 * Exercises BQ_TRY and BQ_MUST on small functions that succeed or fail on request: BQ_TRY returns
 * a failure to the caller, BQ_MUST ends the process.
 */
#include "core/try.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bq {
namespace {

Result<int> number(bool ok) {
  if (!ok) return fail("no number");
  return 20;
}

Result<void> step(bool ok) {
  if (!ok) return fail("step failed");
  return {};
}

Result<int> combined(bool first, bool second) {
  // Yields 20 on success; on failure combined returns here and step is never called.
  const int n = BQ_TRY(number(first));
  BQ_TRY(step(second));
  return n + 1;
}

TEST(Try, PassesValuesOnAndReturnsTheFirstFailure) {
  EXPECT_EQ(combined(true, true).value(), 21);
  EXPECT_EQ(combined(false, true).error().message, "no number");
  EXPECT_EQ(combined(true, false).error().message, "step failed");
  EXPECT_EQ(BQ_MUST(number(true)), 20);
  EXPECT_DEATH(BQ_MUST(step(false)), "step failed");
}

}  // namespace
}  // namespace bq
