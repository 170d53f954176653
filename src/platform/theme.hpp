#pragma once
// The desktop's light/dark preference.
#include <functional>
#include <memory>

namespace bq::platform {

// True when the desktop asks for dark: the portal's appearance color-scheme
// (1 dark, 2 light), else GNOME's color-scheme setting ("prefer-dark"); false
// (light) when neither answers. Blocks for at most a few seconds.
bool system_prefers_dark();

// Follows the preference without asking again and again: the portal's
// SettingChanged signal when the portal answers, else one `gsettings monitor`
// child for as long as it follows; neither when neither is there.
class SystemThemeFollower {
 public:
  // Ends the following and its child; no call of on_change runs after it.
  virtual ~SystemThemeFollower() = default;
};

// on_change(dark) is called from a thread of the follower's own, once per
// change. Blocks while it asks the portal (at most a few seconds).
std::unique_ptr<SystemThemeFollower> follow_system_theme(std::function<void(bool dark)> on_change);

}  // namespace bq::platform
