/*
 * Swaps the images of one App Store Connect screenshot set for local files.
 * find_display_type_files picks the files, and upload_display_type_screenshots drives everything
 * after that. Each file travels as a PendingShot: reserve fills its bytes and upload plan,
 * send_and_commit consumes both and notes the first delivery state, and look_up_delivery refreshes
 * that state until is_settled holds. The steps must run in that order, because each one reads what
 * the one before left in the shot. API calls go through asc_call for a current token, and errors
 * travel up as Result, though a refused deletion is only logged.
 */
#include "stores/asc_screenshots.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "stores/asc_api.hpp"
#include "stores/asc_token_keeper.hpp"
#include "stores/store_request.hpp"

// GCC 12 takes the coroutine frames' own allocator for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bq::stores {
namespace {

using json::member;
using json::string_member;

// A missing, fractional or negative number gives nullopt, so plan_upload falls back to its
// default. The unsigned case is read first because a value above the int64 range would not survive
// the signed read.
std::optional<std::uint64_t> count_member(const json::Value& value, std::string_view key) {
  const auto* found = member(value, key);
  if (!found || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  auto signed_value = found->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

// Builds the nested form {"data": {"type": …, "id": …}} that the create and reserve bodies use to
// name the parent resource.
json::Value relationship(std::string_view type, const std::string& id) {
  return json::Value{{"data", {{"type", type}, {"id", id}}}};
}

// One byte range of the file with the URL and headers for its own PUT. Once planned, offset +
// length neither overflows nor passes the end of the file.
struct UploadPart {
  std::string url;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  net::HeaderList headers;
};

// What reserve leaves for send_and_commit: the parts to send, in the order the store listed them,
// and the id that the commit and later lookups address.
struct UploadPlan {
  std::string screenshot_id;
  std::vector<UploadPart> parts;
};

// The reservation's id and upload operations; every range is checked before
// the first byte goes out.
Result<UploadPlan> plan_upload(const json::Value& reserved, std::uint64_t size) {
  const auto* data = member(reserved, "data");
  auto screenshot_id = string_member(data, "id");
  if (!screenshot_id) return fail("No screenshot ID in reserve response: " + compact(reserved));
  const auto* attributes = data ? member(*data, "attributes") : nullptr;
  const auto* operations = attributes ? member(*attributes, "uploadOperations") : nullptr;
  // Only a missing or non-array list is refused. An empty array passes and gives a plan without
  // parts, for which send_and_commit goes directly to the commit.
  if (!operations || !operations->is_array())
    return fail("No uploadOperations in reserve response");
  UploadPlan plan{*screenshot_id, {}};
  for (const auto& operation : *operations) {
    auto url = string_member(&operation, "url");
    if (!url) return fail("Upload operation missing url");
    UploadPart part{*url,
                    count_member(operation, "offset").value_or(0),
                    count_member(operation, "length").value_or(size),
                    {}};
    // The first test keeps the sum in the second from wrapping: offset 2^64-1 with length 2 would
    // add up to 1 and look valid. For a 100-byte file, offset 60 and length 40 pass, while offset
    // 40 without a length takes 100 as its length, reaches 140 and is refused.
    if (part.length > std::numeric_limits<std::uint64_t>::max() - part.offset ||
        part.offset + part.length > size)
      return fail(fmt::format("Chunk out of range: offset={} length={} file_size={}", part.offset,
                              part.length, size));
    if (const auto* headers = member(operation, "requestHeaders"); headers && headers->is_array())
      for (const auto& header : *headers) {
        auto name = string_member(&header, "name");
        auto value = string_member(&header, "value");
        // A header lacking its name or value is left out, and the rest of the operation is still
        // used.
        if (name && value) part.headers.emplace_back(*name, *value);
      }
    plan.parts.push_back(std::move(part));
  }
  return plan;
}

// One request with the keeper's token of the moment: a set's uploads can
// outlive a token, so none is reused across requests.
ui::Task<Result<StoreRequest>> asc_call(AscTokenKeeper& keeper, std::string method,
                                        std::string path) {
  auto token = co_await keeper.token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  co_return asc_request(std::move(method), path, *token);
}

// Returns the id of the first listed set with this display type and creates one only when none
// matches. A failed listing ends here as an error, so it is not mistaken for "no set yet".
ui::Task<Result<std::string>> find_or_create_set(AscTokenKeeper& keeper,
                                                 const std::string& localization_id,
                                                 std::string_view type) {
  auto list = co_await asc_call(
      keeper, "GET",
      "/appStoreVersionLocalizations/" + url_segment(localization_id) + "/appScreenshotSets");
  if (!list) co_return std::unexpected(std::move(list.error()));
  list->query = {{"fields[appScreenshotSets]", "screenshotDisplayType"}, {"limit", "40"}};
  auto sets = co_await fetch_json(std::move(*list));
  if (!sets) co_return std::unexpected(std::move(sets.error()));
  if (const auto* data = member(*sets, "data"); data && data->is_array())
    for (const auto& set : *data)
      if (string_member(member(set, "attributes"), "screenshotDisplayType") == type)
        if (auto id = string_member(&set, "id")) co_return *id;

  auto create = co_await asc_call(keeper, "POST", "/appScreenshotSets");
  if (!create) co_return std::unexpected(std::move(create.error()));
  create->json =
      json::Value{{"data",
                   {{"type", "appScreenshotSets"},
                    {"attributes", {{"screenshotDisplayType", type}}},
                    {"relationships",
                     {{"appStoreVersionLocalization",
                       relationship("appStoreVersionLocalizations", localization_id)}}}}}};
  auto created = co_await fetch_json(std::move(*create));
  if (!created) co_return std::unexpected(std::move(created.error()));
  if (auto id = string_member(member(*created, "data"), "id")) co_return *id;
  co_return fail("Failed to create screenshot set: " + compact(*created));
}

// The ids of the screenshots the set holds now (first page: a set holds at
// most ten). A refusal is no empty set: it would leave the old ones in place.
ui::Task<Result<std::vector<std::string>>> list_old_screenshots(AscTokenKeeper& keeper,
                                                                const std::string& set_id) {
  auto list = co_await asc_call(keeper, "GET",
                                "/appScreenshotSets/" + url_segment(set_id) + "/appScreenshots");
  if (!list) co_return std::unexpected(std::move(list.error()));
  list->query = {{"fields[appScreenshots]", "fileName"}, {"limit", "50"}};
  auto shots = co_await send_store_request(std::move(*list));
  if (!shots) co_return std::unexpected(std::move(shots.error()));
  std::vector<std::string> ids;
  if (const auto* data = member(*shots, "data"); data && data->is_array())
    for (const auto& shot : *data)
      if (auto id = string_member(&shot, "id")) ids.push_back(*id);
  co_return ids;
}

// A refused deletion gets a warning line and the loop goes on to the next id. Only failing to
// build a request, for instance because no token could be had, ends it with an error.
ui::Task<Result<void>> delete_screenshots(AscTokenKeeper& keeper,
                                          const std::vector<std::string>& ids,
                                          const jobs::JobLog& log) {
  for (const auto& id : ids) {
    auto remove = co_await asc_call(keeper, "DELETE", "/appScreenshots/" + url_segment(id));
    if (!remove) co_return std::unexpected(std::move(remove.error()));
    auto removed = co_await send_store_request(std::move(*remove));
    if (!removed)
      jobs::push_log_line(
          log, "   ⚠️  Could not delete old screenshot " + id + ": " + removed.error().message);
  }
  co_return Result<void>{};
}

// One file of a set from its reservation on.
struct PendingShot {
  // The caller sets file and shown; the members below have initializers so that this two-value
  // form is enough, and the later steps fill them.
  std::filesystem::path file;
  std::string shown;  // the display name in log lines and messages
  std::string bytes = {};
  UploadPlan plan = {};
  std::string delivery_state = {};
  std::string delivery_errors = {};  // "CODE — description; …" of a FAILED asset
};

// Reads the file and registers it with the set, leaving bytes and plan in the shot. No image data
// is sent yet, so the caller can still stop before it deletes the old screenshots.
ui::Task<Result<void>> reserve(AscTokenKeeper& keeper, const std::string& set_id,
                               PendingShot& shot) {
  // The closure holds its own copy of the path and so does not refer to shot while the read runs.
  auto read = [file = shot.file] { return core::read_file(file); };
  auto bytes = co_await ui::run_blocking(std::move(read));
  if (!bytes) co_return fail("Read file: " + bytes.error().message);
  shot.bytes = std::move(*bytes);
  std::string raw_name = shot.file.filename().string();
  // The name goes into a JSON body, which has to be UTF-8, so a name in another encoding is
  // replaced by a fixed one.
  std::string upload_name =
      core::is_valid_utf8(raw_name) && !raw_name.empty() ? raw_name : "screenshot.png";
  // Taken from the bytes in memory, not from the file system, so the announced fileSize and the
  // range checks in plan_upload match what send_and_commit cuts up, even if the file changes
  // meanwhile.
  const std::uint64_t size = shot.bytes.size();

  auto request = co_await asc_call(keeper, "POST", "/appScreenshots");
  if (!request) co_return std::unexpected(std::move(request.error()));
  request->json = json::Value{
      {"data",
       {{"type", "appScreenshots"},
        {"attributes", {{"fileName", upload_name}, {"fileSize", size}}},
        {"relationships", {{"appScreenshotSet", relationship("appScreenshotSets", set_id)}}}}}};
  auto reserved = co_await fetch_json(std::move(*request));
  if (!reserved) co_return std::unexpected(std::move(reserved.error()));
  auto plan = plan_upload(*reserved, size);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  shot.plan = std::move(*plan);
  co_return Result<void>{};
}

// "state" of the resource's assetDeliveryState, with the codes and descriptions
// of its errors.
void read_delivery_state(const json::Value& answer, PendingShot& shot) {
  const auto* data = member(answer, "data");
  const auto* attributes = data ? member(*data, "attributes") : nullptr;
  const auto* delivery = attributes ? member(*attributes, "assetDeliveryState") : nullptr;
  // An answer without a state gives "", which is_settled counts as still processing, so the shot
  // is looked up again.
  shot.delivery_state = string_member(delivery, "state").value_or("");
  // The same shot is read after its commit and after each lookup; without the reset, errors from
  // an earlier answer would pile up.
  shot.delivery_errors.clear();
  if (const auto* errors = delivery ? member(*delivery, "errors") : nullptr;
      errors && errors->is_array())
    for (const auto& error : *errors) {
      std::string code = string_member(&error, "code").value_or("UNKNOWN_ERROR");
      auto description = string_member(&error, "description");
      if (!shot.delivery_errors.empty()) shot.delivery_errors += "; ";
      // Two errors, A with the description "too small" and B with none, become "A — too small; B".
      shot.delivery_errors += description ? code + " — " + *description : code;
    }
  // The error text is all the caller prints for a FAILED shot, so it must not stay empty.
  if (shot.delivery_state == "FAILED" && shot.delivery_errors.empty())
    shot.delivery_errors = "App Store Connect could not process the image";
}

// Sends the parts one after another, then commits. It works once per shot: the part headers are
// moved out on the way and the bytes are dropped after the commit.
ui::Task<Result<void>> send_and_commit(AscTokenKeeper& keeper, PendingShot& shot) {
  for (auto& part : shot.plan.parts) {
    // The PUT takes its URL and headers from the reservation and does not pass through asc_call,
    // so no token from the keeper is added. substr needs an offset within the bytes, which
    // plan_upload has checked.
    StoreRequest put{.method = "PUT",
                     .url = part.url,
                     .raw_body = shot.bytes.substr(part.offset, part.length),
                     .headers = std::move(part.headers)};
    auto sent = co_await fetch(std::move(put));
    if (!sent) co_return fail("Upload PUT failed: " + sent.error().message);
    if (!sent->ok()) co_return fail("Upload PUT returned HTTP " + status_with_reason(sent->status));
  }

  const std::string& id = shot.plan.screenshot_id;
  auto commit = co_await asc_call(keeper, "PATCH", "/appScreenshots/" + url_segment(id));
  if (!commit) co_return std::unexpected(std::move(commit.error()));
  // The checksum covers the whole file, not the single parts, so it has to be computed while
  // shot.bytes is still filled.
  commit->json = json::Value{
      {"data",
       {{"type", "appScreenshots"},
        {"id", id},
        {"attributes", {{"sourceFileChecksum", md5_hex(shot.bytes)}, {"uploaded", true}}}}}};
  auto committed = co_await fetch(std::move(*commit));
  if (!committed) co_return fail("Commit PATCH failed: " + committed.error().message);
  if (!committed->ok()) co_return fail("Commit failed: " + committed->text);
  shot.bytes = {};
  // An answer that cannot be decoded is no failure, since the commit itself succeeded. The state
  // stays empty and the polling loop asks for it.
  auto answer = decode_json(*committed);
  if (answer) read_delivery_state(*answer, shot);
  co_return Result<void>{};
}

// Asks once for the shot's current state. An error means that the lookup failed; a FAILED image is
// a successful lookup whose verdict lands in the shot.
ui::Task<Result<void>> look_up_delivery(AscTokenKeeper& keeper, PendingShot& shot) {
  auto request =
      co_await asc_call(keeper, "GET", "/appScreenshots/" + url_segment(shot.plan.screenshot_id));
  if (!request) co_return std::unexpected(std::move(request.error()));
  request->query = {{"fields[appScreenshots]", "fileName,assetDeliveryState"}};
  auto answer = co_await send_store_request(std::move(*request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  read_delivery_state(*answer, shot);
  co_return Result<void>{};
}

// Waits between looks at assets App Store Connect is still processing: short
// at first, since most are done within seconds.
constexpr std::chrono::seconds processing_waits[] = {
    std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10),
    std::chrono::seconds(20)};
// Measured against the nominal waits alone, not the time lookups take. The waits add up to 17
// seconds after three rounds and grow by 20 from then on: 597 after 32 waits is still below 600,
// so the loop gives up after the 33rd, at 617.
constexpr auto processing_limit = std::chrono::minutes(10);

// The separator depends on out being non-empty, so "a" and "b" give "a, b", but empty parts at the
// front add no separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : std::string(separator)) + part;
  return out;
}

// Both states are final here: the polling loop does not look up a settled shot again. Any other
// text, including "", counts as processing.
bool is_settled(const PendingShot& shot) {
  return shot.delivery_state == "COMPLETE" || shot.delivery_state == "FAILED";
}

}  // namespace

bool is_listing_screenshot(const TextPair& shot, std::string_view label, std::string_view locale) {
  const auto& [shot_label, path] = shot;
  if (shot_label.find(label) == std::string::npos) return false;
  // Bracketed, so "en" does not take the images of "en-US".
  if (shot_label.find("[" + std::string(locale) + "]") == std::string::npos) return false;
  // With the error_code overload, a path that cannot be checked counts as missing instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

// Keeps the order of shots, which becomes the order in which the files are reserved and uploaded.
std::vector<std::filesystem::path> collect_listing_screenshots(const std::vector<TextPair>& shots,
                                                               std::string_view label,
                                                               std::string_view locale) {
  std::vector<std::filesystem::path> files;
  for (const auto& shot : shots)
    if (is_listing_screenshot(shot, label, locale)) files.emplace_back(shot.second);
  return files;
}

// The match is case-sensitive, so a name ending in ".PNG" is passed over.
bool is_png_file(const std::filesystem::path& entry, std::string_view prefix) {
  std::string name = entry.filename().string();
  return core::is_valid_utf8(name) && name.starts_with(prefix) && name.ends_with(".png");
}

std::vector<std::filesystem::path> collect_png_files(
    const std::vector<std::filesystem::path>& listing, std::string_view prefix) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : listing)
    if (is_png_file(entry, prefix)) files.push_back(entry);
  return files;
}

std::vector<std::filesystem::path> find_display_type_files(const std::vector<TextPair>& shots,
                                                           const std::filesystem::path& ios_folder,
                                                           const AppStoreDisplayType& display,
                                                           const std::string& locale) {
  auto files = collect_listing_screenshots(shots, display.label, locale);
  // One exported match is enough to skip the folder; the two sources are not mixed. The locale
  // check guards the join below, where an absolute path would replace ios_folder altogether.
  if (!files.empty() || !core::is_plain_component(locale)) return files;
  std::vector<std::filesystem::path> listing;
  std::error_code ec;
  // A missing folder sets ec at once and gives an empty list. An error while stepping ends the
  // loop too, and the entries read so far are kept.
  for (std::filesystem::directory_iterator it(ios_folder / locale, ec), end; !ec && it != end;
       it.increment(ec))
    listing.push_back(it->path());
  // The dash closes the stem, so a longer stem that merely begins with target_key does not match.
  files = collect_png_files(listing, std::string(display.target_key) + "-");
  // Directory order is unspecified, so the files are sorted. The comparison is textual and relies
  // on padded numbers: "-02" comes before "-10", but "-2" would come after it.
  std::sort(files.begin(), files.end());
  return files;
}

// The keeper is held by reference across every suspension and must outlive the task; the other
// arguments are copies owned by the coroutine. An empty files list still clears the set: nothing
// is reserved, the old screenshots are deleted and the task succeeds.
ui::Task<Result<void>> upload_display_type_screenshots(AscTokenKeeper& keeper, std::string locale,
                                                       std::string localization_id,
                                                       AppStoreDisplayType display,
                                                       std::vector<std::filesystem::path> files,
                                                       jobs::JobLog log) {
  std::string label(display.label);
  jobs::push_log_line(log, fmt::format("   📱 {} — {} screenshot(s)", label, files.size()));
  auto set_id = co_await find_or_create_set(keeper, localization_id, display.type);
  if (!set_id)
    co_return fail(
        fmt::format("[{}] {}: screenshot set error: {}", locale, label, set_id.error().message));
  auto named_failure = [&](const PendingShot& shot, const std::string& text) {
    return fail(fmt::format("[{}] {} {}: {}", locale, label, shot.shown, text));
  };

  // The old screenshots go only once every new one is reserved, so a file that
  // cannot be read or reserved leaves the set as it was.
  auto old_ids = co_await list_old_screenshots(keeper, *set_id);
  if (!old_ids)
    co_return fail(fmt::format("[{}] {}: Could not clear existing screenshots: {}", locale, label,
                               old_ids.error().message));
  std::vector<PendingShot> shots;
  for (const auto& file : files) {
    PendingShot shot{file, file.has_filename() ? core::lossy_utf8(file.filename().string()) : ""};
    auto reserved = co_await reserve(keeper, *set_id, shot);
    if (!reserved) co_return named_failure(shot, reserved.error().message);
    shots.push_back(std::move(shot));
  }
  // old_ids was read before the first reservation, so it names none of the new shots. A listing
  // made at this point would include them, and they would be deleted as well.
  auto deleted = co_await delete_screenshots(keeper, *old_ids, log);
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));

  for (auto& shot : shots) {
    jobs::push_log_line(log, "   ⬆  " + shot.shown + "…");
    auto uploaded = co_await send_and_commit(keeper, shot);
    if (!uploaded) co_return named_failure(shot, uploaded.error().message);
    // The commit's answer may already hold a verdict. A failure stops the remaining uploads, and a
    // finished shot is logged here because the polling loop skips settled ones.
    if (shot.delivery_state == "FAILED") co_return named_failure(shot, shot.delivery_errors);
    if (shot.delivery_state == "COMPLETE") jobs::push_log_line(log, "   ✅ " + shot.shown);
  }

  // The store checks each image after its commit; only then is it in the set.
  std::chrono::steady_clock::duration waited{};
  // Each round sorts the shots by state before it decides to wait, so a set that is complete after
  // the commits returns without sleeping, and the last lookup still counts when the limit is
  // reached.
  for (std::size_t round = 0;; ++round) {
    std::vector<std::string> failures;
    std::vector<std::string> processing;
    for (const auto& shot : shots) {
      if (shot.delivery_state == "FAILED")
        failures.push_back(
            fmt::format("[{}] {} {}: {}", locale, label, shot.shown, shot.delivery_errors));
      else if (shot.delivery_state != "COMPLETE")
        processing.push_back(shot.shown);
    }
    // Failures win over shots still processing, and all those known in this round are reported
    // together, one per line.
    if (!failures.empty()) co_return fail(joined(failures, "\n"));
    if (processing.empty()) break;
    if (waited >= processing_limit) {
      jobs::push_log_line(log, fmt::format("   ⚠️  Still processing after {} minutes: {}",
                                           processing_limit.count(), joined(processing, ", ")));
      co_return fail(fmt::format(
          "[{}] {}: App Store Connect is still processing {} after {} minutes — check the "
          "screenshots in App Store Connect and upload again if they stay unprocessed.",
          locale, label, joined(processing, ", "), processing_limit.count()));
    }
    if (round == 0)
      jobs::push_log_line(log, fmt::format("   ⏳ Waiting for App Store Connect to process {}…",
                                           joined(processing, ", ")));
    // The index stops at the last entry: rounds 0 to 3 wait 2, 5, 10 and 20 seconds, and later
    // rounds stay at 20.
    auto wait = processing_waits[std::min(round, std::size(processing_waits) - 1)];
    // Only the sleep is scaled. The keeper and waited both get the nominal length, so the token's
    // renewal and the time limit fall in the same round whatever the scale.
    co_await ui::sleep_for(scaled_wait(wait));
    keeper.waited(wait);
    waited += wait;
    for (auto& shot : shots) {
      if (is_settled(shot)) continue;
      auto looked = co_await look_up_delivery(keeper, shot);
      // A single failed lookup ends the whole upload; it is not retried in the next round.
      if (!looked) co_return named_failure(shot, looked.error().message);
      if (shot.delivery_state == "COMPLETE") jobs::push_log_line(log, "   ✅ " + shot.shown);
    }
  }
  co_return Result<void>{};
}

// MD5 gives 16 bytes, hence 32 characters. The width of two keeps leading zeros: byte 10 becomes
// "0a", not "a".
std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace bq::stores
