#include "stores/play_edits.hpp"

#include <fmt/format.h>

#include <spdlog/spdlog.h>

#include <thread>
#include <utility>

#include "stores/play_urls.hpp"
#include "stores/store_request.hpp"

namespace bq::stores {
namespace {

using json::member;

}  // namespace

Result<std::string> read_insert_answer(long status, const json::Value& answer) {
  if (status >= 200 && status <= 299) {
    const auto* id = member(answer, "id");
    if (id && id->is_string()) return id->get<std::string>();
    return fail("No edit id in response: " + compact(answer));
  }
  const auto* error = member(answer, "error");
  if (const auto* details = error ? member(*error, "details") : nullptr;
      details && details->is_array()) {
    for (const auto& detail : *details) {
      const auto* metadata = member(detail, "metadata");
      const auto* url = metadata ? member(*metadata, "activationUrl") : nullptr;
      if (url && url->is_string())
        return fail(
            "Google Play Android Developer API is disabled.\nEnable it here, wait ~1 min, then "
            "retry:\n" +
            url->get<std::string>());
    }
  }
  const auto* message_value = error ? member(*error, "message") : nullptr;
  std::string message = message_value && message_value->is_string()
                            ? message_value->get<std::string>()
                            : std::string("unknown error");
  if (status == 404 && message.find("Package not found") != std::string::npos)
    return fail(fmt::format(
        "{}\n\nThe app must exist in Google Play Console before the API can manage it.\nGo to {} "
        "and create the app, then upload\nat least one APK/AAB manually (even as a draft internal "
        "release).\nAfter that, this upload will work.",
        message, play_console_url));
  return fail(fmt::format("HTTP {}: {}", status_with_reason(status), message));
}

ui::Task<Result<std::string>> insert_play_edit(PlayAuth& auth) {
  auto fresh = co_await keep_play_token_fresh(auth);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  auto base = play_api_base();
  if (!base) co_return std::unexpected(std::move(base.error()));
  StoreRequest request{.method = "POST",
                       .url = play_edits_url(*base, auth.package),
                       .bearer = auth.access_token,
                       .json = json::Value::object()};
  auto answer = co_await fetch(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto value = decode_json(*answer);
  if (!value) co_return std::unexpected(std::move(value.error()));
  co_return read_insert_answer(answer->status, *value);
}

ui::Task<Result<void>> commit_play_edit(PlayAuth& auth, std::string edit_id) {
  auto fresh = co_await keep_play_token_fresh(auth);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  auto base = play_api_base();
  if (!base) co_return std::unexpected(std::move(base.error()));
  // The declared commit takes no request body.
  StoreRequest request{.method = "POST",
                       .url = play_edits_url(*base, auth.package, {edit_id}, ":commit"),
                       .bearer = auth.access_token};
  auto answer = co_await fetch(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->ok()) co_return Result<void>{};
  co_return fail(fmt::format("HTTP {}: {}", status_with_reason(answer->status), answer->text));
}

ui::Task<void> delete_play_edit(PlayAuth& auth, std::string edit_id) {
  auto fresh = co_await keep_play_token_fresh(auth);
  auto base = play_api_base();
  if (!fresh || !base) co_return;
  StoreRequest request{.method = "DELETE",
                       .url = play_edits_url(*base, auth.package, {edit_id}),
                       .bearer = auth.access_token};
  auto ignored = co_await fetch(std::move(request));
  (void)ignored;
}

ui::Task<Result<json::Value>> send_play_request(PlayAuth& auth, StoreRequest request) {
  auto fresh = co_await keep_play_token_fresh(auth);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  request.bearer = auth.access_token;
  co_return co_await send_store_request(std::move(request));
}

OpenEdit::~OpenEdit() {
  if (!m_open) return;
  auto base = play_api_base();
  if (!base) return;
  spdlog::warn("A Google Play job ended with edit {} of {} still open; deleting it", m_id,
               m_auth.package);
  StoreRequest request{.method = "DELETE",
                       .url = play_edits_url(*base, m_auth.package, {m_id}),
                       .bearer = m_auth.access_token};
  std::thread([request = std::move(request)] {
    auto ignored = exchange(request);
    (void)ignored;
  }).detach();
}

}  // namespace bq::stores
