/*
 * Asks the stores a platform targets what they hold and turns their JSON answers into display rows
 * and a closing status. refresh runs one store after the other: an ask coroutine fetches the
 * answer and reduces it to pairs of strings, or gives an error, and a row function then formats
 * the pairs. A store that fails adds an error line but does not keep the other from being asked or
 * shown.
 */
#include "stores/store_status.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/time.hpp"
#include "stores/asc_api.hpp"
#include "stores/asc_auth.hpp"
#include "stores/play_auth.hpp"
#include "stores/play_edits.hpp"
#include "stores/play_urls.hpp"
#include "stores/store_request.hpp"

namespace bq::stores {
namespace {

using json::member;

// A member of another type, such as a number or null, counts as missing, so the caller gets the
// fallback rather than an exception from get.
std::string string_member(const json::Value& value, const char* name, std::string_view fallback) {
  const auto* found = member(value, name);
  return found && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

const json::Value& array_member(const json::Value& value, const char* name) {
  // Static because the function returns a reference: a local array would be gone before the
  // caller's loop could read it.
  static const json::Value empty = json::Value::array();
  const auto* found = member(value, name);
  return found && found->is_array() ? *found : empty;
}

}  // namespace

TextPairs app_store_version_rows(const json::Value& data) {
  TextPairs pairs;
  if (!data.is_array()) return pairs;
  for (const auto& version : data) {
    static const json::Value none = json::Value::object();
    const auto* attributes = member(version, "attributes");
    const auto& fields = attributes ? *attributes : none;
    auto state = string_member(fields, "appStoreState", "?");
    // "READY_FOR_SALE" becomes "READY FOR SALE" here and "ready for sale" in the pair.
    for (char& c : state)
      if (c == '_') c = ' ';
    pairs.emplace_back(string_member(fields, "versionString", "?"), core::to_lower(state));
  }
  return pairs;
}

std::vector<std::string> version_code_texts(const json::Value& codes) {
  std::vector<std::string> texts;
  if (!codes.is_array()) return texts;
  // Both "42" and 42 come out as 42: the string loses its quotes, the number goes through compact.
  for (const auto& code : codes)
    texts.push_back(code.is_string() ? code.get<std::string>() : compact(code));
  return texts;
}

TextPairs play_release_pairs(const json::Value& tracks_answer) {
  TextPairs pairs;
  for (const auto& track : array_member(tracks_answer, "tracks")) {
    auto name = string_member(track, "track", "?");
    for (const auto& release : array_member(track, "releases")) {
      static const json::Value no_codes = json::Value::array();
      const auto* codes = member(release, "versionCodes");
      pairs.emplace_back(
          name, fmt::format("{} · {} · versionCode {}", string_member(release, "name", "—"),
                            string_member(release, "status", "?"),
                            fmt::join(version_code_texts(codes ? *codes : no_codes), ", ")));
    }
  }
  return pairs;
}

void app_store_status_rows(const TextPairs& versions, std::vector<StoreStatusRow>& rows) {
  if (versions.empty()) rows.push_back({"App Store", "No versions yet"});
  for (const auto& [version, state] : versions)
    rows.push_back({"App Store", fmt::format("{} — {}", version, state)});
}

void play_status_rows(const TextPairs& releases, std::vector<StoreStatusRow>& rows) {
  if (releases.empty()) rows.push_back({"Google Play", "No releases on any track yet"});
  for (const auto& [track, text] : releases)
    rows.push_back({"Google Play", fmt::format("{}: {}", track, text)});
}

namespace {

ui::Task<Result<TextPairs>> ask_app_store(const StoreStatusInput& input) {
  auto token = co_await make_asc_token(input.project_folder);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto app_id = co_await find_app_by_bundle_id(*token, input.ios_bundle_id);
  if (!app_id) co_return std::unexpected(std::move(app_id.error()));
  auto request = asc_request("GET", "/apps/" + url_segment(*app_id) + "/appStoreVersions", *token);
  if (!request) co_return std::unexpected(std::move(request.error()));
  // Asks for just the two attributes app_store_version_rows reads, and for at most five versions.
  request->query = {{"fields[appStoreVersions]", "versionString,appStoreState"}, {"limit", "5"}};
  auto answer = co_await send_store_request(std::move(*request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const auto* data = member(*answer, "data");
  // An answer without "data" is passed on as null, which gives no pairs and so ends as the "No
  // versions yet" row, not as an error.
  co_return app_store_version_rows(data ? *data : json::Value());
}

ui::Task<Result<TextPairs>> ask_google_play(const StoreStatusInput& input) {
  auto auth = co_await authenticate_play(input.project_folder, input.android_package);
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  auto edit_id = co_await insert_play_edit(*auth);
  if (!edit_id) co_return std::unexpected(std::move(edit_id.error()));
  OpenEdit edit(*auth, *edit_id);
  auto base = play_api_base();
  // The outcome is kept here instead of returned at once, so that a failed read or a missing base
  // address still reaches the delete below.
  Result<json::Value> tracks = std::unexpected(Error{});
  if (base) {
    StoreRequest request{.method = "GET",
                         .url = play_edits_url(*base, auth->package, {edit.id(), "tracks"})};
    tracks = co_await send_play_request(*auth, std::move(request));
  } else {
    tracks = std::unexpected(std::move(base.error()));
  }
  // Opened only to read the tracks: never committed.
  co_await delete_play_edit(*auth, edit.id());
  edit.settle();
  if (!tracks) co_return std::unexpected(std::move(tracks.error()));
  co_return play_release_pairs(*tracks);
}

ui::Task<void> refresh(const StoreStatusInput& input) {
  std::vector<StoreStatusRow> rows;
  std::vector<std::string> errors;
  if (targets_ios(input.platform)) {
    auto versions = co_await ask_app_store(input);
    if (versions)
      app_store_status_rows(*versions, rows);
    else
      errors.push_back("App Store: " + versions.error().message);
  }
  if (targets_android(input.platform)) {
    auto releases = co_await ask_google_play(input);
    if (releases)
      play_status_rows(*releases, rows);
    else
      errors.push_back("Google Play: " + releases.error().message);
  }
  // The signals may have been disposed while a store was answering, so each is checked after the
  // last await. The rows are replaced as a whole: a store that failed this time loses the rows it
  // had before.
  if (input.rows.alive()) input.rows.set(std::move(rows));
  if (!input.status.alive()) co_return;
  // substr(11) skips the ten characters of the date and the separator after it, which leaves the
  // time.
  if (errors.empty())
    input.status.set(jobs::MessageJobState::done("Updated " + core::utc_now_stamp().substr(11)));
  else
    input.status.set(jobs::MessageJobState::failed(fmt::format("{}", fmt::join(errors, "\n"))));
}

}  // namespace

// Taken by value so that this coroutine's frame owns the input across suspensions; refresh and the
// ask functions hold only references to it.
ui::Task<void> refresh_store_status(StoreStatusInput input) {
  co_await refresh(input);
}

}  // namespace bq::stores
