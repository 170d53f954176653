#pragma once
// The Google Play release: the newest AAB checked against the versionCodes on
// every track, uploaded, and put on the chosen track with release notes, all in
// one edit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builds/verify.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "jobs/job_board.hpp"
#include "project/project_state.hpp"
#include "project/update_project.hpp"
#include "ui/task.hpp"

namespace bq::stores {

struct ReleaseNote {
  std::string language;  // the Play language code
  std::string text;
  bool operator==(const ReleaseNote&) const = default;
};

// The trimmed What's new of each language in list order, cut at 500 characters;
// languages without one give no note.
std::vector<ReleaseNote> play_release_notes(const std::vector<std::string>& locales,
                                            const LanguageMap<StoreText>& store_texts);
json::Value release_notes_json(const std::vector<ReleaseNote>& notes);

// "target/dx/{slug}/release/android/app/app/build.gradle.kts" in the project.
std::filesystem::path generated_gradle_file(const std::filesystem::path& project_folder,
                                            std::string_view project_slug);
// The versionCode the build file sets, when it holds a plain u32.
std::optional<std::uint32_t> local_version_code(std::string_view gradle_text);

struct TrackCode {
  std::uint32_t version_code = 0;
  std::string track;
  bool operator==(const TrackCode&) const = default;
};
// The highest versionCode on any track of a tracks answer, the first met
// winning among equals.
std::optional<TrackCode> highest_track_code(const json::Value& tracks_answer);

// Whether the named track of a tracks answer has a release with the versionCode.
bool track_holds_version_code(const json::Value& tracks_answer, std::string_view track,
                              std::uint32_t version_code);

// The "versionCode" of a bundle upload's answer (number or decimal string, low
// 32 bits); else "No versionCode in {}".
[[nodiscard]] Result<std::uint32_t> uploaded_version_code(const json::Value& answer);

// The body of the track update: one release of the bundle.
json::Value track_update_body(std::string_view track, std::string_view release_name,
                              std::uint32_t version_code, std::string_view status,
                              const std::vector<ReleaseNote>& notes);

std::string version_code_refusal(std::uint32_t local, const TrackCode& highest);

// What the job is given at the click.
struct PlayReleaseInput {
  std::filesystem::path project_folder;
  std::string project_slug;
  std::string android_bundle_id;
  builds::BundleFile aab;
  std::string track;
  std::string version;  // trimmed
  std::string status;
  std::vector<ReleaseNote> notes;
  jobs::JobBoard jobs;
  ProjectRecord record;
};

// Opens an edit, checks, uploads, sets the track and commits, writing the job's
// log lines; the versionCode Google Play accepted, or the failure text. Every
// way out that does not commit deletes the edit.
ui::Task<Result<std::uint32_t>> publish_to_play(const PlayReleaseInput& input);

// The job body: publish_to_play, then the release record and the final state.
ui::Task<void> run_play_release(PlayReleaseInput input);

}  // namespace bq::stores
