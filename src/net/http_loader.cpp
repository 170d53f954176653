// The program's side of the HTTP module: loads brightquay-http.so (and with it
// libcurl) on the first call and forwards every function to it.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>

#include "net/http.hpp"
#include "net/http_module.hpp"
#include "platform/modules.hpp"

namespace bq::net {

namespace {

constexpr const char* kModuleName = "brightquay-http.so";

std::atomic<const HttpModule*> loaded_module = nullptr;

Result<const HttpModule*> http_module() {
  return platform::load_once(loaded_module, [] {
    return platform::open_module<HttpModule>(platform::module_places(kModuleName), "bq_http_module",
                                             kHttpModuleVersion, "HTTP", kModuleName);
  });
}

}  // namespace

Result<HttpResponse> send(const HttpRequest& request) {
  auto module = http_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->send(request);
}

std::string body_text(const HttpResponse& response) {
  auto module = http_module();
  if (!module) {
    spdlog::error("{}", module.error().message);
    return {};
  }
  return (*module)->body_text(response);
}

std::string body_text(HttpResponse&& response) {
  auto module = http_module();
  if (!module) {
    spdlog::error("{}", module.error().message);
    return {};
  }
  return (*module)->take_body_text(std::move(response));
}

std::string with_query(std::string url, const HeaderList& query) {
  if (query.empty()) return url;
  auto module = http_module();
  if (!module) {
    // Nothing can be sent without the module either; send says why.
    spdlog::error("{}", module.error().message);
    return url;
  }
  return (*module)->with_query(std::move(url), query);
}

std::string HttpResponse::header(std::string_view name) const {
  // No module needed to look through headers that are already here.
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

}  // namespace bq::net
