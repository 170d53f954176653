#pragma once
// A small blocking HTTP client on libcurl. Call it from the blocking pool.
// Every request has a 30 s connect time-out and fails when no byte moves for
// 5 minutes, so a dead connection never holds a caller for ever; the proxy
// comes from the environment as libcurl reads it.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace bq::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The most a JSON answer may hold: far above any store or service document, and
// small enough that a broken or hostile server cannot exhaust memory.
inline constexpr std::size_t json_answer_limit = 16u * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url = {};
  HeaderList headers = {};
  // Appended to the URL, each value percent-encoded ("?" or "&" as needed).
  HeaderList query = {};
  std::string body = {};
  std::string user_agent = {};
  // Limit for the whole request, body included; zero means none.
  std::chrono::milliseconds timeout{0};
  // A larger answer body ends the request with an error ("The answer is larger
  // than 16 MiB"); zero means no limit. Downloads of files set their own.
  std::size_t max_body_bytes = json_answer_limit;
};

struct HttpResponse {
  long status = 0;
  HeaderList headers;  // names in lower case, in the order received
  std::string body;

  // The first header of that name (lower case), or empty.
  std::string header(std::string_view name) const;
  bool ok() const { return status >= 200 && status <= 299; }
};

// Transport failures (no connection, TLS, time-out) are errors; any HTTP
// status is a response.
[[nodiscard]] Result<HttpResponse> send(const HttpRequest& request);

// The body as UTF-8 text: a byte-order mark decides, else the charset that
// Content-Type names, else UTF-8; bytes that cannot be decoded become U+FFFD.
// A UTF-8 body is checked in place, so the text costs at most one more copy of
// the body (none when the response is handed over).
std::string body_text(const HttpResponse& response);
std::string body_text(HttpResponse&& response);

// The URL with the query pairs appended, each value percent-encoded.
std::string with_query(std::string url, const HeaderList& query);

}  // namespace bq::net
