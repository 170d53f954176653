/*
 * Sends store requests and turns their answers into JSON values or one-line error texts. exchange
 * does the blocking HTTP work, and fetch moves it to the blocking pool. Two paths build on fetch:
 * fetch_json decodes the body whatever the status, while send_store_request judges by the status
 * and passes a refusal to store_error_text. The remaining functions supply base addresses and the
 * scaling of waits.
 */
#include "stores/store_request.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/links.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "net/http_status.hpp"

// GCC 12 takes the coroutine frames' own allocator for a mismatched one here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bq::stores {
namespace {

constexpr std::string_view asc_default_url = "https://api.appstoreconnect.apple.com";

using json::member;

std::string string_or(const json::Value* value, std::string_view fallback) {
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

}  // namespace

// An HTTP error status is still a value here; only a failed exchange is an error. The callers
// decide what a status means.
Result<StoreAnswer> exchange(const StoreRequest& request) {
  net::HttpRequest http{.method = request.method,
                        .url = request.url,
                        .query = request.query,
                        .timeout = request.timeout};
  if (!request.bearer.empty())
    http.headers.emplace_back("Authorization", "Bearer " + request.bearer);
  for (const auto& header : request.headers) http.headers.push_back(header);
  // A JSON document wins over raw_body and brings its own Content-Type; raw uploads rely on the
  // type given in the request's headers.
  if (request.json) {
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = compact(*request.json);
  } else {
    http.body = request.raw_body;
  }
  auto response = net::send(http);
  if (!response) return std::unexpected(std::move(response.error()));
  // Braced initialisers are evaluated from left to right, so the status is read before the
  // response is moved from.
  return StoreAnswer{response->status, net::body_text(std::move(*response))};
}

// The request is owned by the coroutine and then by the lambda, so the caller's copy may be gone
// while the send is running.
ui::Task<Result<StoreAnswer>> fetch(StoreRequest request) {
  auto send = [request = std::move(request)] { return exchange(request); };
  co_return co_await ui::run_blocking(std::move(send));
}

Result<json::Value> decode_json(const StoreAnswer& answer) {
  auto value = json::parse(answer.text, {.duplicate_keys = json::DuplicateKeys::keep});
  if (!value) return fail("error decoding response body: " + value.error().message);
  return value;
}

ui::Task<Result<json::Value>> fetch_json(StoreRequest request) {
  auto answer = co_await fetch(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return decode_json(*answer);
}

json::Value answer_value(std::string_view text) {
  if (core::trim(text).empty()) return nullptr;
  auto value = json::parse(text, {.duplicate_keys = json::DuplicateKeys::keep});
  if (value) return std::move(*value);
  // Keeping unparsable text as a string lets store_error_text still show, for instance, an HTML
  // error page.
  return json::Value(std::string(text));
}

ui::Task<Result<json::Value>> send_store_request(StoreRequest request) {
  auto answer = co_await fetch(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  json::Value value = answer_value(answer->text);
  if (answer->ok()) co_return value;
  co_return fail(store_error_text(answer->status, value));
}

// Tries the "errors" list first, then the "error" object, then falls back to the whole value. Only
// the first entry of a list is shown; without a title it reads "Error", and a missing detail
// leaves nothing after the colon. A blank body ends as "null".
std::string store_error_text(long status, const json::Value& value) {
  std::string head = "HTTP " + status_with_reason(status) + " \u00b7 ";
  if (const auto* errors = member(value, "errors");
      errors && errors->is_array() && !errors->empty()) {
    const auto& first = errors->front();
    return head + string_or(member(first, "title"), "Error") + ": " +
           string_or(member(first, "detail"), "");
  }
  if (const auto* error = member(value, "error"); error && error->is_object()) {
    if (const auto* message = member(*error, "message"); message && message->is_string())
      return head + message->get<std::string>();
  }
  return head + compact(value);
}

std::string status_with_reason(long status) {
  auto phrase = net::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

std::string compact(const json::Value& value) {
  auto text = json::write_compact(value);
  if (text) return std::move(*text);
  // Reached when the strict writer fails: this dump replaces invalid UTF-8 instead of throwing, so
  // a message can still be built.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string url_segment(std::string_view value) {
  return core::percent_encode(value);
}

Result<std::string> asc_api_base() {
  auto base = service_base("BRIGHTQUAY_ASC_URL", asc_default_url);
  if (!base) return base;
  return *base + "/v1";
}

double wait_scale() {
  const char* from_env = std::getenv("BRIGHTQUAY_WAIT_SCALE");
  if (!from_env) return 1.0;
  std::string_view text = core::trim(from_env);
  double scale = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
  // The number must fill the whole trimmed text: "0.5" is accepted, while "0.5s", "0", "-1" and
  // "inf" fall back to 1.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(scale) ||
      scale <= 0)
    return 1.0;
  return scale;
}

std::chrono::steady_clock::duration scaled_wait(std::chrono::steady_clock::duration wait) {
  // Multiplies in floating point so that fractions count: 5 seconds at a scale of 0.5 become 2.5
  // seconds. The cast back drops any part below one clock tick.
  auto scaled = std::chrono::duration<double, std::nano>(wait) * wait_scale();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(scaled);
}

}  // namespace bq::stores
