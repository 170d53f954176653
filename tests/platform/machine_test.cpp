/*
 * Checks the usable core count against the real affinity mask, the parsing of CPU quota texts, and
 * that some available memory is reported.
 */
#include "platform/machine.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace bq::platform {
namespace {

TEST(Machine, CoresFollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  unsigned everything = usable_cores();
  EXPECT_GE(everything, 1u);
  EXPECT_LE(everything, static_cast<unsigned>(CPU_COUNT(&all)));
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core only";

  // As `taskset -c` would: two of the cores.
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++taken;
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  unsigned limited = usable_cores();
  // The full mask goes back before the result is checked, as the narrowed one would stay with this
  // thread for later tests.
  sched_setaffinity(0, sizeof all, &all);
  EXPECT_EQ(limited, 2u);
}

TEST(Machine, CpuQuotasAndMemory) {
  // Quota, then period: 150000 / 100000 gives 1.5 cores. "max", an empty text, a non-number and a
  // zero period all give no value.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"max 100000", std::nullopt}, {"150000 100000", 1.5},     {"200000 100000\n", 2.0},
      {"", std::nullopt},           {"x 100000", std::nullopt}, {"100 0", std::nullopt}};
  for (const auto& [text, cores] : cases) EXPECT_EQ(cpu_quota_cores(text), cores) << text;
  auto memory = available_memory();
  ASSERT_TRUE(memory);
  EXPECT_GT(*memory, 0u);
}

}  // namespace
}  // namespace bq::platform
