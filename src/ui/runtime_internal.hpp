#pragma once
// Shared by the runtime's own files; not for components.
#include <utility>  // before Asio with Boost 1.74

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "ui/reactive.hpp"

namespace bq::ui::detail {

struct ScopeNode {
  Runtime* runtime = nullptr;
  std::shared_ptr<Runtime> owned_runtime;  // the root's only
  ScopeNode* parent = nullptr;
  std::vector<std::shared_ptr<ScopeNode>> children;
  std::vector<std::shared_ptr<Disposable>> owned;
  std::vector<std::shared_ptr<TaskState>> tasks;
  std::vector<std::function<void()>> cleanups;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> contexts;
  bool disposed = false;
  void dispose();
};

struct EffectNode final : Observer, Disposable, std::enable_shared_from_this<EffectNode> {
  void mark(Freshness next) override;
  void dispose() override;
  Runtime* runtime = nullptr;
  std::function<void()> run;
  bool disposed = false;
  bool queued = false;
};

// Something the flush renders: a mounted component tree.
struct Renderer {
  virtual ~Renderer() = default;
  // Renders the queued components and sends one patch.
  virtual void render_pending() = 0;
  virtual bool has_pending() const = 0;
  virtual void send_script(const std::string& js) = 0;
};

struct TaskState {
  Runtime* runtime = nullptr;
  bool cancelled = false;
  bool finished = false;
  std::function<void()> cancel_wait;  // ends the sleep it is in, if any
};

class Runtime {
 public:
  explicit Runtime(boost::asio::io_context& io);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void schedule_flush();
  // Renders, sends the patch and the scripts, runs effects; until quiet.
  void flush();
  void enqueue(EffectNode& effect);
  void queue_script(std::string js);
  void open_link(const std::string& url);

  boost::asio::io_context& io;
  Renderer* renderer = nullptr;
  std::vector<std::weak_ptr<EffectNode>> effects;
  std::vector<std::string> scripts;
  bool flush_posted = false;
  bool flushing = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // For other threads that hand work back to this thread after the runtime may
  // have ended (a save finishing on the blocking pool): the runtime's end closes
  // the gate under the lock every post through it takes, so nothing is posted
  // into a context that is going away.
  struct PostGate {
    std::mutex mutex;
    boost::asio::io_context* io = nullptr;
    template <class F>
    bool post(F&& f) {
      std::lock_guard lock(mutex);
      if (io == nullptr) return false;
      boost::asio::post(*io, std::forward<F>(f));
      return true;
    }
  };
  std::shared_ptr<PostGate> post_gate = std::make_shared<PostGate>();
  std::function<void(std::string)> link_opener;  // overrides the process-wide one
  // Shared with the pool's jobs, which may finish after the runtime is gone.
  std::shared_ptr<std::atomic<int>> blocking_in_flight = std::make_shared<std::atomic<int>>(0);

  // The test clock: sleeps wait on it instead of the steady clock.
  bool manual_clock = false;
  std::chrono::steady_clock::time_point now{};
  uint64_t next_timer = 0;
  std::multimap<std::pair<std::chrono::steady_clock::time_point, uint64_t>, std::function<void()>>
      timers;
};

// The runtime that runs on this thread (the most recent one made here).
Runtime* current_runtime();

}  // namespace bq::ui::detail
