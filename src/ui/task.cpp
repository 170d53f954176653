/*
 * Runs coroutines as tasks on the runtime's io_context and lets them be cancelled while they wait.
 * spawn() gives a task a shared TaskState, held by the scope, the handle and the executor that
 * wraps the task's steps. Before it suspends, a wait stores in that state a cancel_wait callback
 * that undoes it, and clears the callback once resumed. cancel() sets the flag first and then
 * calls cancel_wait, so a step queued by the callback is already dropped. Blocking jobs run apart
 * from this, on detached threads.
 */
#include "ui/task.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ui/runtime_internal.hpp"

namespace bq::ui {

namespace net = boost::asio;

namespace detail {

namespace {

// Set only while a step of a task runs on this thread, null otherwise. The waits below read it
// before they first suspend.
thread_local TaskState* current_task = nullptr;

// Runs a task's steps on the UI thread's executor, and drops them (destroying
// the coroutine frames on the UI thread) once the task is cancelled, so that a
// cancelled task never runs another line of its own.
template <class Inner>
class TaskExecutor {
 public:
  TaskExecutor(Inner inner, std::shared_ptr<TaskState> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}

  template <class F>
  void execute(F&& f) const {
    // The flag is read when the step runs, not when it is queued, so a cancel in between still
    // counts.
    inner_.execute([state = state_, f = std::forward<F>(f)]() mutable {
      if (state->cancelled) return;
      TaskState* saved = current_task;
      current_task = state.get();
      // Restores the earlier value even if f throws, and also when this step ran inside a step of
      // another task.
      struct Restore {
        TaskState* saved;
        ~Restore() { current_task = saved; }
      } restore{saved};
      f();
    });
  }
  template <class P>
  auto query(const P& p) const -> decltype(net::query(std::declval<const Inner&>(), p)) {
    return net::query(inner_, p);
  }
  // A derived executor may have another inner type but carries the same state, so its steps still
  // obey cancellation.
  template <class P>
  auto require(const P& p) const
      -> TaskExecutor<std::decay_t<decltype(net::require(std::declval<const Inner&>(), p))>> {
    return {net::require(inner_, p), state_};
  }
  template <class P>
  auto prefer(const P& p) const
      -> TaskExecutor<std::decay_t<decltype(net::prefer(std::declval<const Inner&>(), p))>> {
    return {net::prefer(inner_, p), state_};
  }
  // Two tasks on one io_context compare unequal, because steps run through one executor check only
  // that task's flag.
  friend bool operator==(const TaskExecutor& a, const TaskExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.state_ == b.state_;
  }
  friend bool operator!=(const TaskExecutor& a, const TaskExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  Inner inner_;
  std::shared_ptr<TaskState> state_;
};

// The blocking pool: threads are started as work arrives and none is idle, up
// to 512. It lives until the process ends, so that work still running at exit
// never waits for a join.
class BlockingPool {
 public:
  static constexpr size_t kMaxThreads = 512;

