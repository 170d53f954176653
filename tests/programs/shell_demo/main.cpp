/*
 * Parses the host arguments and runs the shell's App component, or prints the parse error and
 * returns 2.
 */
#include <spdlog/spdlog.h>

#include <cstdio>

#include "shell/app.hpp"
#include "ui/host.hpp"

int main(int argc, char** argv) {
  auto options = bq::ui::parse_host_args(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().message.c_str());
    return 2;
  }
  return bq::ui::run_host([] { return bq::ui::component(bq::shell::App); }, *options);
}
