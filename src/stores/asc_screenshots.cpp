#include "stores/asc_screenshots.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "stores/asc_api.hpp"
#include "stores/store_request.hpp"

// GCC 12 takes the coroutine frames' own allocator for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bq::stores {
namespace {

using json::member;
using json::string_member;

std::optional<std::uint64_t> count_member(const json::Value& value, std::string_view key) {
  const auto* found = member(value, key);
  if (!found || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  auto signed_value = found->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

json::Value relationship(std::string_view type, const std::string& id) {
  return json::Value{{"data", {{"type", type}, {"id", id}}}};
}

struct UploadPart {
  std::string url;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  net::HeaderList headers;
};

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
    if (part.length > std::numeric_limits<std::uint64_t>::max() - part.offset ||
        part.offset + part.length > size)
      return fail(fmt::format("Chunk out of range: offset={} length={} file_size={}", part.offset,
                              part.length, size));
    if (const auto* headers = member(operation, "requestHeaders"); headers && headers->is_array())
      for (const auto& header : *headers) {
        auto name = string_member(&header, "name");
        auto value = string_member(&header, "value");
        if (name && value) part.headers.emplace_back(*name, *value);
      }
    plan.parts.push_back(std::move(part));
  }
  return plan;
}

ui::Task<Result<std::string>> find_or_create_set(const std::string& token,
                                                 const std::string& localization_id,
                                                 std::string_view type) {
  auto list = asc_request(
      "GET", "/appStoreVersionLocalizations/" + url_segment(localization_id) + "/appScreenshotSets",
      token);
  if (!list) co_return std::unexpected(std::move(list.error()));
  list->query = {{"fields[appScreenshotSets]", "screenshotDisplayType"}, {"limit", "40"}};
  auto sets = co_await fetch_json(std::move(*list));
  if (!sets) co_return std::unexpected(std::move(sets.error()));
  if (const auto* data = member(*sets, "data"); data && data->is_array())
    for (const auto& set : *data)
      if (string_member(member(set, "attributes"), "screenshotDisplayType") == type)
        if (auto id = string_member(&set, "id")) co_return *id;

  auto create = asc_request("POST", "/appScreenshotSets", token);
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

ui::Task<void> clear_set(const std::string& token, const std::string& set_id,
                         const jobs::JobLog& log) {
  auto list =
      asc_request("GET", "/appScreenshotSets/" + url_segment(set_id) + "/appScreenshots", token);
  if (!list) {
    jobs::push_log_line(log,
                        "   ⚠️  Could not clear existing screenshots: " + list.error().message);
    co_return;
  }
  list->query = {{"fields[appScreenshots]", "fileName"}, {"limit", "50"}};
  auto shots = co_await fetch_json(std::move(*list));
  if (!shots) {
    jobs::push_log_line(
        log, "   ⚠️  Could not clear existing screenshots: " + shots.error().message);
    co_return;
  }
  const auto* data = member(*shots, "data");
  if (!data || !data->is_array()) co_return;
  for (const auto& shot : *data) {
    auto id = string_member(&shot, "id");
    if (!id) continue;
    auto remove = asc_request("DELETE", "/appScreenshots/" + url_segment(*id), token);
    if (!remove) co_return;
    auto removed = co_await send_store_request(std::move(*remove));
    if (!removed)
      jobs::push_log_line(log, "   ⚠️  Could not delete old screenshot " + *id + ": " +
                                   removed.error().message);
  }
}

ui::Task<Result<void>> upload_one(const std::string& token, const std::string& set_id,
                                  const std::filesystem::path& file) {
  auto read = [file] { return core::read_file(file); };
  auto bytes = co_await ui::run_blocking(std::move(read));
  if (!bytes) co_return fail("Read file: " + bytes.error().message);
  std::string raw_name = file.filename().string();
  std::string upload_name =
      core::is_valid_utf8(raw_name) && !raw_name.empty() ? raw_name : "screenshot.png";
  const std::uint64_t size = bytes->size();

  auto reserve = asc_request("POST", "/appScreenshots", token);
  if (!reserve) co_return std::unexpected(std::move(reserve.error()));
  reserve->json = json::Value{
      {"data",
       {{"type", "appScreenshots"},
        {"attributes", {{"fileName", upload_name}, {"fileSize", size}}},
        {"relationships", {{"appScreenshotSet", relationship("appScreenshotSets", set_id)}}}}}};
  auto reserved = co_await fetch_json(std::move(*reserve));
  if (!reserved) co_return std::unexpected(std::move(reserved.error()));
  auto plan = plan_upload(*reserved, size);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  const std::string screenshot_id = plan->screenshot_id;
  for (auto& part : plan->parts) {
    StoreRequest put{.method = "PUT",
                     .url = part.url,
                     .raw_body = bytes->substr(part.offset, part.length),
                     .headers = std::move(part.headers)};
    auto sent = co_await fetch(std::move(put));
    if (!sent) co_return fail("Upload PUT failed: " + sent.error().message);
    if (!sent->ok()) co_return fail("Upload PUT returned HTTP " + status_with_reason(sent->status));
  }

  auto commit = asc_request("PATCH", "/appScreenshots/" + url_segment(screenshot_id), token);
  if (!commit) co_return std::unexpected(std::move(commit.error()));
  commit->json = json::Value{
      {"data",
       {{"type", "appScreenshots"},
        {"id", screenshot_id},
        {"attributes", {{"sourceFileChecksum", md5_hex(*bytes)}, {"uploaded", true}}}}}};
  auto committed = co_await fetch(std::move(*commit));
  if (!committed) co_return fail("Commit PATCH failed: " + committed.error().message);
  if (!committed->ok()) co_return fail("Commit failed: " + committed->text);
  co_return Result<void>{};
}

}  // namespace

bool is_listing_screenshot(const TextPair& shot, std::string_view label, std::string_view locale) {
  const auto& [shot_label, path] = shot;
  if (shot_label.find(label) == std::string::npos) return false;
  // Bracketed, so "en" does not take the images of "en-US".
  if (shot_label.find("[" + std::string(locale) + "]") == std::string::npos) return false;
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

std::vector<std::filesystem::path> collect_listing_screenshots(const std::vector<TextPair>& shots,
                                                               std::string_view label,
                                                               std::string_view locale) {
  std::vector<std::filesystem::path> files;
  for (const auto& shot : shots)
    if (is_listing_screenshot(shot, label, locale)) files.emplace_back(shot.second);
  return files;
}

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
  if (!files.empty() || !core::is_plain_component(locale)) return files;
  std::vector<std::filesystem::path> listing;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(ios_folder / locale, ec), end; !ec && it != end;
       it.increment(ec))
    listing.push_back(it->path());
  files = collect_png_files(listing, std::string(display.target_key) + "-");
  std::sort(files.begin(), files.end());
  return files;
}

ui::Task<Result<void>> upload_display_type_screenshots(std::string token, std::string locale,
                                                       std::string localization_id,
                                                       AppStoreDisplayType display,
                                                       std::vector<std::filesystem::path> files,
                                                       jobs::JobLog log) {
  std::string label(display.label);
  jobs::push_log_line(log, fmt::format("   📱 {} — {} screenshot(s)", label, files.size()));
  auto set_id = co_await find_or_create_set(token, localization_id, display.type);
  if (!set_id)
    co_return fail(
        fmt::format("[{}] {}: screenshot set error: {}", locale, label, set_id.error().message));
  co_await clear_set(token, *set_id, log);
  for (const auto& file : files) {
    std::string shown = file.has_filename() ? core::lossy_utf8(file.filename().string()) : "";
    jobs::push_log_line(log, "   ⬆  " + shown + "…");
    auto uploaded = co_await upload_one(token, *set_id, file);
    if (!uploaded)
      co_return fail(fmt::format("[{}] {} {}: {}", locale, label, shown, uploaded.error().message));
    jobs::push_log_line(log, "   ✅ " + shown);
  }
  co_return Result<void>{};
}

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace bq::stores
