#pragma once
// The window module's interface: GTK and WebKitGTK live in a module of their
// own (brightquay-window.so), loaded only when a window is to be shown, so the
// headless program and the tests never load them. Built from the same sources
// with the same compiler as the program, so C++ types may cross.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"

namespace bq::ui {

struct WindowStart {
  std::string url;
  std::vector<uint8_t> icon_rgba;  // icon_size × icon_size, straight alpha
  int icon_size = 0;
};

struct WindowModule {
  int version;
  // As run_window: GTK's loop on the calling thread until the window closes.
  int (*run)(const WindowStart& start);
  void (*quit)();
  // The file choosers, opened on GTK's thread once run has started.
  void (*show_dialog)(const platform::DialogRequest& request, platform::DialogDone done);
};

constexpr int kWindowModuleVersion = 1;

}  // namespace bq::ui

// The one symbol the module exports.
extern "C" const bq::ui::WindowModule* bq_window_module();
