/*
 * Loads the window module on first use and forwards to its function table: run_window hands it the
 * dialog hook, the icon and the url and then blocks in its loop, while quit_window reaches the
 * same table through an atomic pointer.
 */
#include "ui/window.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <vector>

#include "platform/modules.hpp"
#include "ui/icon.hpp"
#include "ui/window_module.hpp"

namespace bq::ui {

namespace {

constexpr const char* kModuleName = "brightquay-window.so";

std::atomic<const WindowModule*> loaded_module = nullptr;

// Kept loaded for the rest of the run: GTK cannot be unloaded.
const WindowModule* load_module() {
  auto module = platform::load_once(loaded_module, [] {
    return platform::open_module<WindowModule>(platform::module_places(kModuleName),
                                               "bq_window_module", kWindowModuleVersion, "window",
                                               kModuleName);
  });
  if (module) return *module;
  spdlog::error("no window: {}", module.error().message);
  return nullptr;
}

}  // namespace

int run_window(const std::string& url) {
  const WindowModule* module = load_module();
  if (module == nullptr) return 1;
  // Set before run, which does not return until the window's loop has ended.
  platform::use_native_dialogs(module->show_dialog);
  auto icon = draw_window_icon();
  WindowStart start{url, std::vector<uint8_t>(icon.begin(), icon.end()), kIconSize};
  return module->run(start);
}

void quit_window() {
  // The pointer is null until a module has loaded; quitting then does nothing.
  if (const WindowModule* module = loaded_module.load()) module->quit();
}

}  // namespace bq::ui
