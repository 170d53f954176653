#include "stores/play_release.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/text.hpp"
#include "jobs/env_files.hpp"
#include "stores/play_urls.hpp"
#include "stores/store_request.hpp"

namespace bq::stores {

std::vector<ReleaseNote> play_release_notes(const std::vector<std::string>& locales,
                                            const LanguageMap<StoreText>& store_texts) {
  std::vector<ReleaseNote> notes;
  for (const auto& code : locales) {
    auto found = store_texts.find(code);
    if (found == store_texts.end()) continue;
    auto text = core::trim(found->second.whats_new);
    if (text.empty()) continue;
    notes.push_back({play_language_code(code), core::first_chars(text, 500)});
  }
  return notes;
}

json::Value release_notes_json(const std::vector<ReleaseNote>& notes) {
  json::Value list = json::Value::array();
  for (const auto& note : notes) list.push_back({{"language", note.language}, {"text", note.text}});
  return list;
}

std::filesystem::path generated_gradle_file(const std::filesystem::path& project_folder,
                                            std::string_view project_slug) {
  return project_folder / "target" / "dx" / std::string(project_slug) / "release" / "android" /
         "app" / "app" / "build.gradle.kts";
}

std::optional<std::uint32_t> local_version_code(std::string_view gradle_text) {
  auto value = jobs::read_setting_value(gradle_text, "versionCode");
  if (!value) return std::nullopt;
  return core::parse_u32(*value);
}

namespace {

std::optional<std::uint32_t> counted_code(const json::Value& entry) {
  if (entry.is_string()) return core::parse_u32(entry.get_ref<const std::string&>());
  if (entry.is_number_unsigned()) return static_cast<std::uint32_t>(entry.get<std::uint64_t>());
  if (entry.is_number_integer() && entry.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(entry.get<std::int64_t>());
  return std::nullopt;
}

const json::Value& array_member(const json::Value& value, const char* name) {
  static const json::Value empty = json::Value::array();
  if (!value.is_object()) return empty;
  auto found = value.find(name);
  return found != value.end() && found->is_array() ? *found : empty;
}

// Digits after one optional "+", within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<TrackCode> highest_track_code(const json::Value& tracks_answer) {
  std::optional<TrackCode> highest;
  for (const auto& track : array_member(tracks_answer, "tracks")) {
    std::string name;
    if (auto found = track.is_object() ? track.find("track") : track.end();
        track.is_object() && found != track.end() && found->is_string())
      name = found->get<std::string>();
    for (const auto& release : array_member(track, "releases"))
      for (const auto& entry : array_member(release, "versionCodes")) {
        auto code = counted_code(entry);
        if (code && (!highest || *code > highest->version_code)) highest = TrackCode{*code, name};
      }
  }
  return highest;
}

Result<std::uint32_t> uploaded_version_code(const json::Value& answer) {
  if (answer.is_object()) {
    if (auto found = answer.find("versionCode"); found != answer.end()) {
      if (found->is_number_unsigned())
        return static_cast<std::uint32_t>(found->get<std::uint64_t>());
      if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint32_t>(found->get<std::int64_t>());
      if (found->is_string())
        if (auto parsed = parse_u64(found->get_ref<const std::string&>()))
          return static_cast<std::uint32_t>(*parsed);
    }
  }
  return fail("No versionCode in " + compact(answer));
}

json::Value track_update_body(std::string_view track, std::string_view release_name,
                              std::uint32_t version_code, std::string_view status,
                              const std::vector<ReleaseNote>& notes) {
  json::Value release = json::Value::object();
  release["name"] = std::string(release_name);
  release["versionCodes"] = json::Value::array({std::to_string(version_code)});
  release["status"] = std::string(status);
  release["releaseNotes"] = release_notes_json(notes);
  json::Value body = json::Value::object();
  body["track"] = std::string(track);
  body["releases"] = json::Value::array({release});
  return body;
}

std::string version_code_refusal(std::uint32_t local, const TrackCode& highest) {
  return fmt::format(
      "This AAB's versionCode {} isn't higher than {}, already on the {} track — raise it in the "
      "Version step and rebuild.",
      local, highest.version_code, highest.track);
}

}  // namespace bq::stores
