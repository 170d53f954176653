// Screenshot export, run by hand:
//   build/bench/screenshot_export_bench [images=8] [width=1179] [height=2556]
// N raw shots to every store size of an iOS-and-Android project (four iOS
// sizes, the Google Play phone size, the feature graphic from the first shot),
// first through our export (one image per core at a time), then the same
// resizes by ImageMagick (convert-im6.q16) and by the vips command line, one
// process per image or file, all cores at once. Prints the three times and the
// two ratios.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "screenshots/image_ops.hpp"
#include "screenshots/store_export.hpp"

namespace fs = std::filesystem;
using namespace bq::screenshots;
using Clock = std::chrono::steady_clock;

namespace {

// Something like an app screen: flat bars, a gradient, rows of "text" and some grain,
// so that PNG compression has real work to do.
RgbaImage raw_shot(std::uint32_t width, std::uint32_t height, unsigned seed) {
  RgbaImage image(width, height);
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

}  // namespace

int main(int argc, char** argv) {
  unsigned count = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 8;
  std::uint32_t width = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 1179;
  std::uint32_t height = argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 2556;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());

  auto root = fs::temp_directory_path() / fmt::format("bq-export-bench-{}", getpid());
  fs::create_directories(root / "raw");
  std::vector<std::string> raws;
  std::vector<fs::path> raw_files;
  for (unsigned i = 0; i < count; ++i) {
    auto bytes = encode_png(raw_shot(width, height, i), PngEffort::store).value();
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

  std::atomic<unsigned> next = 0;
  std::atomic<bool> failed = false;
  auto start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::min(cores, count); ++t)
    workers.emplace_back([&] {
      for (unsigned i; (i = next++) < count;)
        if (!export_store_sizes(raws[i], "en-US", i + 1, "en-US", plan)) failed = true;
    });
  for (auto& worker : workers) worker.join();
  double ours = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) fmt::print(stderr, "warning: our export failed for some image\n");

  // The same files by the two command lines.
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
            "-write '{2}' +delete \\)",
            s.w, s.h, out.string());
        vips << fmt::format("vips thumbnail '{}' '{}' {} --height {} --crop centre --size force\n",
                            raw_files[i].string(),
                            (root / "vips" / fmt::format("{}-{:02}.png", s.name, i + 1)).string(),
                            s.w, s.h);
      }
      magick << line << " null:\n";
    }
  }
  double magick = run_commands(magick_list, cores);
  double vips = run_commands(vips_list, cores);

  fmt::print("{} shots of {}×{} to {} store files on {} cores\n", count, width, height,
             count * (sizes.size() - 1) + 1, cores);
  fmt::print("ours:        {:.2f} s\n", ours);
  fmt::print("ImageMagick: {:.2f} s  ({:.1f}× ours)\n", magick, magick / ours);
  fmt::print("vips CLI:    {:.2f} s  (ours is {:.2f}× vips)\n", vips, ours / vips);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
