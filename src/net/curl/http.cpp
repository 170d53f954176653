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

constexpr long connect_timeout_s = 30;
constexpr long stall_window_s = 300;

std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

struct BodySink {
  std::string* body;
  std::size_t limit;  // 0: none
  bool over = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (sink->limit != 0 && sink->body->size() + size * count > sink->limit) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, size * count);
  return size * count;
}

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

std::string escape(CURL* curl, const std::string& value) {
  std::unique_ptr<char, decltype(&curl_free)> out(
      curl_easy_escape(curl, value.data(), static_cast<int>(value.size())), &curl_free);
  return out ? std::string(out.get()) : std::string();
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  UErrorCode status = U_ZERO_ERROR;
  UConverter* from = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return {};
  std::u16string wide(bytes.size() * 2 + 4, u'\0');
  status = U_ZERO_ERROR;
  int32_t wide_length =
      ucnv_toUChars(from, reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                    bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(from);
  if (U_FAILURE(status)) return {};
  wide.resize(static_cast<size_t>(wide_length));
  status = U_ZERO_ERROR;
  UConverter* to = ucnv_open("UTF-8", &status);
  if (U_FAILURE(status)) return {};
  std::string out(wide.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  int32_t out_length = ucnv_fromUChars(to, out.data(), static_cast<int32_t>(out.size()),
                                       reinterpret_cast<const UChar*>(wide.data()),
                                       static_cast<int32_t>(wide.size()), &status);
  ucnv_close(to);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(out_length));
  return out;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

std::string with_query(std::string url, const HeaderList& query) {
  if (query.empty()) return url;
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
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
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_owner(header_list,
                                                                            &curl_slist_free_all);

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed as a browser would, but never down from https to http.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   core::ascii_lower(url).starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_window_s);
  if (request.timeout.count() > 0)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (!request.user_agent.empty())
    curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (header_list) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  BodySink sink{&response.body, request.max_body_bytes};
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response.headers);

  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode code = curl_easy_perform(handle);
  if (sink.over)
    return fail(fmt::format("the answer is larger than {} bytes", request.max_body_bytes));
  if (code != CURLE_OK)
    return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string body_text(const HttpResponse& response) {
  std::string_view bytes = response.body;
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
  std::string named = charset_of(response.header("content-type"));
  if (!charset) charset = named.empty() ? "UTF-8" : named.c_str();
  std::string text = convert(bytes, charset);
  if (text.empty() && !bytes.empty() && std::string_view(charset) != "UTF-8")
    text = convert(bytes, "UTF-8");  // an unknown charset name: read it as UTF-8
  return text;
}

}  // namespace bq::net
