/*
 * Turns one master PNG into the store sizes the plan calls for, in two phases. Staging decodes the
 * master once, lists the files in a fixed order and writes each size on its own thread under a
 * temporary name; committing renames them into place in that order. The first failure cuts the
 * list, so the disk looks as if the files had been made one by one. A staged result must go to
 * commit_export() or discard_export(), or its temporary files stay until a later run sweeps them.
 */
#include "screenshots/store_export.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/percent.hpp"
#include "core/text.hpp"
#include "platform/machine.hpp"

namespace bq::screenshots {

namespace fs = std::filesystem;

namespace {

// The encoder reports a failed write over several lines, naming our temporary
// file; the user gets the system's reason in one line.
std::string save_failure_reason(std::string_view text) {
  std::string_view first;
  for (auto line : core::split_lines(text)) {
    line = core::trim(line);
    if (line.empty()) continue;
    if (first.empty()) first = line;
    // A line "unix error: No space left on device" gives "No space left on device". When no line
    // names a known system error, the first non-blank line is returned.
    constexpr std::string_view system = "unix error: ";
    if (line.starts_with(system) && line.find("Unknown error") == std::string_view::npos)
      return std::string(line.substr(system.size()));
  }
  return std::string(first);
}

// A flag list shorter than the target table leaves the remaining rows off, and an empty list
// switches the whole platform off.
bool flag_on(const std::vector<bool>& flags, std::size_t row) {
  return row < flags.size() && flags[row];
}

std::uint32_t rounded_size(double value) {
  double r = std::round(value);  // halves away from zero
  // Written as a negation so that NaN ends here too. A side never becomes 0: 0.4 gives 1, while
  // 2.5 passes on and gives 3.
  if (!(r >= 1.0)) return 1;
  if (r > static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

Result<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

// At most one size per core is being made at a time, across all images.
class Slots {
 public:
  // At least one slot, as acquire() would wait for ever on a count of zero.
  explicit Slots(unsigned count) : m_free(std::max(1u, count)) {}
  void acquire() {
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [this] { return m_free > 0; });
    --m_free;
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      ++m_free;
    }
    m_freed.notify_one();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_freed;
  unsigned m_free;
};

Slots& target_slots() {
  static Slots slots(platform::usable_cores());
  return slots;
}

// Gives the slot back on each way out of a write, early returns included. A copy would release it
// twice, so copying is disabled.
struct SlotHold {
  explicit SlotHold(Slots& slots) : slots(slots) { slots.acquire(); }
  ~SlotHold() { slots.release(); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  Slots& slots;
};

// ".ios_iphone_67-02.png.<process>-<count>.tmp": hidden, beside the file, unique
// within the machine, so runs never write into each other's files.
fs::path temporary_name(const fs::path& file) {
  static std::atomic<std::uint64_t> counter = 0;
  return file.parent_path() / fmt::format(".{}.{}-{}.tmp", file.filename().string(),
                                          static_cast<long>(::getpid()), ++counter);
}

// Must stay in step with temporary_name(). For "01.png", the name ".01.png.4021-7.tmp" matches
// through its middle "4021-7", while ".01.png.old.tmp" has no pair of numbers and is kept.
bool is_temporary_of(std::string_view name, std::string_view file_name) {
  std::string prefix = "." + std::string(file_name) + ".";
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
  auto middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  auto dash = middle.find('-');
  auto digits = [](std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != std::string_view::npos && digits(middle.substr(0, dash)) &&
         digits(middle.substr(dash + 1));
}

// A run that was killed while writing leaves its temporary files; the next run
// that writes the same file removes them.
void sweep_interrupted(const fs::path& file) {
  std::error_code ec;
  auto name = file.filename().string();
  // A folder that cannot be read just ends the loop; the sweep reports no failure.
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    auto entry = it->path().filename().string();
    if (is_temporary_of(entry, name)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace

// Flags are copied only for a platform in use. An empty list then means "off" to the code that
// follows: no files are made for it, and clear_language_folders() deletes nothing on its account.
ExportPlan make_export_plan(const fs::path& project_dir, const ProjectState& project) {
  ExportPlan plan;
  plan.ios_dir = project_dir / "fastlane" / "screenshots" / "ios";
  plan.android_dir = project_dir / "fastlane" / "metadata" / "android";
  plan.desktop_dir = project_dir / "fastlane" / "screenshots" / "desktop";
  if (project.export_ios) plan.ios_targets = project.ios_targets;
  if (project.export_android) plan.android_targets = project.android_targets;
  if (project.platform_type == PlatformType::Desktop)
    plan.desktop_targets = project.desktop_targets;
  return plan;
}

// Names the Android folder only; the iOS and desktop folders use the project's own code. A code
// not listed here, such as "de-DE", passes unchanged.
std::string google_play_code(std::string_view code) {
  if (code == "hi") return "hi-IN";
  if (code == "tr") return "tr-TR";
  if (code == "zh-Hans") return "zh-CN";
  if (code == "ar-SA") return "ar";
  return std::string(code);
}

// Dots and slashes fall outside the set, so a code such as ".." or "a/b" cannot lead out of the
// export folder, and an empty one cannot stand for the folder itself.
Result<void> check_language_code(std::string_view code) {
  bool plain = !code.empty() && std::ranges::all_of(code, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  if (!plain)
    return fail(fmt::format(
        "The language code \"{}\" cannot name a folder: use only letters, digits, \"-\" and \"_\"",
        code));
  return {};
}

// Two digits at least, so that names sort in image order up to 99; 100 is written in full.
std::string image_number_text(std::uint32_t number) {
  return fmt::format("{:02}", number);
}

Result<images::RgbaImage> cover_fit_crop(const images::RgbaImage& image, std::uint32_t width,
                                         std::uint32_t height) {
  if (image.width == 0 || image.height == 0) return fail("the image is empty");
  double sx = static_cast<double>(width) / image.width;
  double sy = static_cast<double>(height) / image.height;
  // The larger ratio covers the target and the excess is cut evenly: 1000 x 2000 for 500 x 500
  // scales by 0.5 to 500 x 1000 and keeps rows 250 to 749.
  double scale = std::isnan(sy) ? sx : std::max(sx, sy);
  auto new_width = rounded_size(image.width * scale);
  auto new_height = rounded_size(image.height * scale);
  std::uint32_t x = new_width >= width ? (new_width - width) / 2 : 0;
  std::uint32_t y = new_height >= height ? (new_height - height) / 2 : 0;
  // Only the part that is kept is resampled.
  images::ResizeWindow kept{x, y, std::min(width, new_width - x), std::min(height, new_height - y)};
  return images::resize_lanczos3(image, new_width, new_height, kept);
}

images::RgbImage flatten_on_white(const images::RgbaImage& image) {
  images::RgbImage out{image.width, image.height, {}};
  std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(count * 3);
  const std::uint8_t* in = image.pixels.data();
  std::uint8_t* to = out.pixels.data();
  for (std::size_t i = 0; i < count; ++i, in += 4, to += 3) {
    // Opaque pixels are copied exactly. The others are mixed with white and the cast drops the
    // fraction; alpha 0 gives 255 in each channel.
    if (in[3] == 255) {
      to[0] = in[0], to[1] = in[1], to[2] = in[2];
      continue;
    }
    float a = in[3] / 255.0f;
    for (int c = 0; c < 3; ++c) {
      float v = in[c] * a + (1.0f - a) * 255.0f;
      to[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
  return out;
}

StagedExport stage_store_sizes(std::string_view master_png, std::string_view language,
                               std::uint32_t image_number, std::string_view play_code,
                               const ExportPlan& plan, int png_level) {
  if (auto checked = check_language_code(language); !checked) return {{}, checked.error()};
  if (auto checked = check_language_code(play_code); !checked) return {{}, checked.error()};
  auto master = images::decode_image(master_png);
  if (!master)
    return {{}, Error{fmt::format("Failed to decode image: {}", master.error().message)}};
  auto number = image_number_text(image_number);

  // The files in their order, with their folders made in that order; a folder
  // that cannot be made ends the list there.
  struct Job {
    const ScreenshotTarget* target;
    fs::path file;
    bool flatten;
    std::string label;
  };
  std::vector<Job> jobs;
  std::optional<Error> stopped;
  // The first failure is kept in `stopped` and refuses all later folders too. Each loop below
  // breaks only itself, so this is what ends the list for the platforms that follow.
  auto folder_ready = [&](const fs::path& folder, bool locale_dir) {
    if (stopped) return false;
    auto made = create_folder(folder);
    if (made) return true;
    stopped =
        locale_dir
            ? Error{fmt::format("Failed to create locale dir: {}", made.error().message)}
            : Error{fmt::format("Failed to create {}: {}", folder.string(), made.error().message)};
    return false;
  };

  // `row` indexes the target table and the plan's flags alike, so the two must keep the same
  // order.
  for (std::size_t row = 0; row < ios_targets.size(); ++row) {
    if (!flag_on(plan.ios_targets, row)) continue;
    const auto& target = ios_targets[row];
    auto folder = plan.ios_dir / language;
    if (!folder_ready(folder, true)) break;
    jobs.push_back({&target, folder / fmt::format("{}-{}.png", target.key, number), true,
                    fmt::format("iOS {} [{}] #{}", target.label, language, image_number)});
  }
  auto images = plan.android_dir / play_code / "images";
  for (std::size_t row = 0; row < android_targets.size(); ++row) {
    if (!flag_on(plan.android_targets, row)) continue;
    const auto& target = android_targets[row];
    fs::path file;
    // There is one feature graphic per language, made from the first image, so its name carries no
    // number.
    if (target.key == "android_feature") {
      if (image_number != 1) continue;
      file = images / "featureGraphic.png";
    } else {
      file = images / "phoneScreenshots" / fmt::format("{}.png", number);
    }
    if (!folder_ready(file.parent_path(), false)) break;
    jobs.push_back(
        {&target, file, false, fmt::format("{} [{}] #{}", target.label, language, image_number)});
  }
  for (std::size_t row = 0; row < desktop_targets.size(); ++row) {
    if (!flag_on(plan.desktop_targets, row)) continue;
    const auto& target = desktop_targets[row];
    auto folder = plan.desktop_dir / language;
    if (!folder_ready(folder, false)) break;
    jobs.push_back({&target, folder / fmt::format("{}-{}.png", target.key, number), true,
                    fmt::format("Desktop {} [{}] #{}", target.label, language, image_number)});
  }

  // Every size from the full master, each on its own thread (encoding a PNG is
  // the slow part and runs on one core), as many at once as there are cores.
  std::vector<Result<void>> results(jobs.size());
  std::vector<fs::path> temporaries(jobs.size());
  auto write = [&](std::size_t k) {
    const auto& job = jobs[k];
    SlotHold slot(target_slots());
    // Has to come before this write creates its own temporary file, whose name would match and be
    // deleted as well.
    sweep_interrupted(job.file);
    temporaries[k] = temporary_name(job.file);
    auto fitted = cover_fit_crop(*master, job.target->width, job.target->height);
    if (!fitted) {
      results[k] = std::unexpected(fitted.error());
      return;
    }
    Result<void> saved;
    if (job.flatten) {
      auto rgb = flatten_on_white(*fitted);
      *fitted = images::RgbaImage{};  // not held while the file is encoded
      saved = images::write_png(rgb, temporaries[k], png_level);
    } else {
      saved = images::write_png(*fitted, temporaries[k], png_level);
    }
    if (!saved) {
      std::error_code ignored;
      fs::remove(temporaries[k], ignored);
      results[k] = fail(fmt::format("Failed to save {}: {}", job.file.string(),
                                    save_failure_reason(saved.error().message)));
    }
  };
  {
    // The threads join at the closing brace, so the results are complete before they are read. The
    // first job runs on the calling thread, and a single size therefore starts no other.
    std::vector<std::jthread> threads;
    for (std::size_t k = 1; k < jobs.size(); ++k) threads.emplace_back(write, k);
    if (!jobs.empty()) write(0);
  }

  // As if written one after another: the first failure ends the export, and
  // what was written after it never reaches its place.
  StagedExport staged;
  std::size_t k = 0;
  // With five jobs and the third failing, the first two are staged, the third has left no file,
  // and the last two are deleted below.
  for (; k < jobs.size() && results[k]; ++k)
    staged.files.push_back({{jobs[k].label, jobs[k].file}, temporaries[k]});
  if (k < jobs.size()) {
    staged.error = results[k].error();
    std::error_code ignored;
    for (std::size_t later = k + 1; later < jobs.size(); ++later)
      if (results[later]) fs::remove(temporaries[later], ignored);
  } else {
    // Reported only if every listed file was written, since the folder that failed comes after all
    // of them in the order.
    staged.error = stopped;
  }
  return staged;
}

Result<std::vector<ExportedShot>> commit_export(StagedExport staged) {
  std::vector<ExportedShot> shots;
  for (std::size_t k = 0; k < staged.files.size(); ++k) {
    const auto& file = staged.files[k];
    std::error_code ec;
    // Both names lie in one folder, so on POSIX the rename replaces an older file in one step and
    // a reader finds either the old or the new one.
    fs::rename(file.temporary, file.shot.path, ec);
    if (ec) {
      std::error_code ignored;
      // Starts at k, as the file that could not be moved still has its temporary name. Those
      // renamed before it stay in place.
      for (std::size_t rest = k; rest < staged.files.size(); ++rest)
        fs::remove(staged.files[rest].temporary, ignored);
      return fail(fmt::format("Failed to save {}: {}", file.shot.path.string(), ec.message()));
    }
    shots.push_back(file.shot);
  }
  // Checked after the renames, so the files ahead of the failure are in place although the caller
  // receives only the error.
  if (staged.error) return std::unexpected(*staged.error);
  return shots;
}

void discard_export(const StagedExport& staged) {
  std::error_code ignored;
  for (const auto& file : staged.files) fs::remove(file.temporary, ignored);
}

Result<std::vector<ExportedShot>> export_store_sizes(std::string_view master_png,
                                                     std::string_view language,
                                                     std::uint32_t image_number,
                                                     std::string_view play_code,
                                                     const ExportPlan& plan, int png_level) {
  return commit_export(
      stage_store_sizes(master_png, language, image_number, play_code, plan, png_level));
}

std::optional<std::string> choose_preview(const std::vector<ExportedShot>& shots) {
  if (shots.empty()) return std::nullopt;
  // Takes the first shot whose label contains "6.7", or else the first in export order. The path
  // is returned percent-encoded, ready to be part of a URL.
  auto chosen = std::ranges::find_if(
      shots, [](const ExportedShot& shot) { return shot.label.find("6.7") != std::string::npos; });
  const auto& shot = chosen != shots.end() ? *chosen : shots.front();
  return core::percent_encode_path(shot.path);
}

}  // namespace bq::screenshots
