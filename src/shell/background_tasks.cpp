/*
 * Runs the work that goes on beside the page as coroutines. Calls that may block, such as web
 * requests and starting the theme follower, are handed to run_blocking, and the coroutine then
 * resumes with the result and sets its signal. The startup delays are staggered, so the update
 * check, the notice and the first sending of events do not all begin at once.
 */
#include "shell/background_tasks.hpp"

#include <atomic>
#include <chrono>

#include "platform/theme.hpp"
#include "telemetry/event_queue.hpp"
#include "telemetry/maker.hpp"
#include "telemetry/ping.hpp"
#include "telemetry/telemetry_state.hpp"

namespace bq::shell {

using namespace std::chrono_literals;

bool system_prefers_light() {
  return !platform::system_prefers_dark();
}

ui::Task<void> follow_system_theme(ui::Signal<bool> light_theme, ui::Signal<bool> theme_chosen) {
  // Shared by the callback and this coroutine: the callback only pushes, and the signal is set
  // here, after next returns.
  auto changes = std::make_shared<ui::Inbox<bool>>();
  auto start = [changes] {
    return std::shared_ptr<platform::SystemThemeFollower>(
        platform::follow_system_theme([changes](bool dark) { changes->push(dark); }));
  };
  // Held by this task: the following ends with it.
  auto follower = co_await ui::run_blocking(start);
  if (!follower) co_return;
  for (;;) {
    bool dark = co_await changes->next();
    // Checked after each wait, so a choice made meanwhile discards the change that just arrived
    // and ends the task.
    if (theme_chosen.peek()) co_return;
    light_theme.set(!dark);
  }
}

ui::Task<void> check_for_update(ui::Signal<std::optional<telemetry::UpdateInfo>> update_info) {
  co_await ui::sleep_for(3s);
  std::string maker = telemetry::maker_url();
  if (maker.empty()) co_return;
  // Named, not a temporary inside co_await: GCC 12 destroys such a temporary twice.
  auto fetch = [maker] { return telemetry::fetch_update_offer(maker); };
  auto offer = co_await ui::run_blocking(std::move(fetch));
  // The outer value is empty when the blocking call gave no result, the inner one when there is
  // nothing to offer.
  if (!offer || !*offer) co_return;
  // Recorded first, because the next line moves the offer away.
  telemetry::record_event(telemetry::TelemetryEvent::update_offered((*offer)->version));
  update_info.set(std::move(**offer));
}

ui::Task<void> fetch_notice_banner(ui::Signal<std::optional<telemetry::Notice>> current_notice) {
  co_await ui::sleep_for(4s);
  std::string maker = telemetry::maker_url();
  if (maker.empty()) co_return;
  auto fetch = [maker] { return telemetry::find_notice_to_show(maker); };
  auto notice = co_await ui::run_blocking(std::move(fetch));
  if (!notice || !*notice) co_return;
  current_notice.set(std::move(**notice));
}

ui::Task<void> telemetry_loop(ui::Signal<bool> show_consent) {
  if (!telemetry::env_snapshot_is_set()) {
    auto snapshot = co_await ui::run_blocking([] { return telemetry::collect_env_snapshot(); });
    telemetry::set_env_snapshot(snapshot ? std::move(*snapshot) : telemetry::EnvSnapshot{});
  }
  static std::atomic_flag app_started_once;
  // The flag belongs to the process, so mounting App again records no second start.
  if (!app_started_once.test_and_set())
    telemetry::record_event(telemetry::TelemetryEvent::app_started());
  if (telemetry::should_ask_consent()) show_consent.set(true);

  co_await ui::sleep_for(10s);
  for (;;) {
    // Read afresh each round; an empty address skips the sending for this round only.
    std::string maker = telemetry::maker_url();
    // The cycle holds the send lock across its requests; it touches no signal.
    if (!maker.empty()) {
      auto send = [maker] { telemetry::send_cycle(maker + "/ping"); };
      co_await ui::run_blocking(std::move(send));
    }
    co_await ui::sleep_for(300s);
  }
}

}  // namespace bq::shell
