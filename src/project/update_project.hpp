#pragma once
// The one way pages and jobs change the record of an open project: apply one
// change under the record signal's write, save the whole file, then let readers run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "project/project_state.hpp"
#include "ui/reactive.hpp"

namespace bq {

namespace change {

// A text field of the record := the value as typed (identity texts, version,
// colours from the picker, theme prompt, support URL, track, release status,
// upload key alias).
struct SetText {
  std::string ProjectState::*field;
  std::string value;
};
// A flag := checked (automatic build numbers, export flags, encryption answer).
struct SetFlag {
  bool ProjectState::*field;
  bool checked;
};
// A build number as typed; callers pass only positive numbers.
struct SetBuildNumber {
  void (*setter)(ProjectState&, std::uint32_t);
  std::uint32_t number;
};
// After a successful release build; saturates at the largest u32.
struct RaiseIosBuildNumber {};
struct RaiseAndroidVersionCode {};
// The platform with both export flags.
struct ChoosePlatform {
  PlatformType platform;
};
struct RemoveIcon {};
// One store-size flag; an index past the end changes nothing.
struct SetStoreSize {
  std::vector<bool> ProjectState::*list;
  std::size_t index;
  bool checked;
};
// theme_prompt := the whole text of that entry of theme_history.
struct TakeRecentPrompt {
  std::size_t index;
};
struct AddLanguage {
  std::string code;
};
struct RemoveLanguage {
  std::string code;
};
enum class CaptionPart { Title, Description };
struct SetCaption {
  std::string language;
  std::size_t index;
  CaptionPart part;
  std::string value;
};
struct RemoveImage {
  std::string language;
  std::size_t index;
};
struct SetStoreText {
  std::string language;
  std::string StoreText::*field;
  std::string value;
};
// store_texts[to] := a copy of store_texts[from], when from has texts.
struct CopyStoreTexts {
  std::string from;
  std::string to;
};
// Newest first, at most 100 kept.
struct RecordRelease {
  ReleaseRecord record;
};

}  // namespace change

using ProjectChange =
    std::variant<change::SetText, change::SetFlag, change::SetBuildNumber,
                 change::RaiseIosBuildNumber, change::RaiseAndroidVersionCode,
                 change::ChoosePlatform, change::RemoveIcon, change::SetStoreSize,
                 change::TakeRecentPrompt, change::AddLanguage, change::RemoveLanguage,
                 change::SetCaption, change::RemoveImage, change::SetStoreText,
                 change::CopyStoreTexts, change::RecordRelease>;

inline constexpr std::size_t max_release_records = 100;

// The setters the build-number fields pass.
void set_ios_build_number(ProjectState& state, std::uint32_t number);
void set_android_version_code(ProjectState& state, std::uint32_t number);

// The value of a checkbox event: its text is "true".
bool is_checked(std::string_view value);

// The colour a hex field stands for ("#" put in front when missing), or none
// when it is not "#" and six hexadecimal digits; then nothing is to be changed.
std::optional<std::string> hex_colour_value(std::string_view typed);

// The change alone, without saving.
void apply_project_change(ProjectState& state, const ProjectChange& change);

// What update_project works on: the record signal, its folder and the signal
// that holds the last save failure (path and system error) for the lasting
// warning of the project view; an empty `save_error` handle is left alone.
struct ProjectRecord {
  ui::Signal<ProjectState> state;
  std::filesystem::path folder;
  ui::Signal<std::optional<std::string>> save_error;
};

// Applies the change and lets readers run at once; then saves the whole record
// (also when the change found nothing to do) on the blocking pool, coalesced per
// folder: at most one save running and one waiting, the newest state winning.
// The outcome reaches `save_error` on the UI thread. Without a UI runtime on
// this thread the save is made before the call returns.
void update_project(const ProjectRecord& record, const ProjectChange& change);
// The same for a change written out by the caller.
void update_project(const ProjectRecord& record, const std::function<void(ProjectState&)>& change);
// The save alone, through the same queue: for a record that changed before it
// was shown, such as the repairs an open makes.
void save_project_later(const ProjectRecord& record);

// Blocks until the saves of that folder (or of every folder) that update_project
// started have reached the disk: before a project closes and the program ends.
void wait_for_project_saves(const std::filesystem::path& project_folder);
void wait_for_all_project_saves();

}  // namespace bq
