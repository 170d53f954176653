/*
 * Finds the JDKs on the machine by gathering candidate folders from a set of roots, running java
 * -version in each, and merging folders that turn out to be the same install. A candidate passes
 * from the roots through the probe and the version parser into a sorted list. That list is cached
 * for the process under a reader-writer lock until it is forgotten. Filesystem calls here take an
 * error code, so an unreadable folder or broken link drops a candidate instead of throwing.
 */
#include "doctor/java_discovery.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "core/text.hpp"
#include "doctor/report_command.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"

namespace bq::doctor {

namespace {

// Guards scan_cache. An unset cache means no scan has been stored; an empty list in it is a
// finished scan that found nothing and is not repeated.
std::shared_mutex scan_lock;
std::optional<std::vector<JavaInstall>> scan_cache;

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Looks at the entry itself, while is_file follows links, so a linked bin/java still counts as a
// file.
bool is_link(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(path, ec);
}

// A variable that is set but holds no folder gives an empty list, not the fallback, which lets a
// caller switch those places off.
std::vector<std::filesystem::path> folders_from_env(const char* name,
                                                    std::vector<std::filesystem::path> fallback) {
  auto value = platform::get_env(name);
  if (!value) return fallback;
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : platform::split_path_list(*value))
    if (!entry.empty()) folders.emplace_back(entry);
  return folders;
}

// Same folder reached twice: equal as paths, or (Debian's alternatives and
// SDKMAN's "current" are links) the same folder on disk.
bool same_install(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (same_java_home(a, b)) return true;
  std::error_code ec;
  bool same = std::filesystem::equivalent(a, b, ec);
  // When the disk cannot be asked, the two count as different installs, so neither is lost.
  return !ec && same;
}

// Makes a home absolute without resolving links; a folder that cannot be made absolute is kept as
// given.
std::filesystem::path made_absolute(const std::filesystem::path& folder) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(folder, ec);
  if (ec) return folder;
  auto normal = absolute.lexically_normal();
  // "/usr/lib/jvm/x/" normalises to "/usr/lib/jvm/x/"; the home has no trailing "/".
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

std::vector<std::string> path_parts(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    auto text = part.string();
    // Iterating a path with a trailing "/" yields an empty last part, which would otherwise make
    // "/opt/jdk/" differ from "/opt/jdk".
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

// Without a home folder, the roots below it are left out rather than turned into relative paths.
JavaScanRoots default_java_scan_roots() {
  JavaScanRoots roots;
  roots.java_home = platform::get_env("JAVA_HOME");
  roots.home = platform::home_folder().value_or(std::filesystem::path());
  if (!roots.home.empty()) roots.studio_homes.push_back(roots.home / "android-studio");
  for (auto& folder : folders_from_env("BRIGHTQUAY_STUDIO_DIRS",
                                       {"/opt/android-studio", "/snap/android-studio/current"}))
    roots.studio_homes.push_back(std::move(folder));
  roots.system_dirs = folders_from_env("BRIGHTQUAY_JAVA_DIRS", {"/usr/lib/jvm", "/opt"});
  if (!roots.home.empty()) roots.system_dirs.push_back(roots.home / ".jdks");
  return roots;
}

// Takes the quoted text of the first line holding a version and splits it at "+", "-", "." and
// "_". For "17.0.9" the first piece gives major 17; "21-ea" gives 21.
std::optional<std::pair<std::string, std::uint32_t>> parse_java_version(std::string_view text) {
  for (auto line : core::split_lines(text)) {
    if (line.find("version \"") == std::string_view::npos) continue;
    auto quote = line.find('"');
    auto rest = line.substr(quote + 1);
    auto version = rest.substr(0, rest.find('"'));
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
      auto cut = version.find_first_of("+-._", start);
      pieces.push_back(version.substr(start, cut == std::string_view::npos ? cut : cut - start));
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
    auto major = core::parse_u32(pieces[0], core::PlusSign::refused);
    if (!major) return std::nullopt;
    // The old numbering puts the major second: "1.8.0_392" splits into 1, 8, 0 and 392, so the
    // major is 8.
    if (*major == 1) {
      if (pieces.size() < 2) return std::nullopt;
      major = core::parse_u32(pieces[1], core::PlusSign::refused);
      if (!major) return std::nullopt;
    }
    return std::pair{std::string(version), *major};
  }
  return std::nullopt;
}

// Starts a process for each folder that passes the file checks, so it blocks. The cheap checks
// come first to avoid launching anything for folders that are no JDK.
std::optional<JavaInstall> probe_java_home(const std::filesystem::path& folder,
                                           std::string_view source) {
  auto java = folder / "bin" / "java";
  if (!is_file(java) || !is_file(folder / "bin" / "keytool")) return std::nullopt;
  platform::Command command;
  command.program = java.string();
  command.args = {"-version"};
  auto printed = run_report_any_exit(std::move(command));
  if (!printed) return std::nullopt;
  auto version = parse_java_version(*printed);
  if (!version) return std::nullopt;
  return JavaInstall{made_absolute(folder), std::move(version->first), std::string(source),
                     version->second};
}

std::vector<std::filesystem::path> child_paths(const std::filesystem::path& folder,
                                               std::string_view sub) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return paths;
  // An error part way ends the listing and keeps the entries read so far.
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    auto path = it->path();
    paths.push_back(sub.empty() ? path : path / sub);
  }
  return paths;
}

