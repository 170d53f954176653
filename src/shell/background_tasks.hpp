#pragma once
// The four loops that App starts once when it mounts. Each writes only the
// signal it is given, on the UI thread; every failure leaves it as it was.
#include <optional>

#include "telemetry/notices.hpp"
#include "telemetry/update_check.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

namespace bq::shell {

// The desktop asks for a light theme (also when it cannot be asked).
bool system_prefers_light();

// Until the user has chosen a theme, follows the desktop's choice as it
// changes (no polling, no child process per look).
ui::Task<void> follow_system_theme(ui::Signal<bool> light_theme, ui::Signal<bool> theme_chosen);

// After 3 s, once: a newer release from the maker's manifest.
ui::Task<void> check_for_update(ui::Signal<std::optional<telemetry::UpdateInfo>> update_info);

// After 4 s, once: the maker's notice for this product.
ui::Task<void> fetch_notice_banner(ui::Signal<std::optional<telemetry::Notice>> current_notice);

// Raises the consent banner when the user has not answered, then sends the
// queued usage events 10 s after start and every 300 s after that.
ui::Task<void> telemetry_loop(ui::Signal<bool> show_consent);

}  // namespace bq::shell
