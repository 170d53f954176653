#pragma once
// The sending step that every store request shares, the one-line message of a
// refusal, and the service bases that tests point at loopback servers.
//
// A request is built by the operation that needs it and sent once, on a new
// client, through the blocking pool:
//
//   auto base = BQ_TRY(asc_api_base());   // or co_await-friendly: check it first
//   StoreRequest request{.method = "PATCH",
//                        .url = base + "/appStoreVersionLocalizations/" + url_segment(id),
//                        .bearer = token,
//                        .json = body};
//   auto answer = co_await send_store_request(std::move(request));
//
// No Authorization value ever reaches a log: nothing here logs.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/links.hpp"
#include "net/http.hpp"
#include "ui/task.hpp"

namespace bq::stores {

struct StoreRequest {
  std::string method = "GET";
  std::string url = {};  // absolute
  // Name and value pairs, form-encoded and appended after "?" in this order.
  net::HeaderList query = {};
  // Sent as "Authorization: Bearer {}" when not empty.
  std::string bearer = {};
  // A JSON document, sent compact with Content-Type application/json.
  std::optional<json::Value> json = {};
  // Raw bytes for uploads, sent as they are (ignored when json is set).
  std::string raw_body = {};
  // Further headers, such as those an upload address comes with.
  net::HeaderList headers = {};
  // A limit for the whole exchange, for clean-ups on the way out; zero: none.
  std::chrono::milliseconds timeout{0};
};

// What came back: the status and the whole body as UTF-8 text.
struct StoreAnswer {
  long status = 0;
  std::string text;

  bool ok() const { return status >= 200 && status <= 299; }
};

// Blocking: sends the request and reads the whole answer. A failure is the HTTP
// client's description (no connection, TLS, a stalled transfer).
[[nodiscard]] Result<StoreAnswer> exchange(const StoreRequest& request);

// exchange on the blocking pool.
ui::Task<Result<StoreAnswer>> fetch(StoreRequest request);

// The answer's body as JSON, whatever its status; a body that is not JSON fails
// with "error decoding response body: {}".
[[nodiscard]] Result<json::Value> decode_json(const StoreAnswer& answer);

// fetch, then decode_json: the lookups that judge an answer by its content.
ui::Task<Result<json::Value>> fetch_json(StoreRequest request);

// The value of an answer body: null when blank, the parsed document when it is
// JSON, else the whole text as a JSON string.
json::Value answer_value(std::string_view text);

// Sends the request and judges it by its status: a 2xx gives the answer's value
// (null for a blank body), anything else the store_error_text message.
ui::Task<Result<json::Value>> send_store_request(StoreRequest request);

// "HTTP {status} · {title}: {detail}" for a JSON:API error document, "HTTP {status}
// · {message}" for a Google error object, else "HTTP {status} · {compact JSON}".
std::string store_error_text(long status, const json::Value& value);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_with_reason(long status);

// The value written compactly, as the messages show a store document.
std::string compact(const json::Value& value);

// A value made into one URL path segment: ordinary ids, bundle ids and codes
// come out unchanged, anything else percent-encoded.
std::string url_segment(std::string_view value);

using core::service_base;

// BRIGHTQUAY_ASC_URL (default https://api.appstoreconnect.apple.com) joined with "/v1".
[[nodiscard]] Result<std::string> asc_api_base();

// BRIGHTQUAY_WAIT_SCALE: a positive decimal that multiplies every wait of a
// store poll; 1 when unset or not a positive number.
double wait_scale();
std::chrono::steady_clock::duration scaled_wait(std::chrono::steady_clock::duration wait);

}  // namespace bq::stores
