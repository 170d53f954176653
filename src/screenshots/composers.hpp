#pragma once
// The two ways a raw screenshot becomes a master image (a caption on a solid
// colour, or a generated device frame), each followed by the store-size
// export. Each composition is one blocking-pool task.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "images/image_ops.hpp"
#include "screenshots/caption_text.hpp"
#include "screenshots/store_export.hpp"

namespace bq::screenshots {

struct Composed {
  std::vector<ExportedShot> shots;
  std::optional<std::string> preview;  // percent-encoded path, for "/localimg/"
};

// A composition whose files are written under temporary names: committed in
// the order of the images, so that images made side by side leave on disk what
// they would have left one after another.
struct StagedComposition {
  std::string language;
  std::uint32_t image_number = 1;
  std::optional<Error> failed;  // before the export, with its final text
  StagedExport output;
};

// The files into place and the preview chosen. An export error names the
// screen ("Resize failed for [de] screen 3: ...").
[[nodiscard]] Result<Composed> commit_composition(StagedComposition staged);
void discard_composition(const StagedComposition& staged);

// The store-size export of a finished master, with its preview.
[[nodiscard]] StagedComposition stage_composed(std::string_view master_png,
                                               std::string_view language,
                                               std::uint32_t image_number,
                                               std::string_view play_code, const ExportPlan& plan);
[[nodiscard]] Result<Composed> export_composed(std::string_view master_png,
                                               std::string_view language,
                                               std::uint32_t image_number,
                                               std::string_view play_code, const ExportPlan& plan);

struct ManualInput {
  std::filesystem::path source;
  std::uint32_t image_number = 1;
  Rgba background{};
  std::string title;
  std::string subtitle;
  std::string language;
  std::string play_code;
  ExportPlan plan;
  bool desktop = false;
};

// Without the export: the canvas with the caption and the screenshot. The
// error names the image ("Failed to read image 3: ...").
[[nodiscard]] Result<images::RgbaImage> compose_manual_master(const ManualInput& input);
[[nodiscard]] StagedComposition stage_manual_screenshot(const ManualInput& input);
[[nodiscard]] Result<Composed> compose_manual_screenshot(const ManualInput& input);

// Black on a light background (luminance above 128), else white.
Rgba caption_colour(Rgba background);

// "Over" with straight alpha; parts outside the canvas are skipped.
void overlay(images::RgbaImage& canvas, const images::RgbaImage& image, std::int64_t x,
             std::int64_t y);

struct ScreenRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// 273 ≤ r + g + b < 510 and the channels within 30 of each other.
bool is_grey(const std::uint8_t* pixel);
std::optional<ScreenRect> find_grey_screen(const images::RgbaImage& frame);
[[nodiscard]] Result<void> place_in_screen(images::RgbaImage& frame,
                                           const images::RgbaImage& screenshot, ScreenRect screen);

struct AiInput {
  std::string frame_bytes;
  images::RgbaImage screenshot;
  std::uint32_t image_number = 1;
  std::uint32_t image_count = 1;  // of the language
  std::string language;
  std::string play_code;
  ExportPlan plan;
};

// A frame without a grey screen fails ("[de] frame 2 of 3 has no screen area"):
// its own pixels would cover the whole shot.
[[nodiscard]] Result<Composed> compose_ai_screenshot(const AiInput& input);

}  // namespace bq::screenshots
