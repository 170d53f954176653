/*
 * Keeps work waiting in one process-wide registry and runs it at exit, each piece on its own
 * detached thread. A handle removes its entry by id; at exit the remaining entries are taken out
 * together, started, and waited for through a count of running threads. One mutex guards the
 * registry's data.
 */
#include "core/quit_cleanups.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace bq::core {
namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::map<std::uint64_t, std::function<void()>> waiting;
  // Incremented before use, so ids start at 1 and 0 marks an empty handle.
  std::uint64_t next_id = 0;
  int running = 0;
};

// Never destroyed: a clean-up still running when main returns may end after
// the statics are gone.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

void start(std::function<void()> work) {
  auto& r = registry();
  {
    std::lock_guard guard(r.mutex);
    // Counted before the thread exists, or the exit could see zero and leave without it.
    ++r.running;
  }
  std::thread([work = std::move(work)] {
    try {
      work();
    } catch (...) {
      // A clean-up is best effort; its failure must not end the exit early.
    }
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    --r.running;
    r.ended.notify_all();
  }).detach();
}

}  // namespace

QuitCleanup::QuitCleanup(QuitCleanup&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

QuitCleanup& QuitCleanup::operator=(QuitCleanup&& other) noexcept {
  if (this != &other) {
    cancel();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void QuitCleanup::cancel() {
  if (id_ == 0) return;
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  // Once the exit has taken the work, this finds nothing and the work still runs.
  r.waiting.erase(id_);
  id_ = 0;
}

QuitCleanup on_quit(std::function<void()> work) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  auto id = ++r.next_id;
  r.waiting.emplace(id, std::move(work));
  return QuitCleanup(id);
}

void run_before_quit(std::function<void()> work) {
  start(std::move(work));
}

bool run_quit_cleanups(std::chrono::steady_clock::duration deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  auto& r = registry();
  std::vector<std::function<void()>> due;
  {
    std::lock_guard guard(r.mutex);
    for (auto& [id, work] : r.waiting) due.push_back(std::move(work));
    r.waiting.clear();
  }
  // start() locks the same mutex, so it must come after the block above has released it.
  for (auto& work : due) start(std::move(work));
  std::unique_lock lock(r.mutex);
  // On a timeout the threads go on running; with none running this returns true at once.
  return r.ended.wait_until(lock, until, [&] { return r.running == 0; });
}

}  // namespace bq::core
