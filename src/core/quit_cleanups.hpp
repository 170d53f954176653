#pragma once
// Clean-ups that must happen before the program exits, whatever ends it (the
// window closed, SIGTERM, SIGINT): start-up runs them once the user interface
// has stopped and waits for them, up to a deadline.
//
//   auto cleanup = core::on_quit([edit] { delete_edit(edit); });  // registered
//   ...                                // the job finishes: the handle goes
//   core::run_quit_cleanups(std::chrono::seconds(5));   // in main, at exit
//
// Clean-ups are blocking functions; each runs on a thread of its own.
#include <chrono>
#include <cstdint>
#include <functional>

namespace bq::core {

// Keeps one clean-up registered while it lives. Move-only.
class QuitCleanup {
 public:
  QuitCleanup() = default;
  QuitCleanup(QuitCleanup&& other) noexcept;
  QuitCleanup& operator=(QuitCleanup&& other) noexcept;
  QuitCleanup(const QuitCleanup&) = delete;
  QuitCleanup& operator=(const QuitCleanup&) = delete;
  ~QuitCleanup() { cancel(); }

  // The clean-up is no longer needed (or was done another way).
  void cancel();

 private:
  friend QuitCleanup on_quit(std::function<void()> work);
  explicit QuitCleanup(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Registers work for the program's exit.
[[nodiscard]] QuitCleanup on_quit(std::function<void()> work);

// Starts work now on a thread of its own; the exit waits for it as for a
// registered clean-up.
void run_before_quit(std::function<void()> work);

// Starts every registered clean-up and waits until they and those started by
// run_before_quit have ended, or the deadline has passed. Call it once the
// threads that register clean-ups have stopped. True when all ended in time.
bool run_quit_cleanups(std::chrono::steady_clock::duration deadline);

}  // namespace bq::core
