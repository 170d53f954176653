/*
 * Locates the external tools, puts cargo's bin folder at the front of PATH and formats build
 * results for display. The finders read the environment on each call and cache nothing, so a
 * change of PATH by put_cargo_bin_on_path() shows in later searches such as find_git_bash().
 * Several results are only the place where a tool should be: cargo_bin_dir() and android_sdk_dir()
 * do not check that the folder exists. File system tests use the error_code overloads, so an
 * unreadable path counts as absent instead of throwing.
 */
#include "toolchain/tool_paths.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <chrono>
#include <system_error>
#include <vector>

#include "core/text.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace bq::toolchain {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Treats a variable set to nothing like an unset one, so that android_sdk_dir() moves on to its
// next choice.
std::optional<std::string> non_empty_env(const std::string& name) {
  auto value = platform::get_env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Components of a PATH entry as compared: empty and "." parts dropped.
std::vector<std::string_view> entry_components(std::string_view entry, bool& absolute) {
  // The leading slash is reported apart, because "/usr/bin" and "usr/bin" split into the same
  // parts. The parts are views into entry and must not outlive its text. ".." is kept as an
  // ordinary part, and links are not resolved.
  absolute = entry.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound includes size() so that the last part is handled too; after it, start is size() + 1
  // and the loop ends.
  while (start <= entry.size()) {
    auto end = entry.find('/', start);
    if (end == std::string_view::npos) end = entry.size();
    auto part = entry.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::shared_ptr<spdlog::logger> toolpath_logger() {
  constexpr const char* name = "brightquay::toolpath";
  if (auto existing = spdlog::get(name)) return existing;
  auto base = spdlog::default_logger();
  if (!base) return nullptr;
  // Shares the default logger's sinks, so these lines go to the same outputs under their own name.
  auto logger = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
  logger->set_level(base->level());
  // Registration applies a SPDLOG_LEVEL entry for this name, when there is one.
  spdlog::initialize_logger(logger);
  return logger;
}

// Text that is not wholly a number counts as 0, as does one too large for 64 bits: "12" gives 12,
// "rc1" and "12b" give 0.
std::uint64_t version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

// Splits at each ".", "-" or "_": "34.0.0-rc1" gives 34, 0, 0, 0. A vector that extends another
// compares greater, which puts it above "34.0.0" with 34, 0, 0.
std::vector<std::uint64_t> version_key(std::string_view name) {
  std::vector<std::uint64_t> key;
  std::size_t start = 0;
  for (;;) {
    auto end = name.find_first_of(".-_", start);
    if (end == std::string_view::npos) {
      key.push_back(version_part(name.substr(start)));
      return key;
    }
    key.push_back(version_part(name.substr(start, end - start)));
    start = end + 1;
  }
}

}  // namespace

bool same_path_entry(std::string_view a, std::string_view b) {
  bool a_absolute = false, b_absolute = false;
  auto a_parts = entry_components(a, a_absolute);
  auto b_parts = entry_components(b, b_absolute);
  return a_absolute == b_absolute && a_parts == b_parts;
}

std::optional<fs::path> cargo_bin_dir() {
  if (auto cargo_home = platform::get_env("CARGO_HOME")) return fs::path(*cargo_home) / "bin";
  if (auto home = platform::home_folder()) return *home / ".cargo" / "bin";
  return std::nullopt;
}

void put_cargo_bin_on_path() {
  std::string old_path = platform::get_env("PATH").value_or("");
  std::vector<std::string> entries;
  auto add = [&](std::string entry) {
    if (entry.empty()) return;
    // The first of two equal entries stays, so adding cargo's folder before the old entries moves
    // it to the front and drops its later copy.
    for (const auto& kept : entries)
      if (same_path_entry(kept, entry)) return;
    entries.push_back(std::move(entry));
  };
  if (auto bin = cargo_bin_dir(); bin && is_folder(*bin)) add(bin->string());
  for (auto& entry : platform::split_path_list(old_path)) add(std::move(entry));
  auto new_path = platform::join_path_list(entries);
  // If the entries cannot be joined, PATH stays as it was; an unchanged PATH is neither logged nor
  // set.
  if (!new_path || *new_path == old_path) return;
  if (auto logger = toolpath_logger())
    logger->info("PATH for tools: {}", core::lossy_utf8(*new_path));
  platform::set_env("PATH", *new_path);
}

fs::path find_dx() {
  auto bin = cargo_bin_dir().value_or(fs::path(".cargo") / "bin");
  auto dx = bin / "dx";
  if (is_file(dx)) return dx;
  return "dx";
}

std::optional<fs::path> find_git_bash() {
  if (auto on_path = platform::find_on_path("bash")) return on_path;
  if (is_file("/bin/bash")) return fs::path("/bin/bash");
  return std::nullopt;
}

fs::path android_sdk_dir() {
  if (auto home = non_empty_env("ANDROID_HOME")) return *home;
  if (auto root = non_empty_env("ANDROID_SDK_ROOT")) return *root;
  // With no known home this becomes the relative path "Android/Sdk".
  return platform::home_folder().value_or(fs::path()) / "Android" / "Sdk";
}

std::optional<fs::path> newest_version_dir(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<std::vector<std::uint64_t>> best_key;
  fs::path best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // An entry whose type cannot be read is skipped without ending the search.
    if (!it->is_directory(type_ec) || type_ec) continue;
    auto name = core::lossy_utf8(it->path().filename().string());
    // Only names that start with a digit take part, so "latest" or "android-34" never wins.
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    auto key = version_key(name);
    // On equal keys the entry visited later wins, and directory order is unspecified.
    if (!best_key || key >= *best_key) {
      best_key = std::move(key);
      best = it->path();
    }
  }
  if (!best_key) return std::nullopt;
  return best;
}

std::string artifact_file_name(const fs::path& bundle) {
  return core::lossy_utf8(bundle.filename().string());
}

std::string describe_artifact(const fs::path& bundle, std::uint64_t size,
                              fs::file_time_type modified) {
  using namespace std::chrono;
  auto age = fs::file_time_type::clock::now() - modified;
  std::string when;
  // Must come before the divisions, which then see at least 60 seconds. They round down: 7300 s
  // reads "2 h ago".
  if (age < seconds(60)) {
    when = "just now";  // a time in the future lands here too
  } else {
    auto s = duration_cast<seconds>(age).count();
    if (s < 3600)
      when = fmt::format("{} min ago", s / 60);
    else if (s < 86400)
      when = fmt::format("{} h ago", s / 3600);
    else
      when = fmt::format("{} days ago", s / 86400);
  }
  // The size is divided by 1024 * 1024, so 1572864 bytes show as "1.5 MB".
  return fmt::format("{} · {:.1f} MB · {}", artifact_file_name(bundle),
                     static_cast<double>(size) / 1048576.0, when);
}

}  // namespace bq::toolchain
