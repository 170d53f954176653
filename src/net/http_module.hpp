#pragma once
// The HTTP module's interface: libcurl and the libraries it pulls in live in
// a module of their own (brightquay-http.so), loaded by http_loader.cpp when
// the first request is made, so the program starts without them. Built from
// the same sources with the same compiler as the program, so C++ types may
// cross.
#include "net/http.hpp"

namespace bq::net {

// One entry for each function of http.hpp.
struct HttpModule {
  int version;
  Result<HttpResponse> (*send)(const HttpRequest& request);
  std::string (*body_text)(const HttpResponse& response);
  std::string (*take_body_text)(HttpResponse&& response);
  std::string (*with_query)(std::string url, const HeaderList& query);
};

constexpr int kHttpModuleVersion = 2;

}  // namespace bq::net

// The one symbol the module exports.
extern "C" const bq::net::HttpModule* bq_http_module();
