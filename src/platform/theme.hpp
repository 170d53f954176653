#pragma once
// The desktop's light/dark preference.

namespace bq::platform {

// True when the desktop asks for dark: the portal's appearance color-scheme
// (1 dark, 2 light), else GNOME's color-scheme setting ("prefer-dark"); false
// (light) when neither answers. Blocks for at most a few seconds.
bool system_prefers_dark();

}  // namespace bq::platform
