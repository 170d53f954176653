// Screenshot export, run by hand:
//   build/bench/screenshot_export_bench [images=8] [runs=5] [width=1179] [height=2556]
// N raw shots to every store size of an iOS-and-Android project (four iOS
// sizes, the Google Play phone size, the feature graphic from the first shot),
// as the manual job makes them: as many images at a time as it allows, each
// writing its sizes side by side. For each PNG compression level it prints the
// median export time of `runs` runs, the bytes written and the time to upload
// them at 20 Mbit/s, and marks the level whose sum is smallest. Then the same
// files by ImageMagick (convert-im6.q16) and by the vips command line at the
// store level, one process per image or file on the same cores, with their
// bytes, and the peak resident memory of our export per image in flight.
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "images/image_ops.hpp"
#include "platform/machine.hpp"
#include "screenshots/screenshot_jobs.hpp"
#include "screenshots/store_export.hpp"

namespace fs = std::filesystem;
using namespace bq::screenshots;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double upload_bits_per_second = 20e6;

// Something like an app screen: flat bars, a gradient, rows of "text" and some grain,
// so that PNG compression has real work to do.
bq::images::RgbaImage raw_shot(std::uint32_t width, std::uint32_t height, unsigned seed) {
  bq::images::RgbaImage image(width, height);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = image.at(x, y);
      state = state * 1664525u + 1013904223u;
      std::uint8_t grain = static_cast<std::uint8_t>((state >> 24) & 7);
      bool bar = y < height / 12 || y > height - height / 10;
      bool text = (y / 24) % 3 == 1 && (x / 14) % 5 != 0 && x > width / 10 && x < width * 9 / 10;
      p[0] = bar ? 30 : text ? 40 : static_cast<std::uint8_t>(200 - y * 80 / height + grain);
      p[1] = bar ? 64 : text ? 40 : static_cast<std::uint8_t>(180 + (seed * 20) % 60 - grain);
      p[2] = bar ? 175 : text ? 60 : static_cast<std::uint8_t>(120 + x * 100 / width);
      p[3] = 255;
    }
  return image;
}

double run_commands(const fs::path& list, unsigned jobs) {
  auto command = fmt::format("xargs -d '\\n' -P {} -I CMD sh -c CMD < '{}'", jobs, list.string());
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0)
    fmt::print(stderr, "warning: {} exited with {}\n", list.filename().string(), status);
  return seconds;
}

std::uintmax_t bytes_under(const fs::path& root) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double upload_seconds(std::uintmax_t bytes) {
  return static_cast<double>(bytes) * 8 / upload_bits_per_second;
}

