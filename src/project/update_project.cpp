#include "project/update_project.hpp"

#include <algorithm>
#include <limits>

#include "project/project_file.hpp"

namespace bq {
namespace {

void raise(std::uint32_t& number) {
  if (number < std::numeric_limits<std::uint32_t>::max()) ++number;
}

bool is_first_language(const ProjectState& state, const std::string& language) {
  return !state.locales.empty() && state.locales.front() == language;
}

template <class T>
void erase_at(std::vector<T>& items, std::size_t index) {
  if (index < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

struct Apply {
  ProjectState& s;

  void operator()(const change::SetText& c) { s.*c.field = c.value; }
  void operator()(const change::SetFlag& c) { s.*c.field = c.checked; }
  void operator()(const change::SetBuildNumber& c) { c.setter(s, c.number); }
  void operator()(const change::RaiseIosBuildNumber&) { raise(s.ios_build_number); }
  void operator()(const change::RaiseAndroidVersionCode&) { raise(s.android_version_code); }
  void operator()(const change::ChoosePlatform& c) {
    s.platform_type = c.platform;
    s.export_ios = targets_ios(c.platform);
    s.export_android = targets_android(c.platform);
  }
  void operator()(const change::RemoveIcon&) { s.logo_path.reset(); }
  void operator()(const change::SetStoreSize& c) {
    auto& list = s.*c.list;
    if (c.index < list.size()) list[c.index] = c.checked;
  }
  void operator()(const change::TakeRecentPrompt& c) {
    if (c.index < s.theme_history.size()) s.theme_prompt = s.theme_history[c.index];
  }
  void operator()(const change::AddLanguage& c) {
    if (std::ranges::find(s.locales, c.code) != s.locales.end()) return;
    s.locales.push_back(c.code);
    s.locale_sources.try_emplace(c.code);
    pad_image_texts(s, c.code, 0);
  }
  void operator()(const change::RemoveLanguage& c) {
    std::erase(s.locales, c.code);
    if (!s.locales.empty()) s.locale = s.locales.front();
  }
  void operator()(const change::SetCaption& c) {
    pad_image_texts(s, c.language, c.index + 1);
    auto pick = [&](TextPair& pair) -> std::string& {
      return c.part == change::CaptionPart::Title ? pair.first : pair.second;
    };
    pick(s.locale_texts[c.language][c.index]) = c.value;
    if (is_first_language(s, c.language) && c.index < s.manual_texts.size())
      pick(s.manual_texts[c.index]) = c.value;
  }
  void operator()(const change::RemoveImage& c) {
    if (auto images = s.locale_sources.find(c.language); images != s.locale_sources.end())
      erase_at(images->second, c.index);
    if (is_first_language(s, c.language)) erase_at(s.manual_texts, c.index);
    if (auto texts = s.locale_texts.find(c.language); texts != s.locale_texts.end())
      erase_at(texts->second, c.index);
  }
  void operator()(const change::SetStoreText& c) { s.store_texts[c.language].*c.field = c.value; }
  void operator()(const change::CopyStoreTexts& c) {
    auto source = s.store_texts.find(c.from);
    if (source == s.store_texts.end()) return;
    StoreText copy = source->second;
    s.store_texts[c.to] = std::move(copy);
  }
  void operator()(const change::RecordRelease& c) {
    s.releases.insert(s.releases.begin(), c.record);
    if (s.releases.size() > max_release_records) s.releases.resize(max_release_records);
  }
};

}  // namespace

void set_ios_build_number(ProjectState& state, std::uint32_t number) {
  state.ios_build_number = number;
}

void set_android_version_code(ProjectState& state, std::uint32_t number) {
  state.android_version_code = number;
}

bool is_checked(std::string_view value) {
  return value == "true";
}

std::optional<std::string> hex_colour_value(std::string_view typed) {
  std::string colour = typed.starts_with('#') ? std::string(typed) : "#" + std::string(typed);
  if (colour.size() != 7) return std::nullopt;
  for (char c : std::string_view(colour).substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return std::nullopt;
  return colour;
}

void apply_project_change(ProjectState& state, const ProjectChange& change) {
  std::visit(Apply{state}, change);
}

void update_project(const ProjectRecord& record, const std::function<void(ProjectState&)>& change) {
  const std::filesystem::path folder = record.folder;
  Result<void> saved;
  // The write holds the record until the file has been written, so no reader
  // ever sees a change that is not on disk yet (or whose save failed unnoticed).
  record.state.write([&](ProjectState& state) {
    change(state);
    saved = save_project_state(folder, state);
  });
  if (record.save_error.alive())
    record.save_error.set(saved ? std::nullopt : std::optional<std::string>(saved.error().message));
}

void update_project(const ProjectRecord& record, const ProjectChange& change) {
  update_project(record, [&](ProjectState& state) { apply_project_change(state, change); });
}

}  // namespace bq
