/*
 * Takes an uploaded build to App Store review. run_review_submission wraps submit_for_review and
 * turns its result into the job state and a release record. submit_for_review polls until the
 * build is processed, settles the export compliance answer, attaches the build to the version, and
 * puts that version into a review submission which it then submits. The order matters, as later
 * requests use the app, build, version and submission ids found earlier. The helper ask gets a
 * token from the shared AscTokenKeeper for its request, so a long poll isn't tied to the first
 * one.
 */
#include "stores/asc_review.hpp"

#include <fmt/format.h>

#include "project/release_record.hpp"
#include "stores/asc_api.hpp"
#include "stores/asc_token_keeper.hpp"
#include "stores/store_request.hpp"

// GCC 12 takes the coroutine frames' own allocator for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bq::stores {
namespace {

using json::member;
using json::string_member;

struct UploadedBuild {
  std::string id;
  // Also the default when the store sends no state, which keeps the poll waiting instead of
  // failing.
  std::string processing_state = "PROCESSING";
  // Empty means the question is unanswered; true and false are both answers.
  std::optional<bool> uses_non_exempt_encryption;
};

// Missing members fall back to defaults: an absent id becomes an empty string, which
// submit_for_review refuses once the build is ready, and a null encryption flag leaves the
// optional empty.
UploadedBuild read_build(const json::Value& element) {
  UploadedBuild build;
  build.id = string_member(&element, "id").value_or("");
  const auto* attributes = member(element, "attributes");
  if (auto state = string_member(attributes, "processingState")) build.processing_state = *state;
  if (attributes)
    if (const auto* flag = member(*attributes, "usesNonExemptEncryption");
        flag && flag->is_boolean())
      build.uses_non_exempt_encryption = flag->get<bool>();
  return build;
}

// A JSON:API link to one resource: link("apps", "42") gives an object whose "data" holds the type
// apps and the id 42.
json::Value link(std::string_view type, const std::string& id) {
  return json::Value{{"data", {{"type", type}, {"id", id}}}};
}

// One store request with the keeper's current token.
ui::Task<Result<json::Value>> ask(AscTokenKeeper& keeper, const char* method, std::string path,
                                  net::HeaderList query, std::optional<json::Value> body) {
  auto token = co_await keeper.token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto request = asc_request(method, path, *token);
  if (!request) co_return std::unexpected(std::move(request.error()));
  request->query = std::move(query);
  request->json = std::move(body);
  co_return co_await send_store_request(std::move(*request));
}

}  // namespace

