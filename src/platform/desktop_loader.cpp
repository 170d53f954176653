// The program's side of the desktop module: loads brightquay-desktop.so (and
// with it GLib, GIO and libsecret) on the first call and forwards to it.
#include <atomic>

#include "platform/credential_store.hpp"
#include "platform/desktop_module.hpp"
#include "platform/modules.hpp"

namespace bq::platform {

namespace {

constexpr const char* kModuleName = "brightquay-desktop.so";

// Null until a load succeeds. load_once then finds the table here without taking its lock, so
// later calls cost one atomic load.
std::atomic<const DesktopModule*> loaded_module = nullptr;

}  // namespace

Result<const DesktopModule*> desktop_module() {
  // The lambda runs only while the slot is empty. open_module refuses a table whose version
  // differs from kDesktopModuleVersion, so no entry is called through a table of another layout
  // version.
  return load_once(loaded_module, [] {
    return open_module<DesktopModule>(module_places(kModuleName), "bq_desktop_module",
                                      kDesktopModuleVersion, "desktop", kModuleName);
  });
}

Result<std::optional<std::string>> credential_get(const std::string& service,
                                                  const std::string& user) {
  auto module = desktop_module();
  // A module that cannot be loaded becomes this call's own error, so a caller handles one Result
  // for both loading and the store.
  if (!module) return std::unexpected(module.error());
  return (*module)->credential_get(service, user);
}

Result<void> credential_set(const std::string& service, const std::string& user,
                            const std::string& secret) {
  auto module = desktop_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->credential_set(service, user, secret);
}

Result<void> credential_delete(const std::string& service, const std::string& user) {
  auto module = desktop_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->credential_delete(service, user);
}

}  // namespace bq::platform
