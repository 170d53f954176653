#include <gtest/gtest.h>
#include <stdlib.h>

#include "telemetry/telemetry_state.hpp"

namespace bq::telemetry {
namespace {

// Runs first in this program (and alone under ctest), before any fixture sets the snapshot.
TEST(EnvSnapshot, CollectionCountsAsOffUntilTheSnapshotIsSet) {
  if (env_snapshot_is_set()) GTEST_SKIP() << "snapshot already set by an earlier test";
  for (const char* name : {"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK", "VELDTORN_NO_TELEMETRY"})
    unsetenv(name);
  EXPECT_TRUE(telemetry_disabled());

  EXPECT_TRUE(set_env_snapshot(collect_env_snapshot()));
  EXPECT_FALSE(telemetry_disabled());

  EXPECT_FALSE(set_env_snapshot({{"DO_NOT_TRACK", "1"}}));  // the first value stays
  EXPECT_FALSE(telemetry_disabled());
}

}  // namespace
}  // namespace bq::telemetry
