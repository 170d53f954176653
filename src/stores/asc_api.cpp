/*
 * Talks to App Store Connect about apps, their iOS versions and the texts of a version. Each call
 * builds its request with asc_request, awaits the answer and turns the JSON into plain values,
 * passing errors on as unexpected results. Finding or creating a version builds on the version
 * list, whose newest-first order makes the first open entry the newest one. Coroutines take their
 * arguments by value, because they continue after the caller's expression has ended.
 */
#include "stores/asc_api.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"

// GCC 12 takes the coroutine frames' own allocator for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bq::stores {
namespace {

// The spelling must match the API's values exactly. A state not listed, also an empty one, counts
// as closed.
constexpr std::array<std::string_view, 8> open_states = {
    "PREPARE_FOR_SUBMISSION", "READY_FOR_REVIEW",   "WAITING_FOR_REVIEW", "IN_REVIEW", "REJECTED",
    "METADATA_REJECTED",      "DEVELOPER_REJECTED", "INVALID_BINARY",
};

using json::member;

// Nothing for a missing key as well as for a value of another type, so callers handle both cases
// alike.
std::optional<std::string> string_member(const json::Value& value, std::string_view key) {
  const auto* found = member(value, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The type and id pair by which a JSON:API document refers to another resource.
json::Value resource_data(std::string_view type, std::string_view id) {
  return json::Value{{"type", type}, {"id", id}};
}

}  // namespace

// Fails when no base address is available. The path is appended as it stands, so callers encode
// ids with url_segment first.
Result<StoreRequest> asc_request(std::string method, const std::string& path,
                                 const std::string& token) {
  auto base = asc_api_base();
  if (!base) return std::unexpected(std::move(base.error()));
  return StoreRequest{.method = std::move(method), .url = *base + path, .bearer = token};
}

ui::Task<Result<std::string>> find_app_by_bundle_id(std::string token, std::string bundle_id) {
  auto request = asc_request("GET", "/apps", token);
  if (!request) co_return std::unexpected(std::move(request.error()));
  request->query = {{"filter[bundleId]", bundle_id}, {"fields[apps]", "bundleId"}};
  auto document = co_await fetch_json(std::move(*request));
  if (!document) co_return std::unexpected(std::move(document.error()));
  // An answer that parsed can still be an error document, so this comes before the data is read.
  // Only the first error is reported, as "title: detail", with a general title when it has none.
  if (const auto* errors = member(*document, "errors");
      errors && errors->is_array() && !errors->empty()) {
    const auto& first = errors->front();
    co_return fail(string_member(first, "title").value_or("App Store Connect error") + ": " +
                   string_member(first, "detail").value_or(""));
  }
  // The filter also lets through apps whose bundle ids merely contain this one
  // (com.acme.app.widget for com.acme.app): only the app's own id is taken, in
  // its exact spelling before one that differs in case alone.
  std::optional<std::string> same_but_case;
  if (const auto* data = member(*document, "data"); data && data->is_array())
    for (const auto& app : *data) {
      // An entry without an id or bundle id can't be matched and is skipped. An exact match
      // returns at once, while the first match that differs in case is only remembered: for
      // com.acme.app, a listed Com.Acme.App waits until the whole list has been searched.
      auto id = string_member(app, "id");
      const auto* attributes = member(app, "attributes");
      auto listed = attributes ? string_member(*attributes, "bundleId") : std::nullopt;
      if (!id || !listed) continue;
      if (*listed == bundle_id) co_return *id;
      if (!same_but_case && core::to_lower(*listed) == core::to_lower(bundle_id))
        same_but_case = std::move(id);
    }
  if (same_but_case) co_return *same_but_case;
  co_return fail("App with bundle ID '" + bundle_id + "' not found in App Store Connect");
}

ui::Task<Result<std::vector<AppStoreVersionEntry>>> list_app_store_versions(std::string token,
                                                                            std::string app_id) {
  auto request = asc_request("GET", "/apps/" + url_segment(app_id) + "/appStoreVersions", token);
  if (!request) co_return std::unexpected(std::move(request.error()));
  request->query = {{"filter[platform]", "IOS"},
                    {"fields[appStoreVersions]", "versionString,appStoreState,createdDate"},
                    {"limit", "200"}};
  auto document = co_await fetch_json(std::move(*request));
  if (!document) co_return std::unexpected(std::move(document.error()));
  std::vector<AppStoreVersionEntry> versions;
  const auto* data = member(*document, "data");
  // Without a data array the list is empty, which callers treat as an app with no versions.
  if (!data || !data->is_array()) co_return versions;
  for (const auto& element : *data) {
    auto id = string_member(element, "id");
    if (!id) continue;
    const auto* attributes = member(element, "attributes");
    // Only the id is required. Missing attributes stay empty text, so such an entry counts as not
    // open and, without a date, sorts behind the dated ones.
    AppStoreVersionEntry entry{*id, {}, {}, {}};
    if (attributes) {
      entry.version_string = string_member(*attributes, "versionString").value_or("");
      entry.state = string_member(*attributes, "appStoreState").value_or("");
      entry.created = string_member(*attributes, "createdDate").value_or("");
    }
    versions.push_back(std::move(entry));
  }
  // ISO 8601 stamps of one format sort by time as text.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const auto& a, const auto& b) { return a.created > b.created; });
  co_return versions;
}

bool is_open_version_state(std::string_view state) {
  return std::find(open_states.begin(), open_states.end(), state) != open_states.end();
}

ui::Task<Result<std::optional<std::string>>> find_open_app_store_version(std::string token,
                                                                         std::string app_id) {
  // The first open entry is the newest only because the list comes sorted. An empty optional is a
  // normal result here; only a failed request gives an error.
  auto versions = co_await list_app_store_versions(std::move(token), std::move(app_id));
  if (!versions) co_return std::unexpected(std::move(versions.error()));
  for (const auto& version : *versions)
    if (is_open_version_state(version.state)) co_return std::optional<std::string>(version.id);
  co_return std::optional<std::string>();
}

// Shared by the check before creating a version and by the store's own duplicate answer, so both
// read the same.
std::string version_exists_text(const std::string& version) {
  return "Version " + version +
         " is already in App Store Connect and can't be changed — raise the version in the "
         "Version step.";
}

ui::Task<Result<std::string>> find_or_create_app_store_version(std::string token,
                                                               std::string app_id,
                                                               std::string version) {
  // The token and app id are copied here, not moved, because the create request and the second
  // look below need them again.
  auto versions = co_await list_app_store_versions(token, app_id);
  if (!versions) co_return std::unexpected(std::move(versions.error()));
  // An open version wins whatever its version text is: asked for 2.0 with 1.9 still open, this
  // returns the id of 1.9. It has to come before the check below, which would otherwise refuse an
  // open version with the wanted text.
  for (const auto& entry : *versions)
    if (is_open_version_state(entry.state)) co_return entry.id;

  std::string wanted = version.empty() ? "1.0" : version;
  // A released version cannot take new texts or builds; its version text is spent.
  for (const auto& entry : *versions)
    if (entry.version_string == wanted) co_return fail(version_exists_text(wanted));

  spdlog::info("No iOS version found; creating v{} via ASC API", wanted);
  auto request = asc_request("POST", "/appStoreVersions", token);
  if (!request) co_return std::unexpected(std::move(request.error()));
  request->json =
      json::Value{{"data",
                   {{"type", "appStoreVersions"},
                    {"attributes", {{"platform", "IOS"}, {"versionString", wanted}}},
                    {"relationships", {{"app", {{"data", resource_data("apps", app_id)}}}}}}}};
  auto answer = co_await fetch_json(std::move(*request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Only an answer with an id counts as created; anything else goes on to the error codes.
  if (const auto* data = member(*answer, "data"); data)
    if (auto id = string_member(*data, "id")) co_return *id;

  const auto* errors = member(*answer, "errors");
  // Without an errors member the code list is empty, so neither flag is set and the whole answer
  // ends up in the last message.
  auto codes = collect_error_codes(errors ? *errors : json::Value::array());
  // Codes are searched for a part of their text, because the API's codes are dotted paths such as
  // ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE.
  bool duplicate = std::any_of(codes.begin(), codes.end(), [](const std::string& code) {
    return code.find("DUPLICATE") != std::string::npos;
  });
  bool retry = duplicate || std::any_of(codes.begin(), codes.end(), [](const std::string& code) {
                 return code.find("INVALID") != std::string::npos;
               });
  if (retry) {
    spdlog::warn("POST said version exists; retrying GET with no filters");
    // Looks once more for an open version, which may have appeared since the first list was read.
    // If there is one, its id is the result despite the refused creation.
    auto again = co_await find_open_app_store_version(token, app_id);
    if (!again) co_return std::unexpected(std::move(again.error()));
    if (*again) co_return **again;
    // Only a duplicate proves that the version text is taken. After any other invalid value the
    // raw answer is reported instead, since raising the version might not help.
    if (duplicate) co_return fail(version_exists_text(wanted));
  }
  co_return fail("Failed to find or create version: " + compact(*answer));
}

// A PATCH changes only the attributes it names, so texts left out by
// version_localization_attributes keep their value in the store. The id is encoded for the path
// but goes into the body unchanged.
ui::Task<Result<void>> patch_version_localization(std::string token, std::string localization_id,
                                                  json::Value attributes) {
  auto request =
      asc_request("PATCH", "/appStoreVersionLocalizations/" + url_segment(localization_id), token);
  if (!request) co_return std::unexpected(std::move(request.error()));
  request->json = json::Value{{"data",
                               {{"type", "appStoreVersionLocalizations"},
                                {"id", localization_id},
                                {"attributes", std::move(attributes)}}}};
  auto answer = co_await send_store_request(std::move(*request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return Result<void>{};
}

void put_trimmed_text(json::Value& object, const std::string& key, std::string_view text) {
  auto trimmed = core::trim(text);
  // A blank text adds no key at all, since an empty value would be sent as a change.
  if (!trimmed.empty()) object[key] = std::string(trimmed);
}

json::Value version_localization_attributes(const StoreText& text, const std::string& support_url,
                                            bool include_whats_new) {
  // Starts as an empty object, so that with every text blank the result is {} and not null.
  json::Value attributes = json::Value::object();
  put_trimmed_text(attributes, "description", text.description);
  put_trimmed_text(attributes, "keywords", text.keywords);
  put_trimmed_text(attributes, "promotionalText", text.promo_text);
  put_trimmed_text(attributes, "supportUrl", support_url);
  // The caller decides about whatsNew, and even then a blank text is left out.
  if (include_whats_new) put_trimmed_text(attributes, "whatsNew", text.whats_new);
  return attributes;
}

// Keeps the order of the errors and skips those without a text code; a value that isn't an array
// gives an empty list.
std::vector<std::string> collect_error_codes(const json::Value& errors) {
  std::vector<std::string> codes;
  if (!errors.is_array()) return codes;
  for (const auto& error : errors)
    if (auto code = string_member(error, "code")) codes.push_back(std::move(*code));
  return codes;
}

}  // namespace bq::stores
