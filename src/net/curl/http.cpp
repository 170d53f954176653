/*
 * Sends one blocking HTTP request through libcurl and turns the answer's body into UTF-8 text.
 * send builds the URL with with_query, sets up a fresh handle and lets curl fill the response
 * through on_header and on_body while curl_easy_perform runs. body_text is a separate step, which
 * picks a charset from a byte order mark or the content-type header and converts with ICU where
 * needed.
 */
#include "net/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace bq::net {
namespace {

// Both are long because curl_easy_setopt is variadic and reads these options as long; an int would
// be passed wrongly.
constexpr long connect_timeout_s = 30;
constexpr long stall_window_s = 300;

// Also removes the line end that curl leaves on header lines: " gzip\r\n" gives "gzip". Blank text
// gives an empty string.
std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// State of one transfer, shared between send and on_body. `over` tells send that the limit ended
// the transfer, and `sized` makes the reservation happen once.
struct BodySink {
  CURL* handle;
  std::string* body;
  std::size_t limit;  // 0: none
  bool over = false;
  bool sized = false;
};

// curl calls this for each piece of the body, and a return value other than the piece's size
// aborts the transfer. With a limit of 10 and 8 bytes held, a piece of 3 is refused whole, while a
// piece of 2 still fits.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (sink->limit != 0 && sink->body->size() + size * count > sink->limit) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  if (!sink->sized) {
    // Room for the announced length at once, so that growing the buffer never
    // holds two large copies.
    sink->sized = true;
    // curl reports -1 for an unknown length. An announced length above the limit reserves nothing.
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && (sink->limit == 0 || static_cast<std::size_t>(length) <= sink->limit))
      sink->body->reserve(static_cast<std::size_t>(length));
  }
  sink->body->append(data, size * count);
  return size * count;
}

// 5242880 gives "5 MiB"; 1500000 is not a whole number of MiB and gives "1500000 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t mib = 1024 * 1024;
  if (bytes % mib == 0) return fmt::format("{} MiB", bytes / mib);
  return fmt::format("{} bytes", bytes);
}

// curl passes one whole header line per call, the status line and the closing blank line included.
// Splitting at the first colon keeps later colons in the value. Names are stored in lower case,
// which HttpResponse::header relies on.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<HeaderList*>(user);
  std::string_view line(data, size * count);
  // A redirect or a 100 Continue starts a new header block: keep only the last.
  if (line.starts_with("HTTP/")) headers->clear();
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    headers->emplace_back(core::ascii_lower(trim(line.substr(0, colon))),
                          trim(line.substr(colon + 1)));
  return size * count;
}

// Percent-encodes one query part: "a b&c" gives "a%20b%26c". curl allocates the result, so
// curl_free must release it.
std::string escape(CURL* curl, const std::string& value) {
  std::unique_ptr<char, decltype(&curl_free)> out(
      curl_easy_escape(curl, value.data(), static_cast<int>(value.size())), &curl_free);
  return out ? std::string(out.get()) : std::string();
}

