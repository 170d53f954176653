/*
 * Serves HTTP requests out of in-memory lists. Each request enters through handle(), which records
 * it under one mutex and sends it either to upload() or, once the API check has passed, to
 * route(), a chain of method-and-path tests that read and change the lists. Tests fill the lists
 * through the add_ methods, set the public switches to provoke refusals or delays, and afterwards
 * read copies of what was stored. A screenshot takes the longest path: a POST reserves it and
 * hands out upload operations, PUTs fill its bytes, a PATCH compares the checksum, and GETs report
 * how processing goes.
 */
#pragma once
// A loopback App Store Connect for the tests: it keeps apps, versions,
// localizations, app infos, screenshot sets, screenshots, builds and review
// submissions, answers like the store (error documents included), records
// every request and checks each one against the published API description.
//
//   AscMock store;
//   store.add_app("com.example.app", "app-1");
//   store.add_version("app-1", "1.0.0", "PREPARE_FOR_SUBMISSION", {"en-US"});
//   ScopedEnv base("BRIGHTQUAY_ASC_URL", store.url());
//   ... run a job ...
//   EXPECT_EQ(store.violations(), std::vector<std::string>{});
#include <openssl/evp.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/openapi_check.hpp"
#include "support/loopback_server.hpp"

namespace bq::testing {

// Everything that route() and upload() reach runs with mutex_ already held. The mutex is not
// recursive, so that code must use the _locked helpers and never the public methods that lock. The
// switches are plain fields that a test writes without the lock, so set them while no request is
// running; delay_ms is atomic and is the exception.
class AscMock {
 public:
  using Json = nlohmann::json;

  // Stored before any check runs, so refused requests and upload PUTs are listed as well.
  struct Seen {
    std::string method;
    std::string path;    // decoded
    std::string target;  // as sent
    std::multimap<std::string, std::string> query;
    std::string authorization;
    std::string content_type;
    std::string body;
  };
  // Records are filled by position in brace lists, so a new field in the middle shifts the values
  // at those places. Links between records are plain id strings: a localization names its version,
  // a set its localization, a screenshot its set.
  struct Version {
    std::string id, app, version_string, state, created;
    std::string build;  // attached build id
  };
  struct Localization {
    std::string id, version, locale;
    // Holds the texts only. The locale has its own field and is taken out of the attributes when a
    // POST creates the record.
    Json attributes = Json::object();
  };
  struct AppInfo {
    std::string id, app, state;
  };
  struct AppInfoLocalization {
    // The name stays empty until a PATCH sets it, so a test can tell an untouched locale from a
    // written one.
    std::string id, info, locale, name;
  };
  struct ScreenshotSet {
    std::string id, localization, type;
  };
  struct Screenshot {
    std::string id, set, file_name;
    // The size the client announced when it reserved the screenshot; bytes is given this length at
    // once and keeps it.
    std::uint64_t file_size = 0;
    std::string bytes;  // what the upload operations put together
    bool uploaded = false;
    // The value last sent by the client, kept even when the commit was refused for a mismatch.
    std::string checksum;
    int looked = 0;  // GETs of the screenshot after its commit
  };
  // How the store's processing of a committed screenshot goes: the commit and
  // the first `processing_looks` GETs answer UPLOAD_COMPLETE (-1: for good),
  // then `final_state` with its error, if any.
  struct Delivery {
    // With 0 the answer to the commit already carries final_state. With 2 the commit and GETs 1
    // and 2 answer UPLOAD_COMPLETE, and GET 3 is the first with final_state.
    int processing_looks = 0;
    std::string final_state = "COMPLETE";
    // An empty code means that no errors list is sent, and then the description is not sent
    // either.
    std::string error_code = {};
    std::string error_description = {};
  };
  struct Build {
    // The names differ from the query: number is matched against filter[version] and goes out as
    // the attribute "version", while version is matched against filter[preReleaseVersion.version].
    std::string id, app, number, version;
    // The lookup answers nothing for the first `hidden_checks` lookups, then
    // "PROCESSING" for `processing_checks`, then `final_state`.
    int hidden_checks = 0;
    int processing_checks = 0;
    std::string final_state = "VALID";
    // While unset, the lookup leaves the attribute out altogether, which a client can tell apart
    // from false. A PATCH of the build fills it.
    std::optional<bool> non_exempt;
    int looked_up = 0;
  };
  struct Submission {
    std::string id, app, state = "READY_FOR_REVIEW";
    std::vector<std::string> versions;
    bool submitted = false;
  };

