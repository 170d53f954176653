#pragma once
// UI tasks: coroutines that run on the UI thread and belong to a scope.
//
// Once its scope is disposed a task never resumes into its own code again: a
// sleep ends at once, and a blocking function that is already running finishes
// on the pool while its result is dropped. Await only what this header offers
// (and other Tasks); those are the points at which a task can end.
//
// With GCC 12, never build a lambda with captures or an aggregate ({...})
// inside a co_await expression: the compiler copies it bitwise and destroys
// both copies (a double free). Name it in a statement before and pass the name
// (or std::move of it); captureless lambdas are harmless.
#include <utility>  // before Asio with Boost 1.74

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "core/error.hpp"
#include "ui/reactive.hpp"

namespace bq::ui {

template <class T = void>
using Task = boost::asio::awaitable<T>;

class TaskHandle {
 public:
  TaskHandle() = default;
  // Ends the task at its next suspension point (at once when it is waiting).
  void cancel() const;
  bool finished() const;
  bool cancelled() const;

  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// Starts task on the UI thread, owned by owner: disposing owner cancels it.
TaskHandle spawn(const Scope& owner, Task<void> task);

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, Error>> : std::true_type {};

template <class R>
using BlockingResult = std::conditional_t<IsResult<R>::value, R, Result<R>>;

// Queues job on the blocking pool (started lazily, at most 512 threads).
void post_blocking(std::function<void()> job);
// Counts the blocking work in flight for the runtime of the running task.
std::shared_ptr<std::atomic<int>> blocking_counter();
std::string describe(std::exception_ptr error);

}  // namespace detail

namespace detail {

template <class F>
auto run_blocking_on_pool(F fn) -> Task<BlockingResult<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using Out = BlockingResult<R>;
  auto in_flight = blocking_counter();
  auto result = std::make_shared<std::optional<Out>>();
  auto job = std::make_shared<F>(std::move(fn));
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        if (in_flight) ++*in_flight;
        post_blocking(
            [job, result, in_flight,
             handler = std::make_shared<decltype(handler)>(std::move(handler))]() mutable {
              try {
                if constexpr (std::is_void_v<R>) {
                  (*job)();
                  result->emplace();
                } else {
                  result->emplace((*job)());
                }
              } catch (...) {
                result->emplace(std::unexpected(Error{describe(std::current_exception())}));
              }
              job.reset();
              boost::asio::post(std::move(*handler));
              if (in_flight) --*in_flight;
            });
      },
      boost::asio::use_awaitable);
  co_return std::move(**result);
}

}  // namespace detail

// Runs fn on the blocking pool and resumes on the UI thread with its result. A
// function that throws gives a failure ("ended abnormally"); a function that
// already returns a bq::Result gives that Result unchanged. fn runs (and is
// destroyed) off the UI thread: give it copies of plain data, never handles.
//
// A lambda with captures is named before the co_await (see the top of this
// file):
//   auto read_key = [path] { return read_file(path); };
//   auto key = co_await ui::run_blocking(read_key);
template <class F>
auto run_blocking(F&& fn) {
  return detail::run_blocking_on_pool(std::decay_t<F>(std::forward<F>(fn)));
}

// Waits on the UI thread's clock (the test harness's own clock under test).
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

namespace detail {

// Resumes one waiting task from any thread. A wake that finds no task waiting
// is kept for the next wait.
class Waker {
 public:
  void wake();
  Task<void> wait();

 private:
  std::mutex mutex_;
  bool woken_ = false;
  std::function<void()> resume_;  // the waiting task, if any
};

}  // namespace detail

// Values that other threads (a watcher, a reader) hand to one task, which
// takes them in order. Waiting costs no thread and counts as no blocking work;
// the task ends at its wait like at a sleep.
//   auto inbox = std::make_shared<ui::Inbox<bool>>();
//   ... from another thread: inbox->push(true);
//   bool value = co_await inbox->next();
template <class T>
class Inbox {
 public:
  // From any thread.
  void push(T value) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(value));
    }
    waker_->wake();
  }

  // In a task, on the UI thread: the oldest value, waiting for one if need be.
  Task<T> next() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          T value = std::move(items_.front());
          items_.pop_front();
          co_return value;
        }
      }
      co_await waker_->wait();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;
  std::shared_ptr<detail::Waker> waker_ = std::make_shared<detail::Waker>();
};

}  // namespace bq::ui
