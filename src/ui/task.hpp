#pragma once
// UI tasks: coroutines that run on the UI thread and belong to a scope.
//
// Once its scope is disposed a task never resumes into its own code again: a
// sleep ends at once, and a blocking function that is already running finishes
// on the pool while its result is dropped. Await only what this header offers
// (and other Tasks); those are the points at which a task can end.
#include <utility>  // before Asio with Boost 1.74

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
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

// Runs fn on the blocking pool and resumes on the UI thread with its result. A
// function that throws gives a failure ("ended abnormally"); a function that
// already returns a bq::Result gives that Result unchanged. fn runs (and is
// destroyed) off the UI thread: give it copies of plain data, never handles.
template <class F>
auto run_blocking(F fn) -> Task<detail::BlockingResult<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using Out = detail::BlockingResult<R>;
  auto in_flight = detail::blocking_counter();
  auto result = std::make_shared<std::optional<Out>>();
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        if (in_flight) ++*in_flight;
        detail::post_blocking(
            [fn = std::move(fn), result, in_flight,
             handler = std::make_shared<decltype(handler)>(std::move(handler))]() mutable {
              try {
                if constexpr (std::is_void_v<R>) {
                  fn();
                  result->emplace();
                } else {
                  result->emplace(fn());
                }
              } catch (...) {
                result->emplace(std::unexpected(Error{detail::describe(std::current_exception())}));
              }
              boost::asio::post(std::move(*handler));
              if (in_flight) --*in_flight;
            });
      },
      boost::asio::use_awaitable);
  co_return std::move(**result);
}

// Waits on the UI thread's clock (the test harness's own clock under test).
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace bq::ui