  // Behaviour switches.
  bool refuse_whats_new = false;       // a PATCH with whatsNew is refused (first version)
  bool refuse_texts = false;           // every version-localization PATCH is refused
  bool refuse_app_info_names = false;  // app-info localization PATCHes are refused
  bool refuse_localization_list = false;
  // Tested before the submission is looked up, so the 409 comes even for an unknown submission and
  // nothing is added.
  bool refuse_item_as_duplicate = false;  // add-item answers 409
  // Must be above zero, because the loop that cuts a file into operations advances by this amount
  // and would never end.
  std::size_t chunk_size = 1000;          // bytes per upload operation
  bool overlong_last_operation = false;   // the last upload operation ends past the file
  bool refuse_deletes = false;
  // Any value but 200 becomes the HTTP status of an error document, whose code is
  // RATE_LIMIT_EXCEEDED whatever the number.
  int screenshot_list_status = 200;  // the answer to listing a set's screenshots
  std::atomic<int> delay_ms{0};      // each answer waits this long (a slow store)
  // By file name; any other screenshot is COMPLETE at its commit.
  std::map<std::string, Delivery> delivery;

  AscMock() {
    // The handler captures this, so the object has to stay at one address; the mutex member
    // already rules out copying and moving.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      handle(request, response);
    };
    // The patterns match every path, so that requests to unknown paths are also recorded and
    // checked and get the mock's own 404. All handlers are registered before the server starts.
    server_.server.Get(".*", handler);
    server_.server.Post(".*", handler);
    server_.server.Put(".*", handler);
    server_.server.Patch(".*", handler);
    server_.server.Delete(".*", handler);
    server_.start();
  }

  // Takes no lock, which lets route() call it for the upload addresses while mutex_ is held.
  std::string url() const { return server_.url(); }

  // Set-up (before the code under test runs).
  void add_app(const std::string& bundle_id, const std::string& id) {
    std::lock_guard guard(mutex_);
    // Adding the same bundle id again replaces the app id; there is one app per bundle id.
    apps_[bundle_id] = id;
  }
  std::string add_version(const std::string& app, const std::string& version_string,
                          const std::string& state, const std::vector<std::string>& locales) {
    std::lock_guard guard(mutex_);
    // The POST route creates versions through the same helper, so seeded and client-made versions
    // have the same shape.
    return add_version_locked(app, version_string, state, locales);
  }
  std::string add_localization(const std::string& version, const std::string& locale) {
    std::lock_guard guard(mutex_);
    return add_localization_locked(version, locale);
  }
  // The caller picks the app info's id, but the ids of its localizations are generated; read them
  // back with app_info_localizations().
  void add_app_info(const std::string& app, const std::string& id, const std::string& state,
                    const std::vector<std::string>& locales) {
    std::lock_guard guard(mutex_);
    infos_.push_back({id, app, state});
    for (const auto& locale : locales)
      info_localizations_.push_back({next_id("ail"), id, locale, ""});
  }
  std::string add_screenshot_set(const std::string& localization, const std::string& type) {
    std::lock_guard guard(mutex_);
    sets_.push_back({next_id("set"), localization, type});
    return sets_.back().id;
  }
  std::string add_screenshot(const std::string& set, const std::string& file_name) {
    std::lock_guard guard(mutex_);
    // Seeds a screenshot that counts as already committed: one byte, uploaded set, no checksum.
    // Since uploaded is true, a delivery entry for its file name applies to its GETs too.
    screenshots_.push_back({next_id("shot"), set, file_name, 1, "x", true, ""});
    return screenshots_.back().id;
  }
  void add_build(Build build) {
    std::lock_guard guard(mutex_);
    builds_.push_back(std::move(build));
  }
  void add_submission(Submission submission) {
    std::lock_guard guard(mutex_);
    submissions_.push_back(std::move(submission));
  }

