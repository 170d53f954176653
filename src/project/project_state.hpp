#pragma once
// The record of one project, kept as brightquay.json in the project folder, and
// its strict reading from JSON text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "project/language_map.hpp"

namespace bq {

// Members of a record's JSON object that the record has no field for, in file
// order, repeats included. Copies share them, so a snapshot of a record costs
// nothing more for them; they are compared by content.
class OtherMembers {
 public:
  using Member = std::pair<std::string, json::Value>;

  OtherMembers() = default;
  explicit OtherMembers(std::vector<Member> members)
      : m_members(members.empty()
                      ? nullptr
                      : std::make_shared<const std::vector<Member>>(std::move(members))) {}

  const std::vector<Member>& items() const {
    static const std::vector<Member> none;
    return m_members ? *m_members : none;
  }
  bool empty() const { return items().empty(); }

  friend bool operator==(const OtherMembers& a, const OtherMembers& b) {
    return a.m_members == b.m_members || a.items() == b.items();
  }

 private:
  std::shared_ptr<const std::vector<Member>> m_members;
};

// The five store texts of one language, in written order.
struct StoreText {
  std::string description;
  std::string keywords;
  std::string promo_text;
  std::string whats_new;
  std::string short_description;
  // Written back after the five, like those of the project record.
  OtherMembers other_members{};

  bool operator==(const StoreText&) const = default;
};

struct ReleaseRecord {
  std::string at;        // utc_now_stamp when the record was made
  std::string platform;  // "ios" or "android"
  std::string version;
  std::uint32_t build = 0;  // 0 when no build was involved
  std::string action;
  // Written back after the five, like those of the project record.
  OtherMembers other_members{};

  bool operator==(const ReleaseRecord&) const = default;
};

enum class PlatformType : std::uint8_t { Desktop = 0, Ios = 1, Android = 2, IosAndroid = 3 };

// Bit 0 is iOS; 2 and above target Android.
constexpr bool targets_ios(PlatformType platform) {
  return (static_cast<std::uint8_t>(platform) & 1) != 0;
}
constexpr bool targets_android(PlatformType platform) {
  return static_cast<std::uint8_t>(platform) >= 2;
}
// "desktop", "ios", "android", "ios_android"
std::string_view platform_name(PlatformType platform);
std::optional<PlatformType> platform_from_name(std::string_view name);

using TextPair = std::pair<std::string, std::string>;

struct ProjectState {
  std::vector<std::string> source_paths;
  LanguageMap<std::vector<std::string>> locale_sources;
  std::vector<TextPair> manual_texts;
  LanguageMap<std::vector<TextPair>> locale_texts;  // (title, description) per image
  std::string primary_color;
  std::string secondary_color;
  std::string theme_prompt;
  std::vector<std::string> theme_history;
  std::string locale = "en-US";
  std::vector<std::string> locales = {"en-US"};
  std::vector<std::string> generated_urls;
  std::vector<TextPair> output_paths;  // (size label, file path)
  std::optional<std::string> logo_path;
  std::string app_name;
  std::string project_slug;
  std::string bundle_id;  // read from old files, never written
  std::string ios_bundle_id;
  std::string android_bundle_id;
  PlatformType platform_type = PlatformType::IosAndroid;
  bool export_ios = true;
  bool export_android = true;
  std::vector<bool> ios_targets = {true, true, true, true};
  std::vector<bool> android_targets = {true, true};
  std::vector<bool> desktop_targets = {true, true, true};
  std::string version;
  std::uint32_t ios_build_number = 0;
  std::uint32_t android_version_code = 0;
  bool auto_increment_build = true;
  std::string provisioning_profile;
  LanguageMap<StoreText> store_texts;
  std::string support_url;
  bool exempt_encryption = false;
  std::string play_track = "internal";
  std::string play_release_status = "draft";
  std::vector<ReleaseRecord> releases;  // newest first
  std::string android_key_alias;

  // Members of the file that this program does not know (kept there by a newer
  // version or by another tool). Nothing reads them; every save writes them back
  // after the known keys, so an edit made here never drops them.
  OtherMembers other_members{};

  bool operator==(const ProjectState&) const = default;
};

// Values of keys missing from a file.
std::string default_locale();
std::vector<std::string> default_locales();
std::string default_play_track();
std::string default_play_release_status();
std::vector<bool> default_ios_targets();
std::vector<bool> default_android_targets();
std::vector<bool> default_desktop_targets();

// The record of a new project: the missing-key values, but with the two colours set.
ProjectState default_project_state();
ProjectState clone_project_state(const ProjectState& state);

// All or nothing: the object form, or the sequence form of the field values in
// declaration order. A known key given twice fails with "duplicate field `{}`";
// unknown members go to `other_members`.
[[nodiscard]] Result<ProjectState> parse_project_state(std::string_view text);

// The written document: every field in declaration order but `bundle_id`, then
// the members the file held that this program does not know.
json::Value project_state_to_json(const ProjectState& state);
// Pretty JSON as saved; fails only on a text that is not UTF-8.
[[nodiscard]] Result<std::string> write_project_state(const ProjectState& state);

// Copies of one language's images or captions; empty when the map has no entry.
std::vector<std::string> source_images_of(const ProjectState& state, const std::string& language);
std::vector<TextPair> image_texts_of(const ProjectState& state, const std::string& language);
// Makes sure the language has a caption list of at least `count` entries.
void pad_image_texts(ProjectState& state, const std::string& language, std::size_t count);

// One to three "."-separated parts of one to nine ASCII digits; not trimmed.
bool is_valid_version(std::string_view text);

}  // namespace bq
