// Save and open times of a project record whose store texts hold many languages:
// each line should grow with the number of keys, not with its square.
//   build/bench/project_save_bench
#include <fmt/core.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "project/project_file.hpp"
#include "project/project_state.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bq-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path folder = pattern;
  fmt::print("{:>8}  {:>10}  {:>10}\n", "keys", "save (ms)", "open (ms)");
  for (int keys : {1000, 10000, 40000}) {
    bq::ProjectState state = bq::default_project_state();
    for (int i = 0; i < keys; ++i)
      state.store_texts[fmt::format("x-{:06}", i)].description = "A description.";
    auto start = Clock::now();
    if (!bq::save_project_state(folder, state)) return 1;
    const double save = ms_since(start);
    start = Clock::now();
    auto opened = bq::load_project_state(folder);
    const double open = ms_since(start);
    if (opened.store_texts.size() != static_cast<std::size_t>(keys)) return 1;
    fmt::print("{:>8}  {:>10.1f}  {:>10.1f}\n", keys, save, open);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
