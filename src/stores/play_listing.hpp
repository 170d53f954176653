#pragma once
// The Google Play listing upload: the store texts and exported Android images
// of every store language, sent in one edit.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "jobs/job_board.hpp"
#include "project/project_state.hpp"
#include "project/update_project.hpp"
#include "ui/task.hpp"

namespace bq::stores {

// The image types of the edits API, in upload order, with the label text that
// picks an exported image and how many Google Play keeps per language.
struct PlayImageType {
  std::string_view name;   // "phoneScreenshots", "featureGraphic"
  std::string_view label;  // "Android Phone", "Android Feature"
  std::size_t limit;
  std::string_view described;  // how the limit's message names them
};
inline constexpr PlayImageType play_phone_screenshots{"phoneScreenshots", "Android Phone", 8,
                                                      "phone screenshots"};
inline constexpr PlayImageType play_feature_graphic{"featureGraphic", "Android Feature", 1,
                                                    "feature graphic"};

// The listing's JSON body, members in alphabetical order.
std::string listing_body(std::string_view full_description, std::string_view play_language,
                         std::string_view short_description, std::string_view title);

// The label names an Android phone or feature image and its file is there.
bool is_play_listing_image(const TextPair& image);

// Paths of the images whose label holds the type's text and the language tag.
std::vector<std::string> keep_phone_screenshots(const std::vector<TextPair>& images,
                                                std::string_view tag);
std::vector<std::string> keep_feature_graphics(const std::vector<TextPair>& images,
                                               std::string_view tag);

struct LanguageImages {
  std::vector<std::string> phone;
  std::vector<std::string> feature;
  bool operator==(const LanguageImages&) const = default;
};
// The tagged images of the language, else the untagged ones (labels without "[").
LanguageImages images_for_language(const std::vector<TextPair>& images, std::string_view language);

// "[{}] {} {}: Google Play takes at most {}." when a type holds more images
// than Google Play keeps; checked before that language's images are cleared.
[[nodiscard]] Result<void> check_image_limits(std::string_view language,
                                              const LanguageImages& images);

// A language of the list has a non-blank description.
bool has_store_text(const std::vector<std::string>& languages,
                    const LanguageMap<StoreText>& store_texts);

struct PlayListingInput {
  std::filesystem::path project_folder;
  std::string android_bundle_id;
  std::vector<TextPair> output_paths;
  std::string app_name;
  std::string version;  // trimmed
  LanguageMap<StoreText> store_texts;
  jobs::JobBoard jobs;
  ProjectRecord record;
};

// The job body: texts and images of every store language in one edit, then
// the commit, the "Listing uploaded" record and the final state. Every way out
// that does not commit deletes the edit.
ui::Task<void> upload_play_listing(PlayListingInput input);

}  // namespace bq::stores
