// The program's side of the HTTP module: loads brightquay-http.so (and with it
// libcurl) on the first call and forwards every function to it.
#include <dlfcn.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "net/http.hpp"
#include "net/http_module.hpp"

namespace bq::net {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModuleName = "brightquay-http.so";

// Beside the program, else where an installation (or the build tree) keeps it.
std::vector<fs::path> module_places() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = program.parent_path();
  return {dir / kModuleName, dir.parent_path() / "lib" / "brightquay" / kModuleName};
}

Result<const HttpModule*> open_module() {
  std::string errors;
  auto add = [&errors](const std::string& error) {
    errors += (errors.empty() ? "" : "; ") + error;
  };
  for (const fs::path& place : module_places()) {
    std::error_code ec;
    if (!fs::exists(place, ec)) continue;
    // Never closed: libcurl's global state lives for the whole run.
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      add(error ? error : place.string() + ": not loadable");
      continue;
    }
    auto entry = reinterpret_cast<const HttpModule* (*)()>(dlsym(handle, "bq_http_module"));
    const HttpModule* module = entry ? entry() : nullptr;
    if (module == nullptr || module->version != kHttpModuleVersion) {
      add(place.string() + " is not this program's HTTP module");
      continue;
    }
    return module;
  }
  if (errors.empty()) errors = "not found beside the program";
  return fail(fmt::format("the HTTP module {} could not be loaded: {}", kModuleName, errors));
}

std::atomic<const HttpModule*> loaded_module = nullptr;

Result<const HttpModule*> http_module() {
  if (const HttpModule* module = loaded_module.load(std::memory_order_acquire)) return module;
  static std::mutex loading;
  std::lock_guard lock(loading);
  if (const HttpModule* module = loaded_module.load(std::memory_order_acquire)) return module;
  auto module = open_module();
  if (module) loaded_module.store(*module, std::memory_order_release);
  return module;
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
