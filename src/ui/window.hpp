#pragma once
// The native window: GTK 3 with a WebKitGTK web view that shows the page. It
// lives in a module of its own, loaded by the first run_window.
#include <string>

namespace bq::ui {

// Opens the window on the calling (main) thread, loads url and runs GTK's loop
// until the window is closed, SIGTERM or SIGINT arrives, or quit_window is called.
// Returns the exit code: 0, or 1 when there is no display or no window module.
int run_window(const std::string& url);

// Ends run_window's loop; from any thread.
void quit_window();

}  // namespace bq::ui
