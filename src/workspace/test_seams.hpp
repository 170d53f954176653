#pragma once
// Test seams: how often the workspace ran its costly checks, so tests can show
// that an edit elsewhere does not run them again; and a way for a test to get
// hold of the workspace a project view built.
#include <atomic>
#include <cstdint>
#include <functional>

namespace bq::workspace {

struct Ws;

struct CheckCounters {
  std::atomic<std::uint32_t> git_runs{0};       // probes of the git state and the tracked secrets
  std::atomic<std::uint32_t> package_scans{0};  // scans for other Android packages
  std::atomic<std::uint32_t> verifications{0};  // background checks of the newest bundles started
};

CheckCounters& check_counters();

// Provided above a project view, it is called with the view's workspace once
// the workspace is built.
struct WsProbe {
  std::function<void(const Ws&)> seen;
};

}  // namespace bq::workspace