  void post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // With 511 threads and none idle, a job starts the 512th; the next one stays queued until a
    // worker returns to the queue.
    if (idle_ == 0 && threads_ < kMaxThreads) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      --idle_;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      // Destroys the job's captures while the mutex is free, so their destructors may post again
      // without deadlock.
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

BlockingPool& blocking_pool() {
  // Never deleted, since the detached threads keep using its mutex and queue during exit.
  static auto* pool = new BlockingPool();
  return *pool;
}

Runtime* runtime_for_wait() {
  return current_task ? current_task->runtime : current_runtime();
}

}  // namespace

// The job must catch its own exceptions: one that escapes a pool thread terminates the process.
void post_blocking(std::function<void()> job) {
  blocking_pool().post(std::move(job));
}

// Null when there is neither a running task nor a current runtime.
std::shared_ptr<std::atomic<int>> blocking_counter() {
  Runtime* runtime = runtime_for_wait();
  return runtime ? runtime->blocking_in_flight : nullptr;
}

// The error must not be null, as it is rethrown to learn its type.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("the blocking work ended abnormally: ") + e.what();
  } catch (...) {
    return "the blocking work ended abnormally";
  }
}

}  // namespace detail

void TaskHandle::cancel() const {
  if (!state_ || state_->cancelled || state_->finished) return;
  state_->cancelled = true;
  if (auto cancel_wait = std::move(state_->cancel_wait)) cancel_wait();
}

bool TaskHandle::finished() const {
  return state_ && state_->finished;
}

// Stays false if cancel() came after the task had finished.
bool TaskHandle::cancelled() const {
  return state_ && state_->cancelled;
}

TaskHandle spawn(const Scope& owner, Task<void> task) {
  auto& scope = owner.node();
  detail::check_alive(scope);
  std::erase_if(scope.tasks, [](const auto& t) { return t->finished; });
  auto state = std::make_shared<detail::TaskState>();
  state->runtime = scope.runtime;
  scope.tasks.push_back(state);
  detail::TaskExecutor<net::io_context::executor_type> executor(scope.runtime->io.get_executor(),
                                                                state);
  // An exception from the task ends here in the log; whoever called spawn() doesn't receive it.
  net::co_spawn(executor, std::move(task), [state](std::exception_ptr error) {
    state->finished = true;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        spdlog::error("a UI task ended with an exception: {}", e.what());
      } catch (...) {
        spdlog::error("a UI task ended with an exception");
      }
    }
  });
  return TaskHandle(state);
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  detail::TaskState* task = detail::current_task;
  detail::Runtime* runtime = detail::runtime_for_wait();
  if (runtime && runtime->manual_clock) {
    co_await net::async_initiate<decltype(net::use_awaitable), void()>(
        [&](auto handler) {
          // The counter keeps equal deadlines apart: two 10 ms sleeps begun at the same now differ
          // in their second part, so cancelling one erases only its own entry.
          auto key = std::make_pair(runtime->now + duration, runtime->next_timer++);
          auto resume = std::make_shared<decltype(handler)>(std::move(handler));
          runtime->timers.emplace(key, [resume] { net::post(std::move(*resume)); });
          if (task) task->cancel_wait = [runtime, key] { runtime->timers.erase(key); };
        },
        net::use_awaitable);
  } else {
    net::steady_timer timer(co_await net::this_coro::executor);
    timer.expires_after(duration);
    // Cancelling completes the wait, and the executor then drops the resumed step.
    if (task) task->cancel_wait = [&timer] { timer.cancel(); };
    boost::system::error_code ignored;
    co_await timer.async_wait(net::redirect_error(net::use_awaitable, ignored));
  }
  // The callback refers to this finished wait, even to a timer in this frame, so it must not
  // outlive it.
  if (task) task->cancel_wait = nullptr;
}

void detail::Waker::wake() {
  std::function<void()> resume;
  {
    std::lock_guard lock(mutex_);
    resume = std::move(resume_);
    resume_ = nullptr;
    // Wakes with nobody waiting merge into one: after two of them, the first wait() returns at
    // once and the second suspends.
    if (!resume) woken_ = true;
  }
  if (resume) resume();
}

// Holds one waiter at a time, since a second would overwrite resume_.
Task<void> detail::Waker::wait() {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(woken_, false)) co_return;
  }
  detail::TaskState* task = detail::current_task;
  co_await net::async_initiate<decltype(net::use_awaitable), void()>(
      [&](auto handler) {
        // std::function needs a copyable callable, while the handler can only be moved.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void()> resume = [held] { net::post(std::move(*held)); };
        bool now = false;
        {
          std::lock_guard lock(mutex_);
          // A wake() since the check above found no resume_ and only set woken_; without this
          // second look the task would sleep through it.
          if (std::exchange(woken_, false))
            now = true;
          else
            resume_ = resume;
        }
        if (now) {
          resume();
          return;
        }
        // Cancelled, the task drops its place here; the frame goes outside
        // the lock, since its destructors may wait for a thread that wakes us.
        if (task)
          task->cancel_wait = [this] {
            std::function<void()> dropped;
            {
              std::lock_guard lock(mutex_);
              dropped = std::move(resume_);
              resume_ = nullptr;
            }
          };
      },
      net::use_awaitable);
  if (task) task->cancel_wait = nullptr;
}

}  // namespace bq::ui
