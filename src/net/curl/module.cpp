// The module's one entry: the HTTP client of curl/http.cpp.
#include "net/http_module.hpp"

#include <utility>

namespace {

using namespace bq::net;
using bq::Result;

Result<HttpResponse> send_request(const HttpRequest& request) {
  return send(request);
}
std::string text_of(const HttpResponse& response) {
  return body_text(response);
}
std::string take_text_of(HttpResponse&& response) {
  return body_text(std::move(response));
}
std::string url_with(std::string url, const HeaderList& query) {
  return with_query(std::move(url), query);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const bq::net::HttpModule* bq_http_module() {
  // The initialisers are positional, so their order must follow the members of HttpModule: text_of
  // copies from the response and take_text_of may consume it. The table is static, so the returned
  // pointer outlives the call.
  static const HttpModule module{kHttpModuleVersion, send_request, text_of, take_text_of, url_with};
  return &module;
}
