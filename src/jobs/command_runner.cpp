#include "jobs/command_runner.hpp"

#include <fmt/core.h>
#include <chrono>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "jobs/log_line.hpp"

namespace bq::jobs {
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(50);

struct Message {
  bool finished = false;
  std::string line;                  // a Line message
  std::optional<std::string> error;  // a Finished message: none on success
};

// Unbounded, first in first out. The runner side pushes; the job's task takes
// everything waiting at each poll. Once the task is gone, pushes are dropped so
// that a program outliving its job does not pile its output up in memory.
class Channel {
 public:
  void push_line(std::string line) {
    std::lock_guard lock(m_mutex);
    if (m_receiver_gone || m_finished) return;
    m_messages.push_back({false, std::move(line), std::nullopt});
  }

  // The first end message counts; later ones are ignored.
  void finish(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    if (m_finished) return;
    m_finished = true;
    if (!m_receiver_gone) m_messages.push_back({true, {}, std::move(error)});
  }

  std::deque<Message> take_all() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_messages, {});
  }

  void close_receiver() {
    std::lock_guard lock(m_mutex);
    m_receiver_gone = true;
    m_messages.clear();
  }

 private:
  std::mutex m_mutex;
  std::deque<Message> m_messages;
  bool m_finished = false;
  bool m_receiver_gone = false;
};

// Drops the receiver when the job's task ends, however it ends.
struct ReceiverGuard {
  std::shared_ptr<Channel> channel;
  ~ReceiverGuard() { channel->close_receiver(); }
};

std::string end_message(const std::string& label, const platform::Exit& exit) {
  if (exit.wait_error) return fmt::format("wait: {}", *exit.wait_error);
  if (exit.code) return fmt::format("{} exited with code {}", label, *exit.code);
  if (exit.signal) return fmt::format("{} was stopped by signal {}", label, *exit.signal);
  return fmt::format("wait: no exit status for {}", label);
}

// Held by both callbacks of the child: when the last of them goes without the
// end message having been sent, the task still hears that the command ended.
struct SenderGuard {
  std::shared_ptr<Channel> channel;
  std::string label;
  ~SenderGuard() { channel->finish(fmt::format("{} ended without reporting its exit", label)); }
};

}  // namespace

ui::Task<Result<void>> run_logged_command(platform::Command command, std::string label,
                                          JobLog log) {
  auto channel = std::make_shared<Channel>();
  ReceiverGuard receiver{channel};
  auto sender = std::make_shared<SenderGuard>(channel, label);
  // The platform's own threads read both streams to their end and reap the
  // child, whether or not this task is still there to take the lines.
  auto child = platform::spawn_streaming(
      command,
      {
          .on_line = [sender](platform::Stream,
                              std::string line) { sender->channel->push_line(std::move(line)); },
          .on_exit =
              [sender](platform::Exit exit) {
                if (exit.success())
                  sender->channel->finish(std::nullopt);
                else
                  sender->channel->finish(end_message(sender->label, exit));
              },
      });
  sender.reset();
  if (!child) co_return fail(fmt::format("Could not start {}: {}", label, child.error().message));
  child->reset();

  for (;;) {
    // A task whose scope went away never comes back from this sleep.
    co_await ui::sleep_for(poll_interval);
    std::vector<std::string> lines;
    std::optional<Message> end;
    for (auto& message : channel->take_all()) {
      if (message.finished) {
        end = std::move(message);
        break;
      }
      std::string line = strip_ansi(message.line);
      if (core::trim(line).empty()) continue;
      lines.push_back(std::move(line));
    }
    // One change per poll: the drawer renders a burst once, not line by line.
    if (!lines.empty()) {
      log.write([&](std::vector<std::string>& shown) {
        shown.insert(shown.end(), std::make_move_iterator(lines.begin()),
                     std::make_move_iterator(lines.end()));
      });
    }
    if (end) {
      if (end->error) co_return fail(std::move(*end->error));
      co_return Result<void>{};
    }
  }
}

}  // namespace bq::jobs