// Compares text only and never touches the disk, so links and ".." parts count as written;
// same_install adds the check on disk.
bool same_java_home(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_parts(a) == path_parts(b);
}

// The order in which candidates are gathered matters: the first one to reach an install gives it
// its label. A JDK below /usr/lib/jvm that JAVA_HOME also names is therefore listed once, as
// JAVA_HOME.
std::vector<JavaInstall> discover_java_installs(const JavaScanRoots& roots) {
  std::vector<std::pair<std::filesystem::path, std::string_view>> candidates;
  if (roots.java_home && core::is_valid_utf8(*roots.java_home) && !roots.java_home->empty())
    candidates.emplace_back(*roots.java_home, java_home_label);
  if (!roots.home.empty()) {
    for (auto& path : child_paths(roots.home / ".sdkman/candidates/java"))
      candidates.emplace_back(std::move(path), sdkman_label);
    for (auto& path : child_paths(roots.home / ".asdf/installs/java"))
      candidates.emplace_back(std::move(path), asdf_label);
  }
  for (const auto& studio : roots.studio_homes)
    candidates.emplace_back(studio / "jbr", android_studio_label);
  for (const auto& folder : roots.system_dirs)
    for (auto& path : child_paths(folder))
      candidates.emplace_back(std::move(path), installed_label);

  std::vector<JavaInstall> kept;
  for (const auto& [folder, label] : candidates) {
    auto install = probe_java_home(folder, label);
    if (!install) continue;
    auto seen = std::ranges::find_if(
        kept, [&](const JavaInstall& other) { return same_install(other.home, install->home); });
    if (seen == kept.end()) {
      // When the sources differ, the earlier entry stays untouched, even if its home is a link, so
      // a JAVA_HOME keeps the path it was set to.
      kept.push_back(std::move(*install));
    } else if (seen->source == install->source && is_link(seen->home) && !is_link(install->home)) {
      // Within one place the real folder names the install better than an alias of it.
      seen->home = install->home;
    }
  }
  // Callers rely on the front being the highest major. Labels compare by byte, so "SDKMAN" sorts
  // before "asdf", and equal entries keep the order in which they were found.
  std::ranges::stable_sort(kept, [](const JavaInstall& a, const JavaInstall& b) {
    if (a.major != b.major) return a.major > b.major;
    return a.source < b.source;
  });
  return kept;
}

std::vector<JavaInstall> scan_java_installs() {
  {
    // The shared lock ends with this block. Holding it while taking the exclusive lock below would
    // deadlock, and the slow scan runs with no lock held, so two threads that both find no cache
    // each scan.
    std::shared_lock lock(scan_lock);
    if (scan_cache) return *scan_cache;
  }
  auto found = discover_java_installs(default_java_scan_roots());
  std::unique_lock lock(scan_lock);
  scan_cache = found;
  return found;
}

void forget_java_scan() {
  std::unique_lock lock(scan_lock);
  scan_cache.reset();
}

// A link to a scanned home is not matched here, because only the path text is compared; callers
// can probe the folder themselves.
std::optional<JavaInstall> find_java_by_home(const std::vector<JavaInstall>& installs,
                                             const std::filesystem::path& home) {
  for (const auto& install : installs)
    if (same_java_home(install.home, home)) return install;
  return std::nullopt;
}

}  // namespace bq::doctor