  // What happened.
  std::vector<Seen> requests() {
    std::lock_guard guard(mutex_);
    return seen_;
  }
  // One "METHOD path" per request, in order.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    // No lock here, since requests() takes it and a second lock on the same thread would hang. The
    // path has no query string; use Seen::target or Seen::query for that.
    for (const auto& seen : requests()) out.push_back(seen.method + " " + seen.path);
    return out;
  }
  // One line per problem, in order of arrival. Refusals caused by the switches are not violations,
  // so a test can provoke errors and still expect this list to be empty.
  std::vector<std::string> violations() {
    std::lock_guard guard(mutex_);
    return violations_;
  }
  std::vector<Version> versions() {
    std::lock_guard guard(mutex_);
    return versions_;
  }
  std::vector<Localization> localizations() {
    std::lock_guard guard(mutex_);
    return localizations_;
  }
  std::vector<AppInfoLocalization> app_info_localizations() {
    std::lock_guard guard(mutex_);
    return info_localizations_;
  }
  std::vector<ScreenshotSet> screenshot_sets() {
    std::lock_guard guard(mutex_);
    return sets_;
  }
  std::vector<Screenshot> screenshots() {
    std::lock_guard guard(mutex_);
    return screenshots_;
  }
  std::vector<Build> builds() {
    std::lock_guard guard(mutex_);
    return builds_;
  }
  std::vector<Submission> submissions() {
    std::lock_guard guard(mutex_);
    return submissions_;
  }
  // The screenshots of one locale and display type, in set order.
  std::vector<Screenshot> screenshots_of(const std::string& locale, const std::string& type) {
    std::lock_guard guard(mutex_);
    std::vector<Screenshot> out;
    // Localizations of all versions are searched. If two versions both have en-US, the screenshots
    // of both come back, those of the earlier-added localization first.
    for (const auto& loc : localizations_) {
      if (loc.locale != locale) continue;
      for (const auto& set : sets_)
        if (set.localization == loc.id && set.type == type)
          for (const auto& shot : screenshots_)
            if (shot.set == set.id) out.push_back(shot);
    }
    return out;
  }

  static std::string md5_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // MD5 gives 16 bytes, hence 32 hex digits. The buffer has the largest size any digest needs,
    // and length tells how much of it was filled.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      // High half first, in lower case: the byte 0x4f becomes "4f". The commit compares strings
      // exactly, so a client that sends upper case gets a mismatch.
      out += hex[digest[i] >> 4];
      out += hex[digest[i] & 15];
    }
    return out;
  }

 private:
  // One counter serves all kinds of records, so a number is never used twice: the first version
  // with one locale gives "ver-1" and "loc-2". Call it with mutex_ held.
  std::string next_id(const std::string& prefix) { return prefix + "-" + std::to_string(++ids_); }

  std::string add_version_locked(const std::string& app, const std::string& version_string,
                                 const std::string& state,
                                 const std::vector<std::string>& locales) {
    // Creation dates grow with every version, whatever order the list is kept in.
    char created[48];
    // The day is the number of versions so far plus one: 01 for the first, 03 for the third. Two
    // digits keep text order and time order the same. January has 31 days, which limits how many
    // versions get a real date.
    std::snprintf(created, sizeof created, "2026-01-%02dT10:00:00.000+00:00",
                  static_cast<int>(versions_.size()) + 1);
    versions_.push_back({next_id("ver"), app, version_string, state, created, ""});
    auto id = versions_.back().id;
    for (const auto& locale : locales) add_localization_locked(id, locale);
    return id;
  }
  std::string add_localization_locked(const std::string& version, const std::string& locale) {
    localizations_.push_back({next_id("loc"), version, locale, Json::object()});
    return localizations_.back().id;
  }

  static Json error_doc(int status, const std::string& code, const std::string& title,
                        const std::string& detail) {
    // Json::array is spelled out because nlohmann::json reads a braced list of string-keyed pairs
    // as an object. The status appears here as a string, and callers pass the same number to
    // answer() for the HTTP status.
    return {{"errors", Json::array({{{"status", std::to_string(status)},
                                     {"code", code},
                                     {"title", title},
                                     {"detail", detail}}})}};
  }
  static void answer(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    // The wait comes before the lock, so slow answers overlap instead of queueing, and a test can
    // still read the state meanwhile. The request is not yet recorded during the wait.
    if (int wait = delay_ms.load(); wait > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    std::lock_guard guard(mutex_);
    Seen seen{request.method,
              request.path,
              request.target,
              {request.params.begin(), request.params.end()},
              request.get_header_value("Authorization"),
              request.get_header_value("Content-Type"),
              request.body};
    seen_.push_back(seen);

    // Uploads leave before the API check because their rules are the reverse of the API's: no
    // Authorization header and an image content type.
    if (request.path.starts_with("/upload/")) return upload(request, response);
    auto problem = OpenApiCheck::app_store_connect().check(request.method, request.path, seen.query,
                                                           request.body);
    // A JSON Web Token starts with its base64url-coded JSON header, and text that begins with {"
    // encodes to "ey". Only this prefix is looked at. These tests run only while problem is empty,
    // so one request adds at most one line here.
    if (problem.empty() && !seen.authorization.starts_with("Bearer ey"))
      problem = request.method + " " + request.path + " without a bearer token";
    if (problem.empty() && !request.body.empty() && seen.content_type != "application/json")
      problem = request.method + " " + request.path + " body without the JSON content type";
    if (!problem.empty()) {
      violations_.push_back(problem);
      return answer(response, 400,
                    error_doc(400, "PARAMETER_ERROR.INVALID", "Bad request", problem));
    }
    // An empty body becomes a null value, which the GET and DELETE branches never touch. route()
    // gets the body as const, and const operator[] needs the key to exist; attribute names are
    // therefore read with value() and a default.
    Json body = request.body.empty() ? Json() : Json::parse(request.body);
    route(request.method, request.path, seen.query, body, response);
  }

  static std::string param(const std::multimap<std::string, std::string>& query,
                           const std::string& name) {
    auto found = query.find(name);
    // A missing parameter and an empty one look the same to the caller.
    return found == query.end() ? std::string() : found->second;
  }

  void route(const std::string& method, const std::string& path,
             const std::multimap<std::string, std::string>& query, const Json& body,
             httplib::Response& response) {
    std::smatch m;
    // regex_match needs the whole path to fit and [^/]+ stops at a slash, so "/v1/apps" does not
    // catch "/v1/apps/app-1/appInfos". Each attempt overwrites m, so m[1] belongs to the branch
    // that matched; read it before calling is() again.
    auto is = [&](const char* want_method, const char* pattern) {
      return method == want_method && std::regex_match(path, m, std::regex(pattern));
    };
    if (is("GET", "/v1/apps")) {
      Json data = Json::array();
      auto found = apps_.find(param(query, "filter[bundleId]"));
      // An unknown bundle id is no error: the answer is 200 with an empty list.
      if (found != apps_.end())
        data.push_back({{"type", "apps"},
                        {"id", found->second},
                        {"attributes", {{"bundleId", found->first}}}});
      return answer(response, 200, {{"data", data}});
    }
    if (is("GET", "/v1/apps/([^/]+)/appStoreVersions")) {
      Json data = Json::array();
      // Oldest first: the store promises no order, so the client must sort.
      for (const auto& v : versions_)
        if (v.app == m[1].str())
          data.push_back({{"type", "appStoreVersions"},
                          {"id", v.id},
                          {"attributes",
                           {{"versionString", v.version_string},
                            {"appStoreState", v.state},
                            {"createdDate", v.created}}}});
      return answer(response, 200, {{"data", data}});
    }
    if (is("POST", "/v1/appStoreVersions")) {
      const auto& attributes = body["data"]["attributes"];
      std::string app = body["data"]["relationships"]["app"]["data"]["id"];
      std::string wanted = attributes.value("versionString", "");
      // Duplicates are looked for within one app only; another app may use the same version
      // string.
      for (const auto& v : versions_)
        if (v.app == app && v.version_string == wanted)
          return answer(response, 409,
                        error_doc(409, "ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE",
                                  "An attribute value is not acceptable.",
                                  "You cannot create a new version of the App in the current "
                                  "state."));
      // A new version starts with an en-US localization, so listing its localizations is never
      // empty even before the client adds any.
      auto id = add_version_locked(app, wanted, "PREPARE_FOR_SUBMISSION", {"en-US"});
      return answer(response, 201,
                    {{"data",
                      {{"type", "appStoreVersions"},
                       {"id", id},
                       {"attributes", {{"versionString", wanted}}}}}});
    }
    if (is("GET", "/v1/appStoreVersions/([^/]+)/appStoreVersionLocalizations")) {
      if (refuse_localization_list)
        return answer(response, 403, error_doc(403, "FORBIDDEN_ERROR", "Forbidden", "no access"));
      Json data = Json::array();
      for (const auto& loc : localizations_)
        if (loc.version == m[1].str())
          data.push_back({{"type", "appStoreVersionLocalizations"},
                          {"id", loc.id},
                          {"attributes", {{"locale", loc.locale}}}});
      return answer(response, 200, {{"data", data}});
    }
    if (is("PATCH", "/v1/appStoreVersionLocalizations/([^/]+)")) {
      auto* loc = find(localizations_, m[1].str());
      // The id in the body must repeat the one in the path; a difference is answered like an
      // unknown localization.
      if (!loc || body["data"].value("id", "") != m[1].str())
        return answer(response, 404, error_doc(404, "NOT_FOUND", "Not found", "no localization"));
      const auto& attributes = body["data"].value("attributes", Json::object());
      if (refuse_whats_new && attributes.contains("whatsNew"))
        return answer(response, 409,
                      error_doc(409, "ENTITY_ERROR.ATTRIBUTE.INVALID", "Invalid attribute",
                                "An attribute value is not acceptable for the current resource "
                                "state: whatsNew"));
      if (refuse_texts)
        return answer(response, 409,
                      error_doc(409, "STATE_ERROR", "Not editable", "The version is locked."));
      // Merges key by key: a PATCH with a description followed by one with keywords leaves both.
      // The refusals above return first, so a refused PATCH changes nothing.
      loc->attributes.update(attributes);
      return answer(response, 200,
                    {{"data", {{"type", "appStoreVersionLocalizations"}, {"id", loc->id}}}});
    }
    if (is("POST", "/v1/appStoreVersionLocalizations")) {
      std::string version = body["data"]["relationships"]["appStoreVersion"]["data"]["id"];
      // A copy, unlike the references in other branches, because the locale is erased from it
      // below.
      auto attributes = body["data"]["attributes"];
      std::string locale = attributes.value("locale", "");
      // A reserved locale name that lets a test provoke a refusal for one language while the
      // others succeed.
      if (locale == "xx-BAD")
        return answer(response, 409,
                      error_doc(409, "ENTITY_ERROR.ATTRIBUTE.INVALID", "Invalid locale",
                                "xx-BAD is not a store language"));
      auto id = add_localization_locked(version, locale);
      attributes.erase("locale");
      // The helper returns only the id, so the record is looked up again; it was added just above
      // under the same lock, so find() cannot return null.
      find(localizations_, id)->attributes = attributes;
      return answer(response, 201,
                    {{"data",
                      {{"type", "appStoreVersionLocalizations"},
                       {"id", id},
                       {"attributes", {{"locale", locale}}}}}});
    }
    if (is("GET", "/v1/apps/([^/]+)/appInfos")) {
      Json data = Json::array();
      for (const auto& info : infos_)
        if (info.app == m[1].str())
          data.push_back(
              {{"type", "appInfos"}, {"id", info.id}, {"attributes", {{"state", info.state}}}});
      return answer(response, 200, {{"data", data}});
    }
    if (is("GET", "/v1/appInfos/([^/]+)/appInfoLocalizations")) {
      Json data = Json::array();
      for (const auto& loc : info_localizations_)
        if (loc.info == m[1].str())
          data.push_back({{"type", "appInfoLocalizations"},
                          {"id", loc.id},
                          {"attributes", {{"locale", loc.locale}}}});
      return answer(response, 200, {{"data", data}});
    }
    if (is("PATCH", "/v1/appInfoLocalizations/([^/]+)")) {
      auto* loc = find(info_localizations_, m[1].str());
      if (!loc) return answer(response, 404, error_doc(404, "NOT_FOUND", "Not found", "none"));
      if (refuse_app_info_names)
        return answer(response, 409,
                      error_doc(409, "ENTITY_ERROR", "Name taken", "The name is already used."));
      loc->name = body["data"]["attributes"].value("name", "");
      return answer(response, 200, {{"data", {{"type", "appInfoLocalizations"}, {"id", loc->id}}}});
    }
    if (is("GET", "/v1/appStoreVersionLocalizations/([^/]+)/appScreenshotSets")) {
      Json data = Json::array();
      for (const auto& set : sets_)
        if (set.localization == m[1].str())
          data.push_back({{"type", "appScreenshotSets"},
                          {"id", set.id},
                          {"attributes", {{"screenshotDisplayType", set.type}}}});
      return answer(response, 200, {{"data", data}});
    }
    if (is("POST", "/v1/appScreenshotSets")) {
      std::string loc = body["data"]["relationships"]["appStoreVersionLocalization"]["data"]["id"];
      sets_.push_back(
          {next_id("set"), loc, body["data"]["attributes"].value("screenshotDisplayType", "")});
      return answer(response, 201,
                    {{"data", {{"type", "appScreenshotSets"}, {"id", sets_.back().id}}}});
    }
    if (is("GET", "/v1/appScreenshotSets/([^/]+)/appScreenshots")) {
      if (screenshot_list_status != 200)
        return answer(response, screenshot_list_status,
                      error_doc(screenshot_list_status, "RATE_LIMIT_EXCEEDED", "Slow down",
                                "Too many requests."));
      Json data = Json::array();
      for (const auto& shot : screenshots_)
        if (shot.set == m[1].str())
          data.push_back({{"type", "appScreenshots"},
                          {"id", shot.id},
                          {"attributes", {{"fileName", shot.file_name}}}});
      return answer(response, 200, {{"data", data}});
    }
    if (is("DELETE", "/v1/appScreenshots/([^/]+)")) {
      if (refuse_deletes)
        return answer(response, 409,
                      error_doc(409, "STATE_ERROR", "Not deletable", "The screenshot is in use."));
      // An unknown id erases nothing and still gets 204, so deleting twice succeeds.
      std::erase_if(screenshots_, [&](const Screenshot& s) { return s.id == m[1].str(); });
      response.status = 204;
      return;
    }
    if (is("POST", "/v1/appScreenshots")) {
      std::string set = body["data"]["relationships"]["appScreenshotSet"]["data"]["id"];
      Screenshot shot{next_id("shot"),
                      set,
                      body["data"]["attributes"].value("fileName", ""),
                      body["data"]["attributes"].value("fileSize", std::uint64_t{0}),
                      "",
                      false,
                      ""};
      // The full length is filled with zeros now, so chunks can arrive in any order and upload()
      // can check their range. A chunk that never arrives leaves zeros behind, which the checksum
      // at the commit brings to light unless the file has zeros there too.
      shot.bytes.assign(shot.file_size, '\0');
      Json operations = Json::array();
      // With 1000-byte chunks, 2500 bytes give offset 0 length 1000, offset 1000 length 1000 and
      // offset 2000 length 500. A size of 0 gives no operations.
      for (std::uint64_t offset = 0; offset < shot.file_size; offset += chunk_size) {
        auto length = std::min<std::uint64_t>(chunk_size, shot.file_size - offset);
        operations.push_back({{"method", "PUT"},
                              {"url", url() + "/upload/" + shot.id + "/" + std::to_string(offset)},
                              {"offset", offset},
                              {"length", length},
                              {"requestHeaders",
                               Json::array({{{"name", "Content-Type"}, {"value", "image/png"}}})}});
      }
      // Only the advertised length grows, for example from 500 to 501; the stored size does not. A
      // client that sends the extra byte is turned away by the range check in upload().
      if (overlong_last_operation && !operations.empty())
        operations.back()["length"] = operations.back()["length"].get<std::uint64_t>() + 1;
      screenshots_.push_back(shot);
      return answer(response, 201,
                    {{"data",
                      {{"type", "appScreenshots"},
                       {"id", shot.id},
                       {"attributes",
                        {{"fileName", shot.file_name},
                         {"fileSize", shot.file_size},
                         {"uploadOperations", operations}}}}}});
    }
    if (is("PATCH", "/v1/appScreenshots/([^/]+)")) {
      auto* shot = find(screenshots_, m[1].str());
      if (!shot) return answer(response, 404, error_doc(404, "NOT_FOUND", "Not found", "none"));
      const auto& attributes = body["data"]["attributes"];
      // Stored before the comparison, so a test can see which checksum was refused. After a
      // mismatch uploaded keeps its old value and the client may commit again.
      shot->checksum = attributes.value("sourceFileChecksum", "");
      if (shot->checksum != md5_hex(shot->bytes))
        return answer(response, 409,
                      error_doc(409, "ENTITY_ERROR", "Checksum mismatch",
                                "The checksum does not match the uploaded file."));
      shot->uploaded = attributes.value("uploaded", false);
      return answer(response, 200, screenshot_doc(*shot));
    }
    if (is("GET", "/v1/appScreenshots/([^/]+)")) {
      auto* shot = find(screenshots_, m[1].str());
      if (!shot) return answer(response, 404, error_doc(404, "NOT_FOUND", "Not found", "none"));
      // Counted before the answer is built, so the first GET is look 1 when screenshot_doc()
      // compares it with processing_looks.
      ++shot->looked;
      return answer(response, 200, screenshot_doc(*shot));
    }
    if (is("GET", "/v1/builds")) {
      Json data = Json::array();
      for (auto& build : builds_) {
        if (build.app != param(query, "filter[app]") ||
            build.number != param(query, "filter[version]") ||
            build.version != param(query, "filter[preReleaseVersion.version]"))
          continue;
        // Only lookups that match all three filters count. With hidden_checks 1 and
        // processing_checks 2, lookup 1 finds nothing, lookups 2 and 3 say PROCESSING, and lookup
        // 4 is the first with final_state.
        int check = ++build.looked_up;
        if (check <= build.hidden_checks) continue;
        std::string state = check <= build.hidden_checks + build.processing_checks
                                ? "PROCESSING"
                                : build.final_state;
        Json attributes = {{"version", build.number}, {"processingState", state}};
        if (build.non_exempt) attributes["usesNonExemptEncryption"] = *build.non_exempt;
        data.push_back({{"type", "builds"}, {"id", build.id}, {"attributes", attributes}});
      }
      return answer(response, 200, {{"data", data}});
    }
    if (is("PATCH", "/v1/builds/([^/]+)")) {
      auto* build = find(builds_, m[1].str());
      if (!build) return answer(response, 404, error_doc(404, "NOT_FOUND", "Not found", "none"));
      // A PATCH that leaves the attribute out is stored as true.
      build->non_exempt = body["data"]["attributes"].value("usesNonExemptEncryption", true);
      return answer(response, 200, {{"data", {{"type", "builds"}, {"id", build->id}}}});
    }
    if (is("PATCH", "/v1/appStoreVersions/([^/]+)/relationships/build")) {
      auto* version = find(versions_, m[1].str());
      if (!version) return answer(response, 404, error_doc(404, "NOT_FOUND", "Not found", "none"));
      version->build = body["data"].value("id", "");
      response.status = 204;
      return;
    }
    if (is("GET", "/v1/reviewSubmissions")) {
      Json data = Json::array();
      // The state filter is compared as one string, so a comma-separated list of states matches
      // nothing.
      for (const auto& s : submissions_)
        if (s.app == param(query, "filter[app]") && s.state == param(query, "filter[state]"))
          data.push_back({{"type", "reviewSubmissions"}, {"id", s.id}});
      return answer(response, 200, {{"data", data}});
    }
    if (is("POST", "/v1/reviewSubmissions")) {
      submissions_.push_back({next_id("sub"),
                              body["data"]["relationships"]["app"]["data"]["id"],
                              "READY_FOR_REVIEW",
                              {},
                              false});
      return answer(response, 201,
                    {{"data", {{"type", "reviewSubmissions"}, {"id", submissions_.back().id}}}});
    }
    if (is("POST", "/v1/reviewSubmissionItems")) {
      if (refuse_item_as_duplicate)
        return answer(response, 409,
                      error_doc(409, "ENTITY_ERROR", "Item exists", "The item is already added."));
      auto* submission =
          find(submissions_, body["data"]["relationships"]["reviewSubmission"]["data"]["id"]);
      if (!submission)
        return answer(response, 404, error_doc(404, "NOT_FOUND", "Not found", "none"));
      submission->versions.push_back(
          body["data"]["relationships"]["appStoreVersion"]["data"]["id"]);
      // The item's id is made up for the answer and not stored; the submission keeps only the
      // version ids.
      return answer(response, 201,
                    {{"data", {{"type", "reviewSubmissionItems"}, {"id", next_id("item")}}}});
    }
    if (is("PATCH", "/v1/reviewSubmissions/([^/]+)")) {
      auto* submission = find(submissions_, m[1].str());
      if (!submission)
        return answer(response, 404, error_doc(404, "NOT_FOUND", "Not found", "none"));
      submission->submitted = body["data"]["attributes"].value("submitted", false);
      // From here on the lookup for READY_FOR_REVIEW no longer finds this submission.
      submission->state = "WAITING_FOR_REVIEW";
      return answer(response, 200,
                    {{"data", {{"type", "reviewSubmissions"}, {"id", submission->id}}}});
    }
    // A path that passed the API check but has no branch above ends here. This adds no violation,
    // so the test notices it only through the 404.
    answer(response, 404,
           error_doc(404, "NOT_FOUND", "The specified resource does not exist",
                     "The mock has no answer for " + method + " " + path));
  }

  Json screenshot_doc(const Screenshot& shot) const {
    Json state = {{"state", shot.uploaded ? "COMPLETE" : "AWAITING_UPLOAD"}};
    // The plan matters only after the commit; until then the state is AWAITING_UPLOAD whatever
    // delivery says. It is found by file name, so screenshots that share a name share the plan.
    if (auto plan = delivery.find(shot.file_name); plan != delivery.end() && shot.uploaded) {
      const auto& how = plan->second;
      // The test for more than 0 is needed because looked is 0 at the commit, and 0 <= 0 would
      // otherwise report processing for a plan that asks for none. A negative number never leaves
      // this state.
      bool processing = how.processing_looks < 0 ||
                        (how.processing_looks > 0 && shot.looked <= how.processing_looks);
      if (processing) {
        state["state"] = "UPLOAD_COMPLETE";
      } else {
        state["state"] = how.final_state;
        if (!how.error_code.empty())
          state["errors"] =
              Json::array({{{"code", how.error_code}, {"description", how.error_description}}});
      }
    }
    return {{"data",
             {{"type", "appScreenshots"},
              {"id", shot.id},
              {"attributes", {{"fileName", shot.file_name}, {"assetDeliveryState", state}}}}}};
  }

  void upload(const httplib::Request& request, httplib::Response& response) {
    std::smatch m;
    std::string path = request.path;
    if (request.method != "PUT" || !std::regex_match(path, m, std::regex("/upload/([^/]+)/(\\d+)")))
      return answer(response, 404, error_doc(404, "NOT_FOUND", "Not found", "no upload"));
    // Wrong headers are noted but the bytes are still taken, so such a mistake shows up in
    // violations() and not as a failed upload.
    if (request.has_header("Authorization"))
      violations_.push_back("an upload PUT carried an Authorization header");
    // Must agree with the requestHeaders that the screenshot POST hands out.
    if (request.get_header_value("Content-Type") != "image/png")
      violations_.push_back("an upload PUT lacked the operation's Content-Type");
    auto* shot = find(screenshots_, m[1].str());
    auto offset = std::stoull(m[2].str());
    // A chunk may end exactly at the file's end: 500 bytes at offset 2000 fit into 2500, 501 do
    // not.
    if (!shot || offset + request.body.size() > shot->bytes.size())
      return answer(response, 400, error_doc(400, "BAD", "Bad upload", "out of range"));
    // Replaces as many bytes as it brings, so the total length stays the same and sending a chunk
    // again is harmless.
    shot->bytes.replace(offset, request.body.size(), request.body);
    response.status = 200;
  }

  // Works for any record with an id field. The pointer leads into the vector, so it is good only
  // until that vector grows or shrinks, and only while mutex_ is held.
  template <class T>
  static T* find(std::vector<T>& items, const std::string& id) {
    for (auto& item : items)
      if (item.id == id) return &item;
    return nullptr;
  }

  // Guards all the fields below except server_. Handlers run on the server's side while the test
  // reads from its own thread.
  std::mutex mutex_;
  int ids_ = 0;
  std::map<std::string, std::string> apps_;  // bundle id to app id
  std::vector<Version> versions_;
  std::vector<Localization> localizations_;
  std::vector<AppInfo> infos_;
  std::vector<AppInfoLocalization> info_localizations_;
  std::vector<ScreenshotSet> sets_;
  std::vector<Screenshot> screenshots_;
  std::vector<Build> builds_;
  std::vector<Submission> submissions_;
  std::vector<Seen> seen_;
  std::vector<std::string> violations_;
  // Fields are destroyed in reverse order of declaration, so new state belongs above this line.
  LoopbackServer server_;  // last: stopped before the state above goes
};

}  // namespace bq::testing
