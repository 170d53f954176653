#pragma once
// The desktop module's interface: what the program asks of the desktop over
// D-Bus (the Secret Service through libsecret, the portal's color-scheme
// through GIO) lives in a module of its own (brightquay-desktop.so), loaded on
// the first credential or theme question, so the program starts without GLib.
// Built from the same sources with the same compiler as the program, so C++
// types may cross.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace bq::platform {

// The portal's color-scheme as it changes; the following ends with it, and
// no call of on_change runs after its destructor has returned.
class PortalWatch {
 public:
  virtual ~PortalWatch() = default;
};

// One entry for each function of credential_store.hpp, and the portal's side
// of theme.hpp.
struct DesktopModule {
  int version;
  Result<std::optional<std::string>> (*credential_get)(const std::string& service,
                                                       const std::string& user);
  Result<void> (*credential_set)(const std::string& service, const std::string& user,
                                 const std::string& secret);
  Result<void> (*credential_delete)(const std::string& service, const std::string& user);
  // The portal's color-scheme (0 no preference, 1 dark, 2 light), or none when
  // the portal does not answer within a second.
  std::optional<std::uint32_t> (*portal_color_scheme)();
  // Null when the portal does not answer; else on_change(scheme) is called
  // from the watch's own thread with each color-scheme the portal announces.
  std::unique_ptr<PortalWatch> (*watch_portal_color_scheme)(
      std::function<void(std::uint32_t scheme)> on_change);
};

constexpr int kDesktopModuleVersion = 1;

// The module, loaded by the first call (by one thread at a time); its failure
// names every place it was looked for, and is tried again at the next call.
Result<const DesktopModule*> desktop_module();

}  // namespace bq::platform

// The one symbol the module exports.
extern "C" const bq::platform::DesktopModule* bq_desktop_module();
