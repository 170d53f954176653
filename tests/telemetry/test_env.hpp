#pragma once
// A private data folder per test, no opt-out variables, and a loopback server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "telemetry/telemetry_state.hpp"

namespace bq::telemetry::testing {

using bq::testing::LoopbackServer;
using bq::testing::read_file;
using bq::testing::write_file;

// A full disk, also for root: a write past `bytes` fails with EFBIG. Only the
// soft limit changes, so lift_file_size_limit() can end the full disk again.
// For death-test children only: the limit is the process's.
inline void limit_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}
inline void lift_file_size_limit() {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = folder_.path();
    env_.set("XDG_DATA_HOME", root.string());
    for (const char* name : {"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK", "VELDTORN_NO_TELEMETRY"})
      env_.unset(name);
    set_env_snapshot({});
    dir = telemetry_dir();
  }
  void TearDown() override { env_.restore(); }

  void enable() {
    State state;
    state.informed = true;
    ASSERT_TRUE(save_telemetry_state(dir, state));
  }
  std::filesystem::path events() const { return dir / events_file_name; }

  std::filesystem::path root;
  std::filesystem::path dir;

 private:
  bq::testing::TempFolder folder_;
  bq::testing::EnvOverrides env_;
};

}  // namespace bq::telemetry::testing
