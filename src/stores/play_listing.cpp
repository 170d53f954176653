#include "stores/play_listing.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/text.hpp"
#include "stores/store_request.hpp"

namespace bq::stores {

std::string listing_body(std::string_view full_description, std::string_view play_language,
                         std::string_view short_description, std::string_view title) {
  json::Value body = json::Value::object();
  body["fullDescription"] = std::string(full_description);
  body["language"] = std::string(play_language);
  body["shortDescription"] = std::string(short_description);
  body["title"] = std::string(title);
  return compact(body);
}

bool is_play_listing_image(const TextPair& image) {
  const auto& [label, path] = image;
  if (label.find("Android Phone") == std::string::npos &&
      label.find("Android Feature") == std::string::npos)
    return false;
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

namespace {

std::vector<std::string> keep_tagged(const std::vector<TextPair>& images, std::string_view text,
                                     std::string_view tag) {
  std::vector<std::string> paths;
  for (const auto& [label, path] : images)
    if (label.find(text) != std::string::npos && label.find(tag) != std::string::npos)
      paths.push_back(path);
  return paths;
}

}  // namespace

std::vector<std::string> keep_phone_screenshots(const std::vector<TextPair>& images,
                                                std::string_view tag) {
  return keep_tagged(images, play_phone_screenshots.label, tag);
}

std::vector<std::string> keep_feature_graphics(const std::vector<TextPair>& images,
                                               std::string_view tag) {
  return keep_tagged(images, play_feature_graphic.label, tag);
}

LanguageImages images_for_language(const std::vector<TextPair>& images, std::string_view language) {
  auto tag = fmt::format("[{}]", language);
  LanguageImages picked{keep_phone_screenshots(images, tag), keep_feature_graphics(images, tag)};
  if (!picked.phone.empty() || !picked.feature.empty()) return picked;
  // Images exported before labels named their language serve every language.
  for (const auto& [label, path] : images) {
    if (label.find('[') != std::string::npos) continue;
    if (label.find(play_phone_screenshots.label) != std::string::npos)
      picked.phone.push_back(path);
    else if (label.find(play_feature_graphic.label) != std::string::npos)
      picked.feature.push_back(path);
  }
  return picked;
}

Result<void> check_image_limits(std::string_view language, const LanguageImages& images) {
  auto check = [&](const PlayImageType& type, std::size_t count) -> Result<void> {
    if (count <= type.limit) return {};
    return fail(fmt::format("[{}] {} {}: Google Play takes at most {}.", language, count,
                            type.described, type.limit));
  };
  if (auto phone = check(play_phone_screenshots, images.phone.size()); !phone) return phone;
  return check(play_feature_graphic, images.feature.size());
}

bool has_store_text(const std::vector<std::string>& languages,
                    const LanguageMap<StoreText>& store_texts) {
  if (languages.empty() || store_texts.empty()) return false;
  for (const auto& language : languages)
    if (auto found = store_texts.find(language);
        found != store_texts.end() && !core::trim(found->second.description).empty())
      return true;
  return false;
}

}  // namespace bq::stores
