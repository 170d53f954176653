/*
 * Opens, commits and deletes Google Play edits over HTTP, and turns the answers into results or
 * texts for the user. A job inserts an edit, hands its id to an OpenEdit, works in it, then
 * commits or deletes it and calls settle(). Without that call, the guard's destructor or its quit
 * hook sends the delete. The coroutines renew the shared PlayAuth when its token is about to run
 * out, while the guard's clean-ups use the token as it stands.
 */
#include "stores/play_edits.hpp"

#include <fmt/format.h>

#include <spdlog/spdlog.h>

#include <utility>

#include "stores/play_urls.hpp"
#include "stores/store_request.hpp"

namespace bq::stores {
namespace {

using json::member;

// Within the 5 s the exit waits for its clean-ups.
constexpr std::chrono::milliseconds quit_delete_timeout{4500};

}  // namespace

Result<std::string> read_insert_answer(long status, const json::Value& answer) {
  // Success needs more than the status: without a string id there would be nothing to commit or
  // delete later.
  if (status >= 200 && status <= 299) {
    const auto* id = member(answer, "id");
    if (id && id->is_string()) return id->get<std::string>();
    return fail("No edit id in response: " + compact(answer));
  }
  const auto* error = member(answer, "error");
  if (const auto* details = error ? member(*error, "details") : nullptr;
      details && details->is_array()) {
    // The first detail with an activation link decides the text, ahead of the 404 advice and the
    // plain message below. Details without a link are passed over.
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
  // Both the status and the wording have to match, since a 404 about something else must not tell
  // the user to create the app.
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
  // The request takes a copy of the token, so the renewal has to come before it is built.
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

ui::Task<CommitOutcome> commit_play_edit_outcome(PlayAuth& auth, std::string edit_id) {
  auto fresh = co_await keep_play_token_fresh(auth);
  if (!fresh) co_return CommitOutcome{std::unexpected(std::move(fresh.error()))};
  auto base = play_api_base();
  if (!base) co_return CommitOutcome{std::unexpected(std::move(base.error()))};
  // The declared commit takes no request body.
  StoreRequest request{.method = "POST",
                       .url = play_edits_url(*base, auth.package, {edit_id}, ":commit"),
                       .bearer = auth.access_token};
  auto answer = co_await fetch(std::move(request));
  // From here on the commit may have reached Google Play, hence answer_lost. The failures above
  // leave it false because nothing was sent yet.
  if (!answer) co_return CommitOutcome{std::unexpected(std::move(answer.error())), true};
  if (answer->ok()) co_return CommitOutcome{Result<void>{}};
  co_return CommitOutcome{
      fail(fmt::format("HTTP {}: {}", status_with_reason(answer->status), answer->text))};
}

ui::Task<Result<void>> commit_play_edit(PlayAuth& auth, std::string edit_id) {
  auto outcome = co_await commit_play_edit_outcome(auth, std::move(edit_id));
  // Drops answer_lost; a caller that must tell a refusal from a lost answer needs
  // commit_play_edit_outcome.
  co_return std::move(outcome.result);
}

namespace {

StoreRequest delete_request(const std::string& base, const PlayAuth& auth,
                            const std::string& edit_id) {
  return StoreRequest{.method = "DELETE",
                      .url = play_edits_url(base, auth.package, {edit_id}),
                      .bearer = auth.access_token};
}

}  // namespace

ui::Task<void> delete_play_edit(PlayAuth& auth, std::string edit_id) {
  auto base = play_api_base();
  if (!base) co_return;
  // Without a new token the one held may still do.
  auto fresh = co_await keep_play_token_fresh(auth);
  (void)fresh;
  auto request = delete_request(*base, auth, edit_id);
  auto answer = co_await fetch(std::move(request));
  if (!answer || answer->status != 401) co_return;
  // Calls authenticate_play directly: keep_play_token_fresh goes by the clock and would keep a
  // refused token that still has time left.
  auto renewed = co_await authenticate_play(auth.project_folder, auth.app_step_package);
  if (!renewed) co_return;
  auth.access_token = std::move(renewed->access_token);
  auth.expires_at = renewed->expires_at;
  // Built anew because the first request was moved away and carried the old token.
  auto retry = delete_request(*base, auth, edit_id);
  auto again = co_await fetch(std::move(retry));
  (void)again;
}

ui::Task<Result<json::Value>> send_play_request(PlayAuth& auth, StoreRequest request) {
  auto fresh = co_await keep_play_token_fresh(auth);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  // Replaces any bearer the caller has set, so callers can leave it out.
  request.bearer = auth.access_token;
  co_return co_await send_store_request(std::move(request));
}

OpenEdit::OpenEdit(const PlayAuth& auth, std::string id) : m_auth(auth), m_id(std::move(id)) {
  // Runs once the user interface has stopped, so the job's token is read then.
  m_on_quit = core::on_quit([auth = &m_auth, id = m_id] {
    auto base = play_api_base();
    if (!base) return;
    spdlog::warn("Quitting with Google Play edit {} of {} open; deleting it", id, auth->package);
    auto request = delete_request(*base, *auth, id);
    request.timeout = quit_delete_timeout;
    auto ignored = exchange(request);
    (void)ignored;
  });
}

OpenEdit::~OpenEdit() {
  if (!m_open) return;
  // Cancelled first, so that a quit does not delete the edit a second time through a hook pointing
  // at a PlayAuth that may be gone by then.
  m_on_quit.cancel();
  auto base = play_api_base();
  if (!base) return;
  spdlog::warn("A Google Play job ended with edit {} of {} still open; deleting it", m_id,
               m_auth.package);
  // Built here, with URL and token copied in, because the PlayAuth may no longer exist when the
  // background work runs. A destructor cannot await a renewal, so the held token has to do.
  auto request = delete_request(*base, m_auth, m_id);
  request.timeout = quit_delete_timeout;
  core::run_before_quit([request = std::move(request)] {
    auto ignored = exchange(request);
    (void)ignored;
  });
}

}  // namespace bq::stores
