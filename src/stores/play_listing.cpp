/*
 * Uploads an app's store texts and Android images to its Google Play listing inside a single edit,
 * reporting through the job's log and state. run_listing authenticates and opens the edit, then
 * fill_edit takes the languages one after another and commits only once all have succeeded. The
 * first failure stops the work and travels up as a Result, gaining context on the way, and
 * run_listing then deletes the edit and sets the job's state. Images arrive as pairs of label and
 * path, and the label's text decides both the image type and the language.
 */
#include "stores/play_listing.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "jobs/start_job.hpp"
#include "project/release_record.hpp"
#include "stores/play_auth.hpp"
#include "stores/play_edits.hpp"
#include "stores/play_urls.hpp"
#include "stores/store_request.hpp"

namespace bq::stores {

std::string listing_body(std::string_view full_description, std::string_view play_language,
                         std::string_view short_description, std::string_view title) {
  json::Value body = json::Value::object();
  body["fullDescription"] = std::string(full_description);
  body["language"] = std::string(play_language);
  body["shortDescription"] = std::string(short_description);
  body["title"] = std::string(title);
  return compact(body);
}

bool is_play_listing_image(const TextPair& image) {
  const auto& [label, path] = image;
  if (label.find("Android Phone") == std::string::npos &&
      label.find("Android Feature") == std::string::npos)
    return false;
  // A file that is missing, or whose status cannot be read, counts as no image. This overload
  // reports errors through `ec` instead of throwing.
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

namespace {

// Takes the paths whose label holds both texts, in the order of `images`, which is also the order
// they are uploaded in.
std::vector<std::string> keep_tagged(const std::vector<TextPair>& images, std::string_view text,
                                     std::string_view tag) {
  std::vector<std::string> paths;
  for (const auto& [label, path] : images)
    if (label.find(text) != std::string::npos && label.find(tag) != std::string::npos)
      paths.push_back(path);
  return paths;
}

}  // namespace

std::vector<std::string> keep_phone_screenshots(const std::vector<TextPair>& images,
                                                std::string_view tag) {
  return keep_tagged(images, play_phone_screenshots.label, tag);
}

std::vector<std::string> keep_feature_graphics(const std::vector<TextPair>& images,
                                               std::string_view tag) {
  return keep_tagged(images, play_feature_graphic.label, tag);
}

LanguageImages images_for_language(const std::vector<TextPair>& images, std::string_view language) {
  // The brackets keep similar codes apart: "[pt]" is not found in a label with "[pt-BR]", while a
  // bare "pt" would be.
  auto tag = fmt::format("[{}]", language);
  LanguageImages picked{keep_phone_screenshots(images, tag), keep_feature_graphics(images, tag)};
  // One tagged image of either type is enough to stop here. A language with tagged phone
  // screenshots but no tagged feature graphic does not borrow an untagged one.
  if (!picked.phone.empty() || !picked.feature.empty()) return picked;
  // Images exported before labels named their language serve every language.
  for (const auto& [label, path] : images) {
    // A bracket means the label names a language, and the search above has shown that it is not
    // this one. With one "[de]" image and one untagged image, "fr" gets just the untagged one.
    if (label.find('[') != std::string::npos) continue;
    if (label.find(play_phone_screenshots.label) != std::string::npos)
      picked.phone.push_back(path);
    else if (label.find(play_feature_graphic.label) != std::string::npos)
      picked.feature.push_back(path);
  }
  return picked;
}

// A count equal to the limit passes. Phone screenshots are checked first, so when both types are
// over, the message names those.
Result<void> check_image_limits(std::string_view language, const LanguageImages& images) {
  auto check = [&](const PlayImageType& type, std::size_t count) -> Result<void> {
    if (count <= type.limit) return {};
    return fail(fmt::format("[{}] {} {}: Google Play takes at most {}.", language, count,
                            type.described, type.limit));
  };
  if (auto phone = check(play_phone_screenshots, images.phone.size()); !phone) return phone;
  return check(play_feature_graphic, images.feature.size());
}

bool has_store_text(const std::vector<std::string>& languages,
                    const LanguageMap<StoreText>& store_texts) {
  if (languages.empty() || store_texts.empty()) return false;
  // One language with a description that is more than white space is enough. A short description
  // alone does not count, as upload_language sends no listing without the description.
  for (const auto& language : languages)
    if (auto found = store_texts.find(language);
        found != store_texts.end() && !core::trim(found->second.description).empty())
      return true;
  return false;
}

namespace {

void log_line(const PlayListingInput& input, std::string line) {
  jobs::push_log_line(input.jobs.play_listing_log, std::move(line));
}

void end_failed(const PlayListingInput& input, std::string message) {
  jobs::set_job_failed(input.jobs, jobs::JobKind::PlayListing, std::move(message));
}

std::string file_name_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

Result<std::string> read_image(const std::string& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return fail(fmt::format("Read {}: {}", path, bytes.error().message));
  return bytes;
}

ui::Task<Result<void>> put_listing(PlayAuth& auth, const std::string& edit_id,
                                   const std::string& play_code, std::string body) {
  auto base = play_api_base();
  if (!base) co_return std::unexpected(std::move(base.error()));
  // No bearer is set because send_play_request fills it in after any renewal. `body` has to be
  // JSON text, as listing_body makes it, since it is parsed again here.
  StoreRequest request{.method = "PUT",
                       .url = play_edits_url(*base, auth.package, {edit_id, "listings", play_code}),
                       .json = json::Value::parse(body)};
  auto answer = co_await send_play_request(auth, std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return Result<void>{};
}

// The images Google Play holds of a type go before the new ones come: what
// did not go would stay beside them. A 404 is a listing with nothing to clear.
ui::Task<Result<void>> clear_images(PlayAuth& auth, const std::string& edit_id,
                                    const std::string& play_code, std::string_view type) {
  auto fresh = co_await keep_play_token_fresh(auth);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  auto base = play_api_base();
  if (!base) co_return std::unexpected(std::move(base.error()));
  StoreRequest request{
      .method = "DELETE",
      .url = play_edits_url(*base, auth.package, {edit_id, "listings", play_code, type}),
      .bearer = auth.access_token};
  // Uses fetch rather than send_play_request because the status itself is needed: a 404 has to
  // count as success here.
  auto answer = co_await fetch(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->ok() || answer->status == 404) co_return Result<void>{};
  co_return fail(fmt::format("HTTP {}: {}", status_with_reason(answer->status), answer->text));
}

ui::Task<Result<void>> upload_image(PlayAuth& auth, const std::string& edit_id,
                                    const std::string& play_code, std::string_view type,
                                    std::string path) {
  // Reading runs on the blocking pool with its own copy of the path. It comes before the token
  // check, so the time a slow disk takes does not use up the margin the check has left.
  auto read = [path] { return read_image(path); };
  auto bytes = co_await ui::run_blocking(std::move(read));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto fresh = co_await keep_play_token_fresh(auth);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  auto base = play_upload_base();
  if (!base) co_return std::unexpected(std::move(base.error()));
  // The file's bytes are the whole body, and language and image type are told by the URL alone.
  // The content type is fixed, so `path` has to name a PNG.
  StoreRequest request{
      .method = "POST",
      .url = play_edits_url(*base, auth.package, {edit_id, "listings", play_code, type}),
      .query = {{"uploadType", "media"}},
      .bearer = auth.access_token,
      .raw_body = std::move(*bytes),
      .headers = {{"Content-Type", "image/png"}}};
  auto answer = co_await fetch(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!answer->ok())
    co_return fail(fmt::format("HTTP {}: {}", status_with_reason(answer->status), answer->text));
  co_return Result<void>{};
}

// One language: its listing texts, then each image type that has images.
ui::Task<Result<void>> upload_language(const PlayListingInput& input, PlayAuth& auth,
                                       const std::string& edit_id, const std::string& language,
                                       const std::vector<TextPair>& images) {
  // Two codes are in use from here on: `language` is the project's own and finds the texts and
  // image labels, while `play_code` goes into the URLs and the listing body.
  auto play_code = play_language_code(language);
  log_line(input, fmt::format("─── Locale: {} (Play: {}) ───", language, play_code));
  StoreText texts;
  // A language without an entry keeps empty texts, which skips the listing but still lets its
  // images through.
  if (auto found = input.store_texts.find(language); found != input.store_texts.end())
    texts = found->second;
  auto description = core::trim(texts.description);
  auto short_description = core::trim(texts.short_description);
  // Trimmed first, so a text of nothing but spaces counts as missing. With just one of the two the
  // log says why the listing is skipped; with neither it is skipped without a word.
  if (!description.empty() && !short_description.empty()) {
    log_line(input, fmt::format("📝 [{}] Updating store listing…", play_code));
    auto body = listing_body(description, play_code, short_description, input.app_name);
    auto put = co_await put_listing(auth, edit_id, play_code, std::move(body));
    if (!put) co_return fail(fmt::format("[{}] Listing: {}", play_code, put.error().message));
  } else if (!description.empty() || !short_description.empty()) {
    log_line(input,
             fmt::format("   ⚠️  [{}] Listing skipped — Play needs both a description and a "
                         "short description",
                         play_code));
  }

  auto picked = images_for_language(images, language);
  // Has to come before the loop below, so that too many images are refused before any old ones are
  // cleared.
  if (auto limits = check_image_limits(language, picked); !limits)
    co_return std::unexpected(std::move(limits.error()));
  for (const auto* type : {&play_phone_screenshots, &play_feature_graphic}) {
    const auto& paths = type == &play_phone_screenshots ? picked.phone : picked.feature;
    // A type without new images is passed over before the clearing, so what Google Play already
    // holds of it stays.
    if (paths.empty()) continue;
    // Cleared once per type, ahead of its first upload; inside the loop over paths it would remove
    // the images just sent. The removal is part of the edit, so it is dropped with the edit if a
    // later step fails.
    auto cleared = co_await clear_images(auth, edit_id, play_code, type->name);
    if (!cleared)
      co_return fail(fmt::format("[{}] Could not clear the old {}: {}", language, type->described,
                                 cleared.error().message));
    for (const auto& path : paths) {
      auto name = file_name_of(path);
      log_line(input, fmt::format("⬆  [{}] Uploading {} ({})…", language, name, type->name));
      auto uploaded = co_await upload_image(auth, edit_id, play_code, type->name, path);
      if (!uploaded)
        co_return fail(
            fmt::format("[{}] Upload failed for {}: {}", language, name, uploaded.error().message));
      log_line(input, fmt::format("   ✅ {}", name));
    }
  }
  co_return Result<void>{};
}

// Everything done inside the open edit, the commit last: a failure's text, or an empty text when
// the job's state is set already.
ui::Task<Result<void>> fill_edit(const PlayListingInput& input, PlayAuth& auth,
                                 const std::string& edit_id) {
  auto languages = input.record.state.peek().locales;
  // A project without a list of languages is uploaded in its single one.
  if (languages.empty()) languages = {input.record.state.peek().locale};
  std::vector<TextPair> images;
  for (const auto& image : input.output_paths)
    if (is_play_listing_image(image)) images.push_back(image);

  // Either of the two is reason enough to go on: images without texts, or texts without images.
  if (!has_store_text(languages, input.store_texts) && images.empty()) {
    end_failed(input,
               "Nothing to upload: no Android screenshots and no store text. Generate screenshots "
               "or fill in the Store text step.");
    // A failure rather than a plain return, so that run_listing deletes the edit, which is already
    // open by now.
    co_return fail("");
  }
  log_line(input, fmt::format("🖼  Found {} Android screenshot(s) to upload across {} locale(s)",
                              images.size(), languages.size()));
  for (const auto& language : languages) {
    auto uploaded = co_await upload_language(input, auth, edit_id, language, images);
    // What earlier languages have uploaded sits in the same uncommitted edit and goes when
    // run_listing deletes it.
    if (!uploaded) co_return uploaded;
  }
  log_line(input, "💾 Committing edit…");
  auto committed = co_await commit_play_edit(auth, edit_id);
  if (!committed) co_return fail("Failed to commit edit: " + committed.error().message);
  co_return Result<void>{};
}

ui::Task<void> run_listing(const PlayListingInput& input) {
  log_line(input, "🔑 Authenticating with Google…");
  auto auth = co_await authenticate_play(input.project_folder, input.android_bundle_id);
  if (!auth) {
    end_failed(input, auth.error().message);
    co_return;
  }
  log_line(input, fmt::format("📦 Package: {}", auth->package));
  log_line(input, "✅ Authenticated");
  log_line(input, "📝 Creating edit…");
  auto edit_id = co_await insert_play_edit(*auth);
  if (!edit_id) {
    end_failed(input, "Failed to create edit: " + edit_id.error().message);
    co_return;
  }
  // From here a dropped task no longer leaves the edit behind. The guard refers to `auth`, which
  // was declared earlier and so is destroyed after it.
  OpenEdit edit(*auth, *edit_id);
  log_line(input, fmt::format("   Edit ID: {}", edit.id()));

  auto finished = co_await fill_edit(input, *auth, edit.id());
  // An edit that did not commit is of no use to anyone, a failed commit's included.
  if (!finished) co_await delete_play_edit(*auth, edit.id());
  // Comes after the awaited delete, not before it, so the guard still covers a task dropped in the
  // middle of that delete. After a commit there is nothing left to delete.
  edit.settle();
  if (!finished) {
    // An empty text means that fill_edit has set the state; setting it again would replace its
    // message with a blank one.
    if (!finished.error().message.empty()) end_failed(input, finished.error().message);
    co_return;
  }
  log_line(input, "🎉 Google Play listing uploaded (store text + screenshots)");
  // Reached only after a successful commit, so the record holds no uploads that were given up.
  bq::add_release_record(input.record, "android", input.version, 0, "Listing uploaded");
  jobs::set_job_state(input.jobs, jobs::JobKind::PlayListing, jobs::ListingJobState::done());
}

}  // namespace

// The input is taken by value so that this coroutine's frame owns it. The tasks below hold it by
// reference across their suspensions and rely on this frame outliving them.
ui::Task<void> upload_play_listing(PlayListingInput input) {
  co_await run_listing(input);
}

}  // namespace bq::stores
