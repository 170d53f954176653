/*
 * Puts one Android bundle on a Google Play track and reports the outcome to the job board. The
 * functions without network access read store answers and build request bodies; the coroutines
 * send the requests. Control runs from run_play_release to publish_to_play, which opens an edit,
 * compares the local versionCode with the tracks and hands over to release_block for the upload,
 * the track update and the commit. These requests share one edit id, and the track update needs
 * the versionCode the upload answered with, so their order is fixed. A failure travels up as a
 * Result and ends as the job's failed state.
 */
#include "stores/play_release.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "jobs/start_job.hpp"
#include "project/env_files.hpp"
#include "project/release_record.hpp"
#include "stores/play_auth.hpp"
#include "stores/play_edits.hpp"
#include "stores/play_urls.hpp"
#include "stores/store_request.hpp"
#include "toolchain/tool_paths.hpp"

namespace bq::stores {

std::vector<ReleaseNote> play_release_notes(const std::vector<std::string>& locales,
                                            const LanguageMap<StoreText>& store_texts) {
  std::vector<ReleaseNote> notes;
  for (const auto& code : locales) {
    auto found = store_texts.find(code);
    if (found == store_texts.end()) continue;
    // Trimming comes before the cut, so blanks around the text don't use up the 500 characters,
    // and a text of blanks alone counts as missing.
    auto text = core::trim(found->second.whats_new);
    if (text.empty()) continue;
    // The lookup above uses the project's own code, the note carries Google Play's: a text stored
    // under "tr" goes out as "tr-TR".
    notes.push_back({play_language_code(code), core::first_chars(text, 500)});
  }
  return notes;
}

json::Value release_notes_json(const std::vector<ReleaseNote>& notes) {
  // Starting from an explicit array makes an empty list of notes come out as [] and not as null.
  json::Value list = json::Value::array();
  for (const auto& note : notes) list.push_back({{"language", note.language}, {"text", note.text}});
  return list;
}

// Joining an absolute path with "/" drops everything before it, so a slug such as "/tmp" would
// leave the project folder. publish_to_play therefore reads the file only for a slug that is one
// plain component.
std::filesystem::path generated_gradle_file(const std::filesystem::path& project_folder,
                                            std::string_view project_slug) {
  return project_folder / "target" / "dx" / std::string(project_slug) / "release" / "android" /
         "app" / "app" / "build.gradle.kts";
}

// A missing setting and a value that is no u32 both give nullopt, which makes publish_to_play skip
// the comparison with the tracks.
std::optional<std::uint32_t> local_version_code(std::string_view gradle_text) {
  auto value = bq::read_setting_value(gradle_text, "versionCode");
  if (!value) return std::nullopt;
  return core::parse_u32(*value);
}

namespace {

// Reads one entry of a versionCodes list, which may be a decimal string or a JSON number. Anything
// else, a negative number included, gives nullopt and is passed over by both track searches.
std::optional<std::uint32_t> counted_code(const json::Value& entry) {
  if (entry.is_string()) return core::parse_u32(entry.get_ref<const std::string&>());
  // Unsigned is tested first because is_number_integer also holds for unsigned values, and reading
  // a large one as int64 could turn it negative.
  if (entry.is_number_unsigned()) return static_cast<std::uint32_t>(entry.get<std::uint64_t>());
  if (entry.is_number_integer() && entry.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(entry.get<std::int64_t>());
  return std::nullopt;
}

// Lets the searches loop over nested lists without checking each level: a value that is no object,
// a missing member and a member that is no array all read as an empty list. The result is a
// reference into the given value, so that value must outlive the loop; the fallback is static for
// the same reason.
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
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // value 1844674407370955161 the digit 5 still fits and gives exactly UINT64_MAX, while for the
    // digit 6 the bound drops to 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<TrackCode> highest_track_code(const json::Value& tracks_answer) {
  std::optional<TrackCode> highest;
  for (const auto& track : array_member(tracks_answer, "tracks")) {
    // Stays empty when the track has no text name; its versionCodes still take part in the
    // comparison.
    std::string name;
    if (auto found = track.is_object() ? track.find("track") : track.end();
        track.is_object() && found != track.end() && found->is_string())
      name = found->get<std::string>();
    for (const auto& release : array_member(track, "releases"))
      for (const auto& entry : array_member(release, "versionCodes")) {
        auto code = counted_code(entry);
        // Strictly greater keeps the earlier track on a tie: with 7 on "internal", then 12 on
        // "beta" and 12 on "production", the result is 12 on "beta".
        if (code && (!highest || *code > highest->version_code)) highest = TrackCode{*code, name};
      }
  }
  return highest;
}

bool track_holds_version_code(const json::Value& tracks_answer, std::string_view track,
                              std::uint32_t version_code) {
  for (const auto& entry : array_member(tracks_answer, "tracks")) {
    // An entry without a "track" member yields null here, which equals no track name, so it is
    // skipped. Further down, an unreadable code gives nullopt, which likewise equals no
    // versionCode.
    if (!entry.is_object() || entry.value("track", json::Value()) != json::Value(track)) continue;
    for (const auto& release : array_member(entry, "releases"))
      for (const auto& code : array_member(release, "versionCodes"))
        if (counted_code(code) == version_code) return true;
  }
  return false;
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
  // The whole answer goes into the message, because a 2xx status alone doesn't tell which bundle
  // the track update should name.
  return fail("No versionCode in " + compact(answer));
}

json::Value track_update_body(std::string_view track, std::string_view release_name,
                              std::uint32_t version_code, std::string_view status,
                              const std::vector<ReleaseNote>& notes) {
  json::Value release = json::Value::object();
  release["name"] = std::string(release_name);
  // The code is written as a decimal string inside a list, so 42 becomes ["42"]; counted_code
  // reads this form back from a tracks answer.
  release["versionCodes"] = json::Value::array({std::to_string(version_code)});
  release["status"] = std::string(status);
  release["releaseNotes"] = release_notes_json(notes);
  json::Value body = json::Value::object();
  body["track"] = std::string(track);
  body["releases"] = json::Value::array({release});
  return body;
}

// The wording "isn't higher" also covers equal codes, which check_against_tracks refuses as well.
std::string version_code_refusal(std::uint32_t local, const TrackCode& highest) {
  return fmt::format(
      "This AAB's versionCode {} isn't higher than {}, already on the {} track — raise it in the "
      "Version step and rebuild.",
      local, highest.version_code, highest.track);
}

namespace {

void log_line(const PlayReleaseInput& input, std::string line) {
  jobs::push_log_line(input.jobs.play_release_log, std::move(line));
}

// A missing, unreadable or non-UTF-8 build file counts as empty.
std::optional<std::uint32_t> read_local_version_code(const std::filesystem::path& gradle) {
  auto text = core::read_file(gradle);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  return local_version_code(*text);
}

// Loads the whole bundle into memory, as the upload body is a single string. The path is put into
// the error because this text ends up as the job's failure message.
Result<std::string> read_bundle(const std::filesystem::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return fail(fmt::format("Cannot read {}: {}", path.string(), bytes.error().message));
  return bytes;
}

// The versionCodes already on the tracks against the local one.
ui::Task<Result<void>> check_against_tracks(PlayAuth& auth, const std::string& edit_id,
                                            std::uint32_t local) {
  auto base = play_api_base();
  if (!base) co_return std::unexpected(std::move(base.error()));
  StoreRequest request{.method = "GET",
                       .url = play_edits_url(*base, auth.package, {edit_id, "tracks"})};
  auto tracks = co_await send_play_request(auth, std::move(request));
  if (!tracks) co_return std::unexpected(std::move(tracks.error()));
  auto highest = highest_track_code(*tracks);
  // The local code must be strictly higher: with 12 on a track, 12 is refused and 13 passes.
  // Tracks without any readable versionCode give no highest, and the check passes.
  if (highest && local <= highest->version_code)
    co_return fail(version_code_refusal(local, *highest));
  co_return Result<void>{};
}

// Whether the track holds a release of the versionCode, seen through an edit
// of its own (deleted again): after a commit whose answer was lost.
ui::Task<bool> release_is_on_track(PlayAuth& auth, const std::string& track,
                                   std::uint32_t version_code) {
  auto edit_id = co_await insert_play_edit(auth);
  // Being unable to look counts as not found, here and for the requests below, so release_block
  // then reports the commit's own error instead of claiming a success.
  if (!edit_id) co_return false;
  OpenEdit edit(auth, *edit_id);
  auto base = play_api_base();
  bool found = false;
  if (base) {
    StoreRequest request{.method = "GET",
                         .url = play_edits_url(*base, auth.package, {edit.id(), "tracks"})};
    auto tracks = co_await send_play_request(auth, std::move(request));
    if (tracks) found = track_holds_version_code(*tracks, track, version_code);
  }
  // This edit only served for reading, so it is deleted whether or not the release was found, and
  // settle follows once that has been tried.
  co_await delete_play_edit(auth, edit.id());
  edit.settle();
  co_return found;
}

// Does the part that changes the edit: upload, track update, commit. It returns at the first
// failure without deleting the edit, which is left to publish_to_play.
ui::Task<Result<std::uint32_t>> release_block(const PlayReleaseInput& input, PlayAuth& auth,
                                              const std::string& edit_id) {
  log_line(input, fmt::format("⬆  Uploading {}…",
                              toolchain::describe_artifact(input.aab.path, input.aab.size,
                                                           input.aab.modified)));
  // The path is copied into the lambda, so the blocking call works on its own copy and not on the
  // job's input.
  auto read = [path = input.aab.path] { return read_bundle(path); };
  auto bytes = co_await ui::run_blocking(std::move(read));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto upload_base = play_upload_base();
  if (!upload_base) co_return std::unexpected(std::move(upload_base.error()));
  StoreRequest upload{.method = "POST",
                      .url = play_edits_url(*upload_base, auth.package, {edit_id, "bundles"}),
                      .query = {{"uploadType", "media"}},
                      .raw_body = std::move(*bytes),
                      .headers = {{"Content-Type", "application/octet-stream"}}};
  auto uploaded = co_await send_play_request(auth, std::move(upload));
  if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
  auto version_code = uploaded_version_code(*uploaded);
  if (!version_code) co_return std::unexpected(std::move(version_code.error()));
  // From here on the code Google Play answered with is used, not the one in the build file, which
  // may have been unreadable.
  auto code = *version_code;
  log_line(input, fmt::format("✅ Bundle accepted — versionCode {}", code));

  log_line(input, fmt::format("🚦 Setting {} track to {} ({}), status {}…", input.track,
                              input.version, code, input.status));
  auto base = play_api_base();
  if (!base) co_return std::unexpected(std::move(base.error()));
  StoreRequest track{
      .method = "PUT",
      .url = play_edits_url(*base, auth.package, {edit_id, "tracks", input.track}),
      .json = track_update_body(input.track, fmt::format("{} ({})", input.version, code), code,
                                input.status, input.notes)};
  auto updated = co_await send_play_request(auth, std::move(track));
  if (!updated) co_return std::unexpected(std::move(updated.error()));

  log_line(input, "💾 Committing edit…");
  auto committed = co_await commit_play_edit_outcome(auth, edit_id);
  // The order of the tests matters: the tracks are asked only when the commit failed and its
  // answer was lost. A commit that was plainly refused goes straight to the error return below.
  if (!committed.result && committed.answer_lost &&
      co_await release_is_on_track(auth, input.track, code)) {
    log_line(input,
             fmt::format("⚠️  The answer to the commit was lost ({}), but Google Play has "
                         "versionCode {} on the {} track: the release went through.",
                         committed.result.error().message, code, input.track));
    // Returning the code makes this a success for publish_to_play, which then doesn't try to
    // delete an edit that is already committed.
    co_return code;
  }
  if (!committed.result) co_return std::unexpected(std::move(committed.result.error()));
  co_return code;
}

}  // namespace

// The input is taken by reference and read after suspensions, so the caller must keep it alive
// until the task ends; run_play_release does so by holding it by value. Failures up to
// insert_play_edit return at once, as there is no edit to delete yet.
ui::Task<Result<std::uint32_t>> publish_to_play(const PlayReleaseInput& input) {
  log_line(input, "🔑 Authenticating with Google…");
  auto auth = co_await authenticate_play(input.project_folder, input.android_bundle_id);
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  auto edit_id = co_await insert_play_edit(*auth);
  if (!edit_id) co_return std::unexpected(std::move(edit_id.error()));
  OpenEdit edit(*auth, *edit_id);

  auto gradle = generated_gradle_file(input.project_folder, input.project_slug);
  // A slug that is not one plain folder name points nowhere the build wrote.
  bool plain_slug = core::is_plain_component(input.project_slug);
  auto read = [gradle, plain_slug] {
    return plain_slug ? read_local_version_code(gradle) : std::nullopt;
  };
  auto local = co_await ui::run_blocking(std::move(read));
  // Without a local versionCode Google Play alone judges the upload.
  Result<void> checked{};
  // There are two layers: the outer one tells whether the blocking call gave a result, the inner
  // one whether a versionCode was found. The inner test is on the optional, so a code of 0 is
  // still compared.
  if (local && *local) checked = co_await check_against_tracks(*auth, edit.id(), **local);
  // Only a starting value; both branches below replace it.
  Result<std::uint32_t> result = std::unexpected(Error{});
  if (checked)
    result = co_await release_block(input, *auth, edit.id());
  else
    result = std::unexpected(std::move(checked.error()));
  // Runs for a refused check as well as for a failed release_block. The returned result stays the
  // first failure, whatever comes of the deletion.
  if (!result) co_await delete_play_edit(*auth, edit.id());
  edit.settle();
  co_return result;
}

ui::Task<void> run_play_release(PlayReleaseInput input) {
  auto published = co_await publish_to_play(input);
  if (!published) {
    jobs::set_job_failed(input.jobs, jobs::JobKind::PlayRelease, published.error().message);
    co_return;
  }
  // The record is added only after a successful publish and before the job is shown as done. It
  // takes the versionCode from Google Play's answer.
  bq::add_release_record(input.record, "android", input.version, *published,
                         fmt::format("Released to {} ({})", input.track, input.status));
  jobs::set_job_state(input.jobs, jobs::JobKind::PlayRelease,
                      jobs::MessageJobState::done(
                          fmt::format("{} ({}) on {}", input.version, *published, input.track)));
}

}  // namespace bq::stores
