/*
 * Answers whether the desktop wants dark and reports later changes, asking the portal first and
 * the gsettings program second. Follower either holds a portal watch or runs a gsettings monitor
 * child, and both feed one ChangeSink. Reports arrive on other threads, which hold the sink by
 * shared ownership and never touch the follower itself, so destroying it only has to stop the sink
 * and end the source.
 */
#include "platform/theme.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "platform/desktop_module.hpp"
#include "platform/process.hpp"

namespace bq::platform {
namespace {

constexpr auto gsettings_timeout = std::chrono::seconds(2);

std::optional<bool> dark_of_scheme(std::optional<std::uint32_t> scheme) {
  if (scheme == 1u) return true;
  if (scheme == 2u) return false;
  return std::nullopt;
}

// The portal's answer: 1 dark, 2 light; 0 (no preference) and failures are none,
// as is a desktop module that cannot be loaded (it says why in the log).
std::optional<bool> portal_prefers_dark() {
  auto module = desktop_module();
  if (!module) {
    spdlog::error("{}", module.error().message);
    return std::nullopt;
  }
  return dark_of_scheme((*module)->portal_color_scheme());
}

// gsettings prints the value in single quotes, so both forms are accepted.
bool is_prefer_dark(std::string_view text) {
  auto value = core::trim(text);
  return value == "'prefer-dark'" || value == "prefer-dark";
}

// Blocks the caller until the child has ended or the timeout passes. No value means there was no
// usable answer, which is different from light.
std::optional<bool> gsettings_prefers_dark() {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string out;
    Exit exit;
  };
  // The callbacks keep this alive, since they may still run after a timeout has made this function
  // return.
  auto shared = std::make_shared<Shared>();
  Command command;
  command.program = "gsettings";
  command.args = {"get", "org.gnome.desktop.interface", "color-scheme"};
  auto child = spawn_streaming(command, {.on_line =
                                             [shared](Stream stream, std::string line) {
                                               if (stream != Stream::out) return;
                                               std::lock_guard lock(shared->mutex);
                                               shared->out += line;
                                             },
                                         .on_exit =
                                             [shared](Exit exit) {
                                               std::lock_guard lock(shared->mutex);
                                               shared->exit = exit;
                                               shared->done = true;
                                               shared->ended.notify_all();
                                             }});
  if (!child) return std::nullopt;
  std::unique_lock lock(shared->mutex);
  // on_exit sets done after the last line has been delivered, so out is complete once this wait
  // succeeds.
  if (!shared->ended.wait_for(lock, gsettings_timeout, [&] { return shared->done; })) {
    ::kill((*child)->pid(), SIGKILL);
    return std::nullopt;
  }
  if (!shared->exit.success()) return std::nullopt;
  return is_prefer_dark(shared->out);
}

// Where changes go; shared with the threads that report them, which may
// outlive the follower for a moment.
struct ChangeSink {
  std::mutex mutex;
  bool stopped = false;
  std::function<void(bool)> on_change;

  // on_change runs with the mutex held, so stop waits for a call in progress and none begins after
  // it. For the same reason on_change must not destroy the follower from within the call.
  void deliver(bool dark) {
    std::lock_guard lock(mutex);
    if (!stopped) on_change(dark);
  }
  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    on_change = nullptr;
  }
};

class Follower final : public SystemThemeFollower {
 public:
  explicit Follower(std::function<void(bool)> on_change) : m_sink(std::make_shared<ChangeSink>()) {
    m_sink->on_change = std::move(on_change);
  }

  ~Follower() override {
    // Stopped first, so whatever the child or the watch still reports while they are ending is
    // dropped.
    m_sink->stop();
    // The monitor does not end by itself; the supervisor thread of spawn_streaming reaps it after
    // this signal.
    if (m_child) ::kill(m_child->pid(), SIGTERM);
    m_watch.reset();
  }

  // The portal's SettingChanged signal, on the watch's own thread; false when
  // no portal answers.
  bool follow_portal() {
    auto module = desktop_module();
    if (!module) {
      spdlog::error("{}", module.error().message);
      return false;
    }
    m_watch = (*module)->watch_portal_color_scheme([sink = m_sink](std::uint32_t scheme) {
      // No preference on the portal: GNOME's own setting decides, as at start.
      auto dark = dark_of_scheme(scheme);
      // The gsettings question, which can take up to two seconds, is answered before deliver takes
      // the lock, so it does not hold up stop.
      sink->deliver(dark ? *dark : gsettings_prefers_dark().value_or(false));
    });
    return m_watch != nullptr;
  }

  // One child for the whole following; each line it prints is a change.
  void follow_gsettings() {
    Command command;
    command.program = "gsettings";
    command.args = {"monitor", "org.gnome.desktop.interface", "color-scheme"};
    auto child = spawn_streaming(command, {.on_line =
                                               [sink = m_sink](Stream stream, std::string line) {
                                                 if (stream != Stream::out) return;
                                                 // "color-scheme: 'prefer-dark'"
                                                 std::string_view value = line;
                                                 // Drops the key, leaving "'prefer-dark'" in this
                                                 // example; a line without ": " is used whole.
                                                 if (auto colon = value.find(": ");
                                                     colon != std::string_view::npos)
                                                   value.remove_prefix(colon + 2);
                                                 // Any value other than prefer-dark, such as
                                                 // 'default', is delivered as light.
                                                 sink->deliver(is_prefer_dark(value));
                                               },
                                           .on_exit = [](Exit) {}});
    // If gsettings cannot be started, the follower stays valid but reports no changes.
    if (child) m_child = std::move(*child);
  }

 private:
  std::shared_ptr<ChangeSink> m_sink;
  std::unique_ptr<StreamingChild> m_child;
  std::unique_ptr<PortalWatch> m_watch;
};

}  // namespace

std::unique_ptr<SystemThemeFollower> follow_system_theme(std::function<void(bool dark)> on_change) {
  auto follower = std::make_unique<Follower>(std::move(on_change));
  // The monitor child is started only when there is no portal watch, so a change is not reported
  // by two sources.
  if (!follower->follow_portal()) follower->follow_gsettings();
  return follower;
}

bool system_prefers_dark() {
  // A portal answer of light is final too; only a missing preference leads on to gsettings.
  if (auto dark = portal_prefers_dark()) return *dark;
  return gsettings_prefers_dark().value_or(false);
}

}  // namespace bq::platform
