// Start-up: the console log, the cargo tools on PATH, then the user interface.
#include <fmt/core.h>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "core/quit_cleanups.hpp"
#include "project/update_project.hpp"
#include "shell/app.hpp"
#include "toolchain/tool_paths.hpp"
#include "ui/host.hpp"
#include "ui/ui.hpp"

namespace {

void install_logger() {
  // Standard output carries the headless address as its first line.
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') sink->set_color_mode(spdlog::color_mode::never);
  auto logger = std::make_shared<spdlog::logger>("brightquay", sink);
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::err);
  spdlog::cfg::load_env_levels();  // SPDLOG_LEVEL; names it does not know are skipped
}

}  // namespace

int main(int argc, char** argv) {
  // Under a file-size limit a write should fail with an error the saves report,
  // not end the program.
  std::signal(SIGXFSZ, SIG_IGN);
  install_logger();
  bq::toolchain::put_cargo_bin_on_path();
  auto options = bq::ui::parse_host_args(argc, argv);
  if (!options) {
    fmt::print(stderr,
               "brightquay: {}\nusage: brightquay [--headless] [--port N] "
               "[--dialog-script FILE]\n",
               options.error().message);
    return 2;
  }
  const int code = bq::ui::run_host([] { return bq::ui::component(bq::shell::App); }, *options);
  // The last edit's save may still be on its way to the disk, and what jobs
  // leave behind on the stores (an open edit) goes before the exit.
  bq::wait_for_all_project_saves();
  bq::core::run_quit_cleanups(std::chrono::seconds(5));
  return code;
}
