// A keystroke in a project whose store texts hold 40,000 languages (a record of
// about 7 MB): how long the UI thread is held before the edit can show, and how
// long until the change is durable on disk. Medians of 5 runs of 20 keystrokes,
// each typed once the one before it is durable, and of a burst of 20 keystrokes
// typed back to back, and of keys in one language's store text typed back to
// back. A plain durable write of the same bytes is the baseline.
//   build/bench/keystroke_save_bench [keys]
#include <fcntl.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>  // before Asio with Boost 1.74
#include <vector>

#include <boost/asio/io_context.hpp>

#include "project/project_file.hpp"
#include "project/update_project.hpp"

// Saves that run in the background are waited for through this; where
// update_project still saves before it returns, the symbol is missing and the
// call returning is the save being durable.
namespace bq {
[[gnu::weak]] void wait_for_project_saves(const std::filesystem::path& project_folder);
}

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void wait_durable(const std::filesystem::path& folder) {
  if (&bq::wait_for_project_saves != nullptr) bq::wait_for_project_saves(folder);
}

bq::ProjectState big_record(int keys) {
  bq::ProjectState state = bq::default_project_state();
  for (int i = 0; i < keys; ++i) {
    auto& text = state.store_texts[fmt::format("x-{:06}", i)];
    text.description = "A description of the app in this language, as long as a real one.";
    text.keywords = "keystrokes,saves";
    text.promo_text = "Now faster.";
    text.short_description = "Short.";
  }
  return state;
}

// write, fsync, rename: what one durable save of these bytes costs at least.
double plain_durable_write(const std::filesystem::path& folder, const std::string& bytes) {
  const auto temporary = folder / ".plain.tmp";
  auto start = Clock::now();
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0)
    return -1;
  ::close(fd);
  std::filesystem::rename(temporary, folder / "plain.json");
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 40000;
  std::string pattern = (std::filesystem::temp_directory_path() / "bq-keys-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path folder = pattern;

  boost::asio::io_context io;
  auto scope = bq::ui::Scope::create_root(io);
  bq::ProjectRecord record{bq::ui::create_signal(scope, big_record(keys)), folder,
                           bq::ui::create_signal(scope, std::optional<std::string>())};
  if (!bq::save_project_state(folder, record.state.peek())) return 1;
  std::ifstream file(bq::project_file_path(folder), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  constexpr int runs = 5;
  constexpr int strokes = 20;
  std::vector<double> screen_runs, durable_runs, burst_runs, plain_runs, text_runs;
  for (int run = 0; run < runs; ++run) {
    std::vector<double> screen, durable;
    for (int k = 0; k < strokes; ++k) {
      auto start = Clock::now();
      bq::update_project(record, [&](bq::ProjectState& s) { s.app_name += 'a'; });
      screen.push_back(ms_since(start));
      wait_durable(folder);
      durable.push_back(ms_since(start));
      io.restart();
      io.poll();
    }
    screen_runs.push_back(median(screen));
    durable_runs.push_back(median(durable));

    auto start = Clock::now();
    for (int k = 0; k < strokes; ++k)
      bq::update_project(record, [&](bq::ProjectState& s) { s.app_name += 'b'; });
    wait_durable(folder);
    burst_runs.push_back(ms_since(start));
    io.restart();
    io.poll();

    // Keys in one language's description, back to back: each one changes a
    // language map that the running save's snapshot still shares.
    std::vector<double> text;
    for (int k = 0; k < strokes; ++k) {
      auto key_start = Clock::now();
      bq::update_project(record, [&](bq::ProjectState& s) {
        s.store_texts[fmt::format("x-{:06}", keys / 2)].description += 'c';
      });
      text.push_back(ms_since(key_start));
    }
    text_runs.push_back(median(text));
    wait_durable(folder);
    io.restart();
    io.poll();
    plain_runs.push_back(plain_durable_write(folder, bytes));
  }
  if (bq::load_project_state(folder).app_name != record.state.peek().app_name) return 2;

  fmt::print("{} keys, {:.2f} MB record, medians of {} runs\n", keys, bytes.size() / 1e6, runs);
  fmt::print("  keystroke to screen (UI thread held)   {:>8.2f} ms\n", median(screen_runs));
  fmt::print("  keystroke to durable                   {:>8.2f} ms\n", median(durable_runs));
  fmt::print("  {} keystrokes back to back, durable    {:>8.2f} ms\n", strokes, median(burst_runs));
  fmt::print("  store-text keystroke during a save     {:>8.2f} ms  (UI thread held)\n",
             median(text_runs));
  fmt::print("  baseline: plain durable write          {:>8.2f} ms  (durable / baseline {:.2f})\n",
             median(plain_runs), median(durable_runs) / median(plain_runs));
  scope.dispose();
  std::filesystem::remove_all(folder);
  return 0;
}
