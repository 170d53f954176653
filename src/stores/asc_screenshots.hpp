#pragma once
// Replacing the screenshots of one version localization and display size with
// the exported store images: find or create the set, reserve every file, delete
// what the set held, upload (byte ranges) and commit each file, then wait until
// App Store Connect has processed them all.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "jobs/job_board.hpp"
#include "project/project_state.hpp"
#include "ui/task.hpp"

namespace bq::stores {

struct AppStoreDisplayType {
  std::string_view label;       // the exporter's size label
  std::string_view target_key;  // the exporter's file-name stem
  std::string_view type;        // screenshotDisplayType
};

// 6.9-inch images go into the 6.7-inch slot: the API declares no APP_IPHONE_69.
inline constexpr std::array<AppStoreDisplayType, 4> app_store_display_types = {{
    {"iPhone 6.9\" Display", "ios_iphone_69", "APP_IPHONE_67"},
    {"iPhone 6.7\" Display", "ios_iphone_67", "APP_IPHONE_67"},
    {"iPhone 6.5\" Display", "ios_iphone_65", "APP_IPHONE_65"},
    {"iPad Pro (12.9-inch)", "ios_ipad_129", "APP_IPAD_PRO_3GEN_129"},
}};

// An exported image whose label names the size and "[locale]", and whose file exists.
bool is_listing_screenshot(const TextPair& shot, std::string_view label, std::string_view locale);
std::vector<std::filesystem::path> collect_listing_screenshots(const std::vector<TextPair>& shots,
                                                               std::string_view label,
                                                               std::string_view locale);
// A file name in valid UTF-8 that starts with prefix and ends in ".png".
bool is_png_file(const std::filesystem::path& entry, std::string_view prefix);
std::vector<std::filesystem::path> collect_png_files(
    const std::vector<std::filesystem::path>& listing, std::string_view prefix);

// The files for a language and size: the exported ones in list order, else the
// exporter's files ("{target_key}-NN.png") in the language's folder, by name. A
// code that cannot name a folder looks at the exported ones only.
std::vector<std::filesystem::path> find_display_type_files(const std::vector<TextPair>& shots,
                                                           const std::filesystem::path& ios_folder,
                                                           const AppStoreDisplayType& display,
                                                           const std::string& locale);

class AscTokenKeeper;

// Replaces the set's screenshots with files and waits until App Store Connect
// has processed each one (COMPLETE), at most 10 minutes; writes its own log
// lines. The error is the message that ends the listing job.
ui::Task<Result<void>> upload_display_type_screenshots(AscTokenKeeper& keeper, std::string locale,
                                                       std::string localization_id,
                                                       AppStoreDisplayType display,
                                                       std::vector<std::filesystem::path> files,
                                                       jobs::JobLog log);

// Lower-case hex MD5 of the bytes, as the commit's sourceFileChecksum.
std::string md5_hex(std::string_view bytes);

}  // namespace bq::stores
