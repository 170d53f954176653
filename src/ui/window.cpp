#include "ui/window.hpp"

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ui/icon.hpp"
#include "ui/window_module.hpp"

namespace bq::ui {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModuleName = "brightquay-window.so";

std::atomic<const WindowModule*> loaded_module = nullptr;

// Beside the program (the build tree), else where an installation keeps it.
std::vector<fs::path> module_places() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = program.parent_path();
  return {dir / kModuleName, dir.parent_path() / "lib" / "brightquay" / kModuleName};
}

const WindowModule* load_module() {
  if (const WindowModule* module = loaded_module.load()) return module;
  std::string errors;
  for (const fs::path& place : module_places()) {
    std::error_code ec;
    if (!fs::exists(place, ec)) continue;
    // Kept loaded for the rest of the run: GTK cannot be unloaded.
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      errors += std::string("; ") + dlerror();
      continue;
    }
    auto entry = reinterpret_cast<const WindowModule* (*)()>(dlsym(handle, "bq_window_module"));
    const WindowModule* module = entry ? entry() : nullptr;
    if (module == nullptr || module->version != kWindowModuleVersion) {
      errors += "; " + place.string() + " is not this program's window module";
      continue;
    }
    loaded_module = module;
    return module;
  }
  spdlog::error("no window: {} could not be loaded{}", kModuleName,
                errors.empty() ? " (not found beside the program)" : errors);
  return nullptr;
}

}  // namespace

int run_window(const std::string& url) {
  const WindowModule* module = load_module();
  if (module == nullptr) return 1;
  platform::use_native_dialogs(module->show_dialog);
  auto icon = draw_window_icon();
  WindowStart start{url, std::vector<uint8_t>(icon.begin(), icon.end()), kIconSize};
  return module->run(start);
}

void quit_window() {
  if (const WindowModule* module = loaded_module.load()) module->quit();
}

}  // namespace bq::ui