// The manual job's export of one language: `window` images at a time, each
// staging its sizes side by side and put in place in order.
double export_all(const std::vector<std::string>& masters, const ExportPlan& plan, int level,
                  std::size_t window, bool& failed) {
  std::atomic<unsigned> next = 0;
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < std::min(window, masters.size()); ++t)
    workers.emplace_back([&] {
      for (unsigned i; (i = next++) < masters.size();)
        if (!export_store_sizes(masters[i], "en-US", i + 1, "en-US", plan, level)) failed = true;
    });
  for (auto& worker : workers) worker.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  unsigned count = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 8;
  unsigned runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::uint32_t width = argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 1179;
  std::uint32_t height = argc > 4 ? static_cast<std::uint32_t>(std::atoi(argv[4])) : 2556;
  unsigned cores = bq::platform::usable_cores();
  std::size_t window = images_in_flight(cores, bq::platform::available_memory());

  auto root = fs::temp_directory_path() / fmt::format("bq-export-bench-{}", getpid());
  fs::create_directories(root / "raw");
  std::vector<std::string> raws;
  std::vector<fs::path> raw_files;
  for (unsigned i = 0; i < count; ++i) {
    auto bytes =
        bq::images::encode_png(raw_shot(width, height, i), bq::images::PngEffort::store).value();
    auto file = root / "raw" / fmt::format("shot-{}.png", i + 1);
    std::ofstream(file, std::ios::binary) << bytes;
    raws.push_back(std::move(bytes));
    raw_files.push_back(file);
  }

  ExportPlan plan;
  plan.ios_dir = root / "ours/ios";
  plan.android_dir = root / "ours/android";
  plan.desktop_dir = root / "ours/desktop";
  plan.ios_targets = {true, true, true, true};
  plan.android_targets = {true, true};

  fmt::print("{} shots of {}×{} to {} store files, {} usable cores, {} images in flight\n", count,
             width, height, count * 5 + 1, cores, window);
  fmt::print("upload at {:.0f} Mbit/s; times are medians of {} runs\n\n",
             upload_bits_per_second / 1e6, runs);
  fmt::print("{:>5}  {:>9}  {:>9}  {:>9}  {:>9}\n", "level", "export s", "MB", "upload s", "sum s");
  int best_level = 0;
  double best_sum = 0;
  bool failed = false;
  for (int level : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    std::vector<double> times;
    std::uintmax_t bytes = 0;
    for (unsigned run = 0; run < runs; ++run) {
      std::error_code ignored;
      fs::remove_all(root / "ours", ignored);
      times.push_back(export_all(raws, plan, level, window, failed));
      bytes = bytes_under(root / "ours");
    }
    double seconds = median(times);
    double sum = seconds + upload_seconds(bytes);
    fmt::print("{:>5}  {:>9.2f}  {:>9.1f}  {:>9.2f}  {:>9.2f}{}\n", level, seconds, bytes / 1e6,
               upload_seconds(bytes), sum,
               level == bq::images::store_png_level ? "  (the store level)" : "");
    if (best_level == 0 || sum < best_sum) best_level = level, best_sum = sum;
  }
  if (failed) fmt::print(stderr, "warning: our export failed for some image\n");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double peak_mb = usage.ru_maxrss / 1024.0;
  fmt::print("smallest export + upload: level {}\n", best_level);
  fmt::print("peak resident memory: {:.0f} MB, {:.0f} MB per image in flight\n\n", peak_mb,
             peak_mb / static_cast<double>(std::min<std::size_t>(window, count)));

  // Ours once more at the store level, then the same files by the two command lines.
  std::vector<double> ours_times;
  for (unsigned run = 0; run < runs; ++run) {
    std::error_code ignored;
    fs::remove_all(root / "ours", ignored);
    ours_times.push_back(export_all(raws, plan, bq::images::store_png_level, window, failed));
  }
  double ours = median(ours_times);
  auto ours_bytes = bytes_under(root / "ours");

  struct Size {
    std::string name;
    std::uint32_t w, h;
    bool first_only;
  };
  std::vector<Size> sizes;
  for (const auto& t : ios_targets) sizes.push_back({std::string(t.key), t.width, t.height, false});
  sizes.push_back({"phone", 1080, 2340, false});
  sizes.push_back({"feature", 1024, 500, true});

  fs::create_directories(root / "magick");
  fs::create_directories(root / "vips");
  auto magick_list = root / "magick.txt";
  auto vips_list = root / "vips.txt";
  {
    std::ofstream magick(magick_list), vips(vips_list);
    for (unsigned i = 0; i < count; ++i) {
      std::string line = fmt::format("convert-im6.q16 '{}' -write mpr:src", raw_files[i].string());
      for (const auto& s : sizes) {
        if (s.first_only && i != 0) continue;
        auto out = root / "magick" / fmt::format("{}-{:02}.png", s.name, i + 1);
        line += fmt::format(
            " \\( mpr:src -filter Lanczos -resize {0}x{1}^ -gravity center -extent {0}x{1} "
            "-define png:compression-level={3} -write '{2}' +delete \\)",
            s.w, s.h, out.string(), bq::images::store_png_level);
        vips << fmt::format(
            "vips thumbnail '{}' '{}[compression={}]' {} --height {} --crop centre --size force\n",
            raw_files[i].string(),
            (root / "vips" / fmt::format("{}-{:02}.png", s.name, i + 1)).string(),
            bq::images::store_png_level, s.w, s.h);
      }
      magick << line << " null:\n";
    }
  }
  std::vector<double> magick_times, vips_times;
  for (unsigned run = 0; run < runs; ++run) {
    magick_times.push_back(run_commands(magick_list, cores));
    vips_times.push_back(run_commands(vips_list, cores));
  }
  double magick = median(magick_times), vips = median(vips_times);
  auto magick_bytes = bytes_under(root / "magick"), vips_bytes = bytes_under(root / "vips");

  fmt::print("at level {}:   {:>9}  {:>9}  {:>9}  {:>9}\n", bq::images::store_png_level, "export s",
             "MB", "upload s", "sum s");
  auto row = [](const char* name, double seconds, std::uintmax_t bytes) {
    fmt::print("{:<13} {:>9.2f}  {:>9.1f}  {:>9.2f}  {:>9.2f}\n", name, seconds, bytes / 1e6,
               upload_seconds(bytes), seconds + upload_seconds(bytes));
  };
  row("ours", ours, ours_bytes);
  row("ImageMagick", magick, magick_bytes);
  row("vips CLI", vips, vips_bytes);
  fmt::print("ImageMagick takes {:.1f}× our time; ours takes {:.2f}× the vips CLI's\n",
             magick / ours, ours / vips);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
