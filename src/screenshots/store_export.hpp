#pragma once
// The store screenshot sizes and the export of one composed master image to
// every size the project has switched on, in the folder tree under `fastlane`
// that the listing uploads read.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "images/image_ops.hpp"
#include "project/project_state.hpp"

namespace bq::screenshots {

struct ScreenshotTarget {
  std::string_view key;
  std::string_view label;
  std::uint32_t width;
  std::uint32_t height;
};

// The order is the order of the project's flag lists and of the export.
inline constexpr std::array<ScreenshotTarget, 4> ios_targets = {{
    {"ios_iphone_69", "iPhone 6.9\" Display", 1320, 2868},
    {"ios_iphone_67", "iPhone 6.7\" Display", 1290, 2796},
    {"ios_iphone_65", "iPhone 6.5\" Display", 1242, 2688},
    {"ios_ipad_129", "iPad Pro (12.9-inch)", 2048, 2732},
}};
inline constexpr std::array<ScreenshotTarget, 2> android_targets = {{
    {"android_phone", "Android Phone", 1080, 2340},
    {"android_feature", "Android Feature", 1024, 500},
}};
inline constexpr std::array<ScreenshotTarget, 3> desktop_targets = {{
    {"desktop_mac", "macOS (1280\u00d7800)", 1280, 800},
    {"desktop_win", "Windows (1280\u00d7720)", 1280, 720},
    {"desktop_wide", "Widescreen (1920\u00d71080)", 1920, 1080},
}};

// What one run exports and where; an empty flag list: that platform is off.
struct ExportPlan {
  std::filesystem::path ios_dir;
  std::filesystem::path android_dir;
  std::filesystem::path desktop_dir;
  std::vector<bool> ios_targets;
  std::vector<bool> android_targets;
  std::vector<bool> desktop_targets;
};

struct ExportedShot {
  std::string label;
  std::filesystem::path path;
};

ExportPlan make_export_plan(const std::filesystem::path& project_dir, const ProjectState& project);

// The folder name Google Play uses for a store language.
std::string google_play_code(std::string_view code);

// A language code names folders, so it must be one plain path component of
// letters, digits, "-" and "_".
[[nodiscard]] Result<void> check_language_code(std::string_view code);

// 1 → "01", 10 → "10", 100 → "100".
std::string image_number_text(std::uint32_t number);

[[nodiscard]] Result<images::RgbaImage> cover_fit_crop(const images::RgbaImage& image,
                                                       std::uint32_t width, std::uint32_t height);
images::RgbImage flatten_on_white(const images::RgbaImage& image);

// One file of an export, written under a temporary name beside its place.
struct StagedFile {
  ExportedShot shot;
  std::filesystem::path temporary;
};

// An export whose files are written but not yet in place: `files` holds, in
// order, every file an export made one file after another would have written
// before `error` stopped it (all of them when there is no error). Nothing of
// an earlier run is touched until it is committed.
struct StagedExport {
  std::vector<StagedFile> files;
  std::optional<Error> error;
};

// Decodes the master and writes every enabled size (iOS, then Google Play, then
// desktop) under temporary names, the sizes side by side on the cores this
// process may use.
[[nodiscard]] StagedExport stage_store_sizes(std::string_view master_png, std::string_view language,
                                             std::uint32_t image_number, std::string_view play_code,
                                             const ExportPlan& plan,
                                             int png_level = images::store_png_level);
// Renames the staged files over their places, in order, and lists them; the
// first that cannot be renamed ends it as a failed save and the files after it
// are removed. Then the export's own error, if it had one.
[[nodiscard]] Result<std::vector<ExportedShot>> commit_export(StagedExport staged);
// Removes the temporary files: nothing of the export reaches its place.
void discard_export(const StagedExport& staged);

// Stages and commits at once: the outcome on disk is that of writing the files
// one after another up to the first failure; files written before it stay.
[[nodiscard]] Result<std::vector<ExportedShot>> export_store_sizes(
    std::string_view master_png, std::string_view language, std::uint32_t image_number,
    std::string_view play_code, const ExportPlan& plan, int png_level = images::store_png_level);

// The iPhone 6.7" file when there is one, else the first file; as the
// percent-encoded path that follows "/localimg/".
std::optional<std::string> choose_preview(const std::vector<ExportedShot>& shots);

}  // namespace bq::screenshots
