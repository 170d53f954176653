/*
 * Brings an app's App Store listing up to date: the app name, the store text of the chosen
 * languages, and their screenshots. upload_app_store_listing runs run_listing and turns its result
 * into the job state. run_listing looks up the app, finds or creates the version, and loads a map
 * from locale to localization id; the text pass adds new languages to it and the screenshot pass
 * reads ids from it. One AscTokenKeeper serves the whole run. Name problems and languages that
 * can't be added are logged as warnings, while a failed text update or screenshot upload ends the
 * job.
 */
#include "stores/asc_listing.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "core/text.hpp"
#include "project/release_record.hpp"
#include "stores/asc_api.hpp"
#include "stores/asc_screenshots.hpp"
#include "stores/asc_token_keeper.hpp"
#include "stores/store_request.hpp"

// GCC 12 takes the coroutine frames' own allocator for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bq::stores {
namespace {

using LocalizationMap = std::unordered_map<std::string, std::string>;

// App-info states in which the app's name can still be changed.
constexpr std::string_view editable_info_states[] = {"PREPARE_FOR_SUBMISSION", "DEVELOPER_REJECTED",
                                                     "REJECTED", "METADATA_REJECTED"};

using json::member;
using json::string_member;

// locale -> id of every resource in "data" that has both.
std::vector<std::pair<std::string, std::string>> locale_ids(const json::Value& document) {
  // Keeps the document's order and gives an empty list when "data" is missing or not an array, so
  // callers need no check of their own.
  std::vector<std::pair<std::string, std::string>> out;
  const auto* data = member(document, "data");
  if (!data || !data->is_array()) return out;
  for (const auto& element : *data) {
    auto id = string_member(&element, "id");
    auto locale = string_member(member(element, "attributes"), "locale");
    if (id && locale) out.emplace_back(*locale, *id);
  }
  return out;
}

ui::Task<Result<LocalizationMap>> fetch_localizations(std::string token, std::string version_id) {
  auto request = asc_request(
      "GET", "/appStoreVersions/" + url_segment(version_id) + "/appStoreVersionLocalizations",
      token);
  if (!request) co_return std::unexpected(std::move(request.error()));
  // Asks for the locale field alone, as the id comes with the resource itself, and for up to 50
  // entries in one request.
  request->query = {{"fields[appStoreVersionLocalizations]", "locale"}, {"limit", "50"}};
  auto answer = co_await fetch(std::move(*request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // A refusal is not an empty list: every language would be posted again.
  if (!answer->ok()) co_return fail(store_error_text(answer->status, answer_value(answer->text)));
  auto document = decode_json(*answer);
  if (!document) co_return std::unexpected(std::move(document.error()));
  LocalizationMap map;
  for (auto& [locale, id] : locale_ids(*document)) map.insert_or_assign(locale, id);
  co_return map;
}

// Naming problems end up here as log lines; set_app_name returns no result, so they can't stop the
// listing job.
void warn_name(const jobs::JobLog& log, const std::string& text) {
  jobs::push_log_line(log, "   ⚠️  Could not set name: " + text);
}

// The name lives on the app info localizations of the app's editable app info.
ui::Task<void> set_app_name(AscTokenKeeper& keeper, std::string app_id, std::string name,
                            jobs::JobLog log) {
  auto token = co_await keeper.token();
  if (!token) {
    warn_name(log, token.error().message);
    co_return;
  }
  auto infos_request = asc_request("GET", "/apps/" + url_segment(app_id) + "/appInfos", *token);
  if (!infos_request) {
    warn_name(log, infos_request.error().message);
    co_return;
  }
  infos_request->query = {{"fields[appInfos]", "state,appStoreState"}, {"limit", "50"}};
  auto infos = co_await send_store_request(std::move(*infos_request));
  if (!infos) {
    warn_name(log, infos.error().message);
    co_return;
  }
  // Takes the first app info that has an id and an editable state. With READY_FOR_DISTRIBUTION
  // first and PREPARE_FOR_SUBMISSION second, the second is chosen; with no match the name stays as
  // it is.
  std::optional<std::string> info_id;
  if (const auto* data = member(*infos, "data"); data && data->is_array())
    for (const auto& info : *data) {
      const auto* attributes = member(info, "attributes");
      auto state = string_member(attributes, "state");
      // appStoreState is read only when state is absent, so either field is enough.
      if (!state) state = string_member(attributes, "appStoreState");
      auto id = string_member(&info, "id");
      if (!id || !state) continue;
      if (std::find(std::begin(editable_info_states), std::end(editable_info_states), *state) !=
          std::end(editable_info_states)) {
        info_id = id;
        break;
      }
    }
  if (!info_id) {
    warn_name(log, "no app info of this app can be edited now");
    co_return;
  }

  // A token lives 1200 seconds and the awaited requests take time, so the keeper is asked again
  // instead of reusing the earlier token.
  token = co_await keeper.token();
  if (!token) {
    warn_name(log, token.error().message);
    co_return;
  }
  auto list =
      asc_request("GET", "/appInfos/" + url_segment(*info_id) + "/appInfoLocalizations", *token);
  if (!list) {
    warn_name(log, list.error().message);
    co_return;
  }
  list->query = {{"fields[appInfoLocalizations]", "locale"}, {"limit", "50"}};
  auto localizations = co_await send_store_request(std::move(*list));
  if (!localizations) {
    warn_name(log, localizations.error().message);
    co_return;
  }
  for (const auto& entry : locale_ids(*localizations)) {
    const std::string& locale = entry.first;
    const std::string& id = entry.second;
    token = co_await keeper.token();
    if (!token) {
      warn_name(log, token.error().message);
      co_return;
    }
    // A missing token or a request that can't be built ends the naming, while a refusal of one
    // locale below is logged and the loop moves on to the next.
    auto patch = asc_request("PATCH", "/appInfoLocalizations/" + url_segment(id), *token);
    if (!patch) {
      warn_name(log, patch.error().message);
      co_return;
    }
    patch->json = json::Value{
        {"data", {{"type", "appInfoLocalizations"}, {"id", id}, {"attributes", {{"name", name}}}}}};
    auto answer = co_await fetch(std::move(*patch));
    // Holds the transport error, the store's refusal as compact JSON, or the decoding error if
    // that refusal isn't JSON. Success takes the continue and logs nothing.
    std::string message;
    if (!answer) {
      message = answer.error().message;
    } else if (!answer->ok()) {
      auto body = decode_json(*answer);
      message = body ? compact(*body) : body.error().message;
    } else {
      continue;
    }
    jobs::push_log_line(log,
                        fmt::format("   ⚠️  Could not set name for {}: {}", locale, message));
  }
}

// Wrapped in an optional by update_texts: empty means the job may go on, a value carries the text
// that ends it.
struct Failure {
  std::string text;
};

ui::Task<std::optional<Failure>> update_texts(std::string token, std::string locale,
                                              std::string localization_id, StoreText text,
                                              std::string support_url, jobs::JobLog log) {
  // The first try includes What's New, which the store may refuse for a first version. One refused
  // field fails the whole request, so the fallback sends the other texts without it.
  auto attributes = version_localization_attributes(text, support_url, true);
  if (attributes.empty()) co_return std::nullopt;
  jobs::push_log_line(log, fmt::format("📝 [{}] Updating store text…", locale));
  auto first = co_await patch_version_localization(token, localization_id, std::move(attributes));
  if (first) co_return std::nullopt;
  // With a blank What's New there is nothing to leave out, so no second try is made and the first
  // error stands.
  if (!core::trim(text.whats_new).empty()) {
    auto second = co_await patch_version_localization(
        token, localization_id, version_localization_attributes(text, support_url, false));
    if (second) {
      jobs::push_log_line(
          log,
          fmt::format(
              "   ⚠️  [{}] What's New not accepted (first version?) — the rest was saved",
              locale));
      co_return std::nullopt;
    }
  }
  co_return Failure{fmt::format("[{}] Store text: {}", locale, first.error().message)};
}

// Returns the id of the new localization, or nothing after logging a warning. A failure here
// leaves the locale out of run_listing's map, so its screenshots are skipped later with a warning
// of their own.
ui::Task<std::optional<std::string>> add_language(std::string token, std::string locale,
                                                  std::string version_id, StoreText text,
                                                  std::string support_url, jobs::JobLog log) {
  jobs::push_log_line(log, fmt::format("🌐 [{}] Adding language to App Store Connect…", locale));
  auto attributes = version_localization_attributes(text, support_url, false);
  // A new localization has no id yet, so the locale goes into the attributes; update_texts
  // addresses an existing one by id instead.
  attributes["locale"] = locale;
  auto request = asc_request("POST", "/appStoreVersionLocalizations", token);
  std::string message;
  if (!request) {
    message = request.error().message;
  } else {
    request->json =
        json::Value{{"data",
                     {{"type", "appStoreVersionLocalizations"},
                      {"attributes", std::move(attributes)},
                      {"relationships",
                       {{"appStoreVersion",
                         {{"data", {{"type", "appStoreVersions"}, {"id", version_id}}}}}}}}}};
    auto answer = co_await send_store_request(std::move(*request));
    if (answer) {
      auto id = string_member(member(*answer, "data"), "id");
      // An accepted request without an id counts as a failure, since the screenshot step can't
      // address the language without it.
      if (id) co_return id;
      message = "No localization id in " + compact(*answer);
    } else {
      message = answer.error().message;
    }
  }
  jobs::push_log_line(log,
                      fmt::format("   ⚠️  [{}] Could not add language: {}", locale, message));
  co_return std::nullopt;
}

// Takes the input by reference: upload_app_store_listing keeps it in its own frame until this
// coroutine has finished.
ui::Task<Result<void>> run_listing(const AppStoreListingInput& input) {
  const auto& log = input.log;
  AscTokenKeeper keeper(input.project_dir);
  jobs::push_log_line(log, "🔑 Authenticating with App Store Connect…");
  auto token = co_await keeper.token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  jobs::push_log_line(log, "✅ Authenticated");

  jobs::push_log_line(log, "🔍 Looking up app: " + input.bundle_id);
  auto app_id = co_await find_app_by_bundle_id(*token, input.bundle_id);
  if (!app_id) co_return fail("App lookup failed: " + app_id.error().message);
  jobs::push_log_line(log, "   App ID: " + *app_id);

  jobs::push_log_line(log, "🔍 Finding (or creating) app version…");
  token = co_await keeper.token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto version_id = co_await find_or_create_app_store_version(*token, *app_id, input.version);
  if (!version_id) co_return fail("Version lookup failed: " + version_id.error().message);
  jobs::push_log_line(log, "   Version ID: " + *version_id);

  jobs::push_log_line(log, "🌐 Fetching localizations…");
  token = co_await keeper.token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto fetched = co_await fetch_localizations(*token, *version_id);
  if (!fetched) co_return fail("Localization fetch failed: " + fetched.error().message);
  LocalizationMap localizations = std::move(*fetched);
  std::string found;
  for (const auto& entry : localizations) found += (found.empty() ? "" : ", ") + entry.first;
  jobs::push_log_line(log, "   Found localizations: " + found);

  if (!input.app_name.empty()) {
    jobs::push_log_line(
        log,
        fmt::format("✏️  Setting app name to \"{}\" on all localizations…", input.app_name));
    co_await set_app_name(keeper, *app_id, input.app_name, log);
  }

  for (const auto& locale : input.locales) {
    // A locale without an entry goes on with empty texts, so a missing language is still added.
    auto text_entry = input.store_texts.find(locale);
    StoreText text = text_entry == input.store_texts.end() ? StoreText{} : text_entry->second;
    token = co_await keeper.token();
    if (!token) co_return std::unexpected(std::move(token.error()));
    if (auto existing = localizations.find(locale); existing != localizations.end()) {
      auto failure =
          co_await update_texts(*token, locale, existing->second, text, input.support_url, log);
      // A failed update ends the job, while add_language has already logged its failure and the
      // loop goes on.
      if (failure) co_return fail(failure->text);
    } else {
      auto added = co_await add_language(*token, locale, *version_id, text, input.support_url, log);
      // Adds the new id to the map so the screenshot pass below finds this language.
      if (added) localizations.insert_or_assign(locale, *added);
    }
  }

  std::vector<std::string> languages = input.locales;
  // With no chosen locales the text pass does nothing, and the screenshots go to en-US if the
  // version has it.
  if (languages.empty()) languages.push_back("en-US");
  for (const auto& language : languages) {
    auto localization = localizations.find(language);
    if (localization == localizations.end()) {
      jobs::push_log_line(
          log, fmt::format("⚠️  No localization found for {} — skipping (create it "
                           "in App Store Connect first)",
                           language));
      continue;
    }
    jobs::push_log_line(
        log, fmt::format("─── Locale: {} (loc_id: {}) ───", language, localization->second));
    if (!core::is_plain_component(language))
      jobs::push_log_line(log,
                          fmt::format("   ⚠️  {} cannot name a folder — only the exported "
                                      "screenshots are used",
                                      language));
    // Tracks, for this language, whether the shared APP_IPHONE_67 slot has been filled. If two
    // display entries have that type and the first uploads files, the second is skipped; if the
    // first has no files, the second gets its turn. The order of app_store_display_types therefore
    // sets the priority.
    bool large_iphone_filled = false;
    for (const auto& display : app_store_display_types) {
      bool shares_large_slot = display.type == "APP_IPHONE_67";
      if (shares_large_slot && large_iphone_filled) {
        jobs::push_log_line(log,
                            fmt::format("   ⏭  {} [{}] — skipping, the {} images fill this size",
                                        display.label, language, app_store_display_types[0].label));
        continue;
      }
      // Captures copies, so the file search holds no reference to the loop variables or the input
      // while it runs outside this coroutine.
      auto find = [shots = input.screenshots, folder = input.ios_screenshot_folder, display,
                   language] { return find_display_type_files(shots, folder, display, language); };
      auto files = co_await ui::run_blocking(std::move(find));
      if (!files) co_return std::unexpected(std::move(files.error()));
      if (files->empty()) {
        jobs::push_log_line(
            log, fmt::format("   ⏭  No files for {} [{}] — skipping", display.label, language));
        continue;
      }
      auto uploaded = co_await upload_display_type_screenshots(
          keeper, language, localization->second, display, std::move(*files), log);
      if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
      if (shares_large_slot) large_iphone_filled = true;
    }
  }
  co_return Result<void>{};
}

}  // namespace

// The input is held by value for the whole run, since run_listing refers to it. The release record
// is written before the state turns Done, with build 0 because a listing has no build number here.
ui::Task<void> upload_app_store_listing(AppStoreListingInput input) {
  auto outcome = co_await run_listing(input);
  if (!outcome) {
    input.state.set(jobs::ListingJobState::failed(std::move(outcome.error().message)));
    co_return;
  }
  jobs::push_log_line(input.log, "🎉 App Store listing uploaded (store text + screenshots)");
  bq::add_release_record(input.record, "ios", input.version, 0, "Listing uploaded");
  input.state.set(jobs::ListingJobState::done());
}

}  // namespace bq::stores