// call_once makes concurrent first requests wait until curl's global set-up has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Searches a lower-case copy but cuts from the original, as both have the same offsets.
// `text/html; Charset="ISO-8859-1"; x=1` gives ISO-8859-1; without a semicolon the rest of the
// text is taken.
std::string charset_of(const std::string& content_type) {
  auto lowered = core::ascii_lower(content_type);
  auto at = lowered.find("charset=");
  if (at == std::string::npos) return {};
  auto value = content_type.substr(at + 8);
  auto end = value.find(';');
  value = trim(value.substr(0, end));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

std::string convert(std::string_view bytes, const char* charset) {
  // Measured first, so the text is allocated once at its own size.
  UErrorCode status = U_ZERO_ERROR;
  // With no target buffer, ICU returns the needed length and reports an overflow, so that one
  // error is expected here.
  int32_t length = ucnv_convert("UTF-8", charset, nullptr, 0, bytes.data(),
                                static_cast<int32_t>(bytes.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  // ICU functions do nothing when they are entered with a failure status, so the overflow must be
  // cleared first.
  status = U_ZERO_ERROR;
  length = ucnv_convert("UTF-8", charset, out.data(), length, bytes.data(),
                        static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool names_utf8(std::string_view charset) {
  auto lowered = core::ascii_lower(charset);
  return lowered == "utf-8" || lowered == "utf8";
}

}  // namespace

// Compares exactly, so for a response from send the name must be in lower case. The first of
// several equal headers wins.
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

std::string with_query(std::string url, const HeaderList& query) {
  if (query.empty()) return url;
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  // "/a" with k=v becomes "/a?k=v", and "/a?x=1" becomes "/a?x=1&k=v".
  char joiner = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : query) {
    url += joiner;
    url += escape(curl.get(), key);
    url += '=';
    url += escape(curl.get(), value);
    joiner = '&';
  }
  return url;
}

// Fails when the transfer fails or the body is too large. An HTTP error status such as 404 is
// still a success here, and the caller must check it.
Result<HttpResponse> send(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("Cannot start an HTTP request");
  CURL* handle = curl.get();

  std::string url = with_query(request.url, request.query);
  HttpResponse response;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers)
    header_list = curl_slist_append(header_list, fmt::format("{}: {}", name, value).c_str());
  // curl does not take over the list, which has to live until the transfer is done.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_owner(header_list,
                                                                            &curl_slist_free_all);

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed as a browser would, but never down from https to http.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   core::ascii_lower(url).starts_with("https:") ? "https" : "http,https");
  // Keeps curl from using signals for its timeouts, which would affect the whole process when
  // several threads run.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  // Ends a transfer that stays below 1 byte per second for 300 seconds, so a dead connection ends
  // even without a total timeout.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_window_s);
  // A timeout of zero sets no limit on the total time.
  if (request.timeout.count() > 0)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (!request.user_agent.empty())
    curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (header_list) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  BodySink sink{handle, &response.body, request.max_body_bytes};
  // Lets curl refuse an announced size before reading the body; on_body covers answers that
  // announce none.
  if (request.max_body_bytes != 0)
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response.headers);

  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Setting HEAD as a custom method would change just the word sent, and curl would still wait
    // for a body.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    // Needed for an empty POST, PUT or PATCH too, so that a length of 0 is sent. curl keeps the
    // pointer without copying, so the request must stay unchanged during the transfer; the
    // explicit size allows zero bytes in the body.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode code = curl_easy_perform(handle);
  // Tested before the general error, because a stop by on_body reaches here as a plain write
  // error.
  if (sink.over || code == CURLE_FILESIZE_EXCEEDED)
    return fail(fmt::format("The answer is larger than {}", size_text(request.max_body_bytes)));
  if (code != CURLE_OK)
    return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

namespace {

// A byte order mark outranks the header's charset and is cut off. `owned` is null when the body
// must be copied; otherwise it is the string that `bytes` views. After a cut mark the sizes
// differ, so the body is not taken over.
std::string decode_body(std::string_view bytes, std::string_view content_type, std::string* owned) {
  const char* charset = nullptr;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    charset = "UTF-8";
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    charset = "UTF-16BE";
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    charset = "UTF-16LE";
  }
  // Must outlive `charset`, which may point into it.
  std::string named = charset_of(std::string(content_type));
  if (!charset) charset = named.empty() ? "UTF-8" : named.c_str();
  if (names_utf8(charset)) {
    // The body as it came, when it is whole UTF-8 and may be taken over.
    if (owned && bytes.size() == owned->size() && core::is_valid_utf8(bytes))
      return std::move(*owned);
    return core::lossy_utf8(bytes);
  }
  std::string text = convert(bytes, charset);
  if (text.empty() && !bytes.empty())
    text = core::lossy_utf8(bytes);  // an unknown charset name: read it as UTF-8
  return text;
}

}  // namespace

std::string body_text(const HttpResponse& response) {
  return decode_body(response.body, response.header("content-type"), nullptr);
}

// May move the body out of the response, which saves a copy of a large text.
std::string body_text(HttpResponse&& response) {
  return decode_body(response.body, response.header("content-type"), &response.body);
}

}  // namespace bq::net