// Steps already taken are not undone when a later one fails. A rerun copes with that: an answered
// encryption question is skipped, an open submission is reused, and a 409 for an item already
// added is accepted.
ui::Task<Result<void>> submit_for_review(jobs::JobLog log, std::filesystem::path project,
                                         std::string bundle_id, std::string version,
                                         std::uint32_t build_number, bool exempt_encryption) {
  AscTokenKeeper keeper(project);
  jobs::push_log_line(log, "🔑 Authenticating with App Store Connect…");
  auto token = co_await keeper.token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto app_id = co_await find_app_by_bundle_id(*token, bundle_id);
  if (!app_id) co_return std::unexpected(std::move(app_id.error()));

  jobs::push_log_line(log, fmt::format("🔍 Looking for build {} ({})…", version, build_number));
  std::optional<UploadedBuild> ready;
  for (int check = 1; check <= review_poll_checks; ++check) {
    // filter[version] is the build number and the pre-release filter is the app version, so 1.4.0
    // (52) asks for 52 and 1.4.0. The list is rebuilt for each check because ask takes it over.
    net::HeaderList query = {{"filter[app]", *app_id},
                             {"filter[version]", std::to_string(build_number)},
                             {"filter[preReleaseVersion.version]", version},
                             {"fields[builds]", "version,processingState,usesNonExemptEncryption"},
                             {"limit", "1"}};
    auto answer =
        co_await ask(keeper, "GET", std::string("/builds"), std::move(query), std::nullopt);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const auto* data = member(*answer, "data");
    // An empty list is no error, as a fresh upload may not show up at once; a failed request above
    // does end the job.
    if (!data || !data->is_array() || data->empty()) {
      jobs::push_log_line(log, fmt::format("   ⏳ Not received yet… (checked {} time(s))", check));
    } else {
      auto build = read_build(data->front());
      // VALID ends the poll and FAILED or INVALID end the job; other states count as still
      // processing.
      if (build.processing_state == "VALID") {
        ready = std::move(build);
        break;
      }
      if (build.processing_state == "FAILED" || build.processing_state == "INVALID")
        co_return fail(
            fmt::format("App Store Connect marked build {} as {} — check the email Apple sent.",
                        build_number, build.processing_state));
      jobs::push_log_line(log, fmt::format("   ⏳ Processing… (checked {} time(s))", check));
    }
    // The sleep follows the last check too, so giving up takes review_poll_checks full waits. The
    // keeper is told the unscaled interval, whatever scaled_wait made of the sleep.
    co_await ui::sleep_for(scaled_wait(review_poll_interval));
    keeper.waited(review_poll_interval);
  }
  if (!ready) co_return fail("Build still not processed after 30 minutes — try again later.");
  // Every later request names the build by this id.
  if (ready->id.empty())
    co_return fail(fmt::format("App Store Connect sent build {} without an id.", build_number));
  jobs::push_log_line(log, fmt::format("✅ Build ready ({})", ready->id));

  // Tests whether an answer exists, not what it is: a stored true or false skips this block. The
  // declaration sends false, and is made only when the caller has confirmed exempt encryption.
  if (!ready->uses_non_exempt_encryption) {
    if (!exempt_encryption)
      co_return fail(
          "Export compliance isn't answered for this build. Tick \"only exempt encryption\" if "
          "that's true, or answer it in App Store Connect.");
    jobs::push_log_line(log, "🔐 Declaring exempt encryption…");
    json::Value body = {{"data",
                         {{"type", "builds"},
                          {"id", ready->id},
                          {"attributes", {{"usesNonExemptEncryption", false}}}}}};
    auto declared = co_await ask(keeper, "PATCH", "/builds/" + url_segment(ready->id),
                                 net::HeaderList(), std::move(body));
    if (!declared) co_return std::unexpected(std::move(declared.error()));
  }

  jobs::push_log_line(log, fmt::format("🔗 Attaching build to version {}…", version));
  token = co_await keeper.token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto version_id = co_await find_or_create_app_store_version(*token, *app_id, version);
  if (!version_id) co_return std::unexpected(std::move(version_id.error()));
  // A PATCH on the relationship replaces the build linked to the version, so an earlier build
  // gives way to this one.
  json::Value linkage = {{"data", {{"type", "builds"}, {"id", ready->id}}}};
  std::string attach_path =
      "/appStoreVersions/" + url_segment(*version_id) + "/relationships/build";
  auto attached =
      co_await ask(keeper, "PATCH", std::move(attach_path), net::HeaderList(), std::move(linkage));
  if (!attached) co_return std::unexpected(std::move(attached.error()));

  jobs::push_log_line(log, "📨 Submitting for review…");
  net::HeaderList open_query = {
      {"filter[app]", *app_id}, {"filter[platform]", "IOS"}, {"filter[state]", "READY_FOR_REVIEW"}};
  auto open = co_await ask(keeper, "GET", std::string("/reviewSubmissions"), std::move(open_query),
                           std::nullopt);
  if (!open) co_return std::unexpected(std::move(open.error()));
  // Reuses the first open submission for this app and platform; if there is none, or it has no id,
  // a new one is created below.
  std::optional<std::string> submission_id;
  if (const auto* data = member(*open, "data"); data && data->is_array() && !data->empty())
    submission_id = string_member(&data->front(), "id");
  if (!submission_id) {
    json::Value body = {{"data",
                         {{"type", "reviewSubmissions"},
                          {"attributes", {{"platform", "IOS"}}},
                          {"relationships", {{"app", link("apps", *app_id)}}}}}};
    auto created = co_await ask(keeper, "POST", std::string("/reviewSubmissions"),
                                net::HeaderList(), std::move(body));
    if (!created) co_return std::unexpected(std::move(created.error()));
    submission_id = string_member(member(*created, "data"), "id");
    if (!submission_id) co_return fail("No submission id in " + compact(*created));
  }

  // The item ties the version to the submission, so both ids have to exist by now.
  json::Value item = {{"data",
                       {{"type", "reviewSubmissionItems"},
                        {"relationships",
                         {{"reviewSubmission", link("reviewSubmissions", *submission_id)},
                          {"appStoreVersion", link("appStoreVersions", *version_id)}}}}}};
  auto added = co_await ask(keeper, "POST", std::string("/reviewSubmissionItems"),
                            net::HeaderList(), std::move(item));
  // The version may already be an item of a reused submission.
  if (!added && added.error().message.find("409") == std::string::npos)
    co_return std::unexpected(std::move(added.error()));

  // Until this request the submission is just being filled; setting submitted is what hands it to
  // review.
  json::Value submit = {{"data",
                         {{"type", "reviewSubmissions"},
                          {"id", *submission_id},
                          {"attributes", {{"submitted", true}}}}}};
  auto submitted =
      co_await ask(keeper, "PATCH", "/reviewSubmissions/" + url_segment(*submission_id),
                   net::HeaderList(), std::move(submit));
  if (!submitted) co_return std::unexpected(std::move(submitted.error()));
  jobs::push_log_line(log, fmt::format("🎉 Submitted for review (submission {})", *submission_id));
  co_return Result<void>{};
}

// A failure leaves no release record; on success the record is added before the state turns Done.
ui::Task<void> run_review_submission(ReviewJobInput input) {
  auto outcome =
      co_await submit_for_review(input.log, input.project_dir, input.bundle_id, input.version,
                                 input.build_number, input.exempt_encryption);
  if (!outcome) {
    input.state.set(jobs::MessageJobState::failed(std::move(outcome.error().message)));
    co_return;
  }
  bq::add_release_record(input.record, "ios", input.version, input.build_number,
                         "Submitted for review");
  input.state.set(jobs::MessageJobState::done(
      fmt::format("{} ({}) submitted for review", input.version, input.build_number)));
}

}  // namespace bq::stores
