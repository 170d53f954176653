#pragma once
// Runs the program's user interface: the UI thread that owns every piece of
// reactive state, the loopback server that carries the page, and either the
// native window or, headless, the printed address of the page.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace bq::ui {

class Element;

struct HostOptions {
  bool headless = false;
  uint16_t port = 0;  // 0: any free port
  std::optional<std::filesystem::path> dialog_script;
};

// --headless, --port N, --dialog-script FILE
bq::Result<HostOptions> parse_host_args(int argc, char** argv);

// Returns the process's exit code once the window closes or, headless, once
// SIGTERM or SIGINT arrives.
int run_host(std::function<bq::ui::Element()> root, const HostOptions& options);

}  // namespace bq::ui
