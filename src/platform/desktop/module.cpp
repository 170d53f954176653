// The module's one entry.
#include "platform/desktop/desktop.hpp"
#include "platform/desktop_module.hpp"

extern "C" __attribute__((visibility("default"))) const bq::platform::DesktopModule*
bq_desktop_module() {
  using namespace bq::platform;
  // The entries follow the order of DesktopModule's fields. The table is static, so the pointer
  // stays valid after the call returns.
  static const DesktopModule module{
      kDesktopModuleVersion,      desktop::credential_get,      desktop::credential_set,
      desktop::credential_delete, desktop::portal_color_scheme, desktop::watch_portal_color_scheme};
  return &module;
}
