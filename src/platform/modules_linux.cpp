/*
 * Supplies the places where a module may lie and opens one of them to find its entry symbol.
 * open_module tries the places in order, and each failure adds its reason to one shared text.
 */
#include <dlfcn.h>

#include <system_error>

#include "platform/modules.hpp"

namespace bq::platform {

namespace fs = std::filesystem;

std::vector<fs::path> module_places(std::string_view file_name) {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  // With no places, open_module reports that there was nowhere to look.
  if (ec) return {};
  fs::path dir = program.parent_path();
  return {dir / file_name, dir.parent_path() / "lib" / "brightquay" / file_name};
}

namespace detail {

void add_module_error(std::string& errors, const std::string& error) {
  errors += (errors.empty() ? "" : "; ") + error;
}

void* open_module_symbol(const fs::path& place, const char* symbol, std::string_view kind,
                         std::string& errors) {
  // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first call.
  void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    add_module_error(errors, error ? error : place.string() + ": not loadable");
    return nullptr;
  }
  void* entry = dlsym(handle, symbol);
  if (entry == nullptr)
    add_module_error(errors,
                     fmt::format("{} is not this program's {} module", place.string(), kind));
  return entry;
}

}  // namespace detail

}  // namespace bq::platform
