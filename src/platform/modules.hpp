#pragma once
// The program's own modules (brightquay-*.so): libraries that only some runs need
// live in them, loaded on first use and never closed, since the libraries inside
// keep global state (and threads) for the whole run.
#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bq::platform {

// Beside the program, else where an installation (or the build tree) keeps it.
std::vector<std::filesystem::path> module_places(std::string_view file_name);

namespace detail {
// The address of `symbol` in the library at `place`, or null with the reason added
// to `errors`.
void* open_module_symbol(const std::filesystem::path& place, const char* symbol,
                         std::string_view kind, std::string& errors);
void add_module_error(std::string& errors, const std::string& error);
}  // namespace detail

// The entry table of the first of `places` that is this program's module of that
// kind: it exports `symbol`, a function answering a table of the same `version`.
// Else every place's failure, named.
template <class Table>
Result<const Table*> open_module(const std::vector<std::filesystem::path>& places,
                                 const char* symbol, int version, std::string_view kind,
                                 std::string_view file_name) {
  std::string errors;
  for (const auto& place : places) {
    void* entry = detail::open_module_symbol(place, symbol, kind, errors);
    if (entry == nullptr) continue;
    const Table* table = reinterpret_cast<const Table* (*)()>(entry)();
    if (table == nullptr || table->version != version) {
      detail::add_module_error(
          errors, fmt::format("{} is not this program's {} module", place.string(), kind));
      continue;
    }
    return table;
  }
  if (errors.empty()) errors = "no place to look for it";
  return fail(fmt::format("the {} module {} could not be loaded: {}", kind, file_name, errors));
}

// The module in `slot`, opened by `open` the first time it is asked for (by one
// thread at a time); a failure is tried again at the next call.
template <class Table, class Open>
Result<const Table*> load_once(std::atomic<const Table*>& slot, Open&& open) {
  if (const Table* table = slot.load(std::memory_order_acquire)) return table;
  static std::mutex loading;
  std::lock_guard lock(loading);
  if (const Table* table = slot.load(std::memory_order_acquire)) return table;
  Result<const Table*> table = open();
  if (table) slot.store(*table, std::memory_order_release);
  return table;
}

}  // namespace bq::platform
