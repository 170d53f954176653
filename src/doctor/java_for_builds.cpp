/*
 * Decides which installed Java runs an Android build. The Gradle version is read from the wrapper
 * file of a generated project, a table turns it into the highest Java allowed, and the installs
 * are checked and ranked against that limit. A Java asked for by the user comes first, then
 * JAVA_HOME, then the best-ranked install. The user's choice is process-wide state behind its own
 * lock, and the list of installs comes from the cached scan.
 */
#include "doctor/java_for_builds.hpp"

#include <fmt/core.h>

#include <array>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"
#include "project/env_files.hpp"

namespace bq::doctor {

namespace {

// Guards chosen_home, which is either unset (automatic) or a trimmed, non-blank path.
std::shared_mutex chosen_lock;
std::optional<std::string> chosen_home;

// The first Gradle version of a range and the highest Java for it. Rows must stay in ascending
// version order, because the lookup keeps the last row that matches.
struct GradleRow {
  std::uint32_t major, minor, java;
};
// From each Gradle version on, the highest Java it runs on.
constexpr std::array<GradleRow, 10> gradle_rows = {{
    {7, 3, 17},
    {7, 5, 18},
    {7, 6, 19},
    {8, 3, 20},
    {8, 5, 21},
    {8, 8, 22},
    {8, 10, 23},
    {8, 14, 24},
    {9, 1, 25},
    {9, 3, 26},
}};

// The lower bound for both the mismatch check and the automatic pick, so the two agree on what
// fits.
constexpr std::uint32_t oldest_android_java = 17;

std::vector<std::filesystem::path> dx_entries(const std::filesystem::path& project) {
  return child_paths(project / "target" / "dx");
}

// Reads the last segment of the URL: "gradle-8.10.2-bin.zip" loses its prefix, is cut at "-" to
// "8.10.2", and gives 8 and 10. A version without a dot, such as "gradle-9-bin.zip", gives minor
// 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>> version_from_url(std::string_view url) {
  auto slash = url.rfind('/');
  auto segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
  constexpr std::string_view prefix = "gradle-";
  if (!segment.starts_with(prefix)) return std::nullopt;
  auto version = segment.substr(prefix.size());
  version = version.substr(0, version.find('-'));
  auto dot = version.find('.');
  auto major = core::parse_u32(version.substr(0, dot), core::PlusSign::refused);
  if (!major) return std::nullopt;
  if (dot == std::string_view::npos) return std::pair{*major, 0u};
  auto rest = version.substr(dot + 1);
  auto minor = core::parse_u32(rest.substr(0, rest.find('.')), core::PlusSign::refused);
  if (!minor) return std::nullopt;
  return std::pair{*major, *minor};
}

// Any other major shares the lowest rank, so 22 or 18 is picked only when neither 21 nor 17 is
// available within the limit.
std::uint32_t pick_rank(std::uint32_t major) {
  if (major == 21) return 3;
  if (major == 17) return 2;
  return 1;
}

std::string mismatch_note(std::string_view label, const std::string& mismatch,
                          const std::optional<JavaInstall>& pick) {
  if (pick)
    return fmt::format("{} {}; building with Java {} ({}) instead", label, mismatch,
                       pick->version_text, pick->source);
  return fmt::format("{} {}, and no installed Java fits — install one in the Java card", label,
                     mismatch);
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_gradle_wrapper_version(
    const std::filesystem::path& entry) {
  auto text =
      core::read_file(entry / "release/android/app/gradle/wrapper/gradle-wrapper.properties");
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  constexpr std::string_view key = "distributionUrl=";
  for (auto line : core::split_lines(*text)) {
    auto trimmed = core::trim(line);
    if (!trimmed.starts_with(key)) continue;
    // The first distributionUrl line decides: if its version cannot be read, the result is none
    // and later lines are not tried.
    return version_from_url(trimmed.substr(key.size()));
  }
  return std::nullopt;
}

// Entries come in the order the system lists them, so with several versions present the first
// readable one wins. The caller can tell a read version from the assumed one by the known flag.
GradleVersion project_gradle_version(const std::filesystem::path& project) {
  for (const auto& entry : dx_entries(project))
    if (auto version = read_gradle_wrapper_version(entry))
      return GradleVersion{version->first, version->second, true};
  return GradleVersion{};
}

std::optional<std::filesystem::path> gradle_project_dir(const std::filesystem::path& project) {
  for (const auto& entry : dx_entries(project)) {
    auto app = entry / "release/android/app";
    std::error_code ec;
    // The error code form keeps an unreadable folder from throwing; it counts as having no
    // gradlew.
    if (std::filesystem::exists(app / "gradlew", ec)) return app;
  }
  return std::nullopt;
}

std::uint32_t max_java_for_gradle(std::uint32_t major, std::uint32_t minor) {
  // The answer for Gradle older than the first row. It lies below oldest_android_java, so no
  // install fits such a version.
  std::uint32_t java = 16;
  // Each matching row overwrites the one before. Gradle 8.7 passes the rows up to 8.5 and stops at
  // Java 21, since 8.8 is not reached.
  for (const auto& row : gradle_rows)
    if (major > row.major || (major == row.major && minor >= row.minor)) java = row.java;
  return java;
}

std::uint32_t recommended_java_major(std::uint32_t major, std::uint32_t minor) {
  return max_java_for_gradle(major, minor) >= 21 ? 21 : 17;
}

// Both bounds are inclusive: with Gradle 8.5, Java 17 and 21 fit, 11 is too old and 22 is too new.
std::optional<std::string> java_gradle_mismatch(const JavaInstall& java, std::uint32_t major,
                                                std::uint32_t minor) {
  if (java.major < oldest_android_java)
    return fmt::format("Java {} is too old — Android builds need {} or newer", java.major,
                       oldest_android_java);
  auto highest = max_java_for_gradle(major, minor);
  if (java.major > highest)
    return fmt::format("Java {} is too new for Gradle {}.{} (up to Java {})", java.major, major,
                       minor, highest);
  return std::nullopt;
}

// For Gradle 8.10 the limit is 23, so among 25, 23, 21 and 17 the first is skipped and 21 wins by
// rank. For Gradle 7.3 the limit is 17, and only 17 remains.
std::optional<JavaInstall> pick_java_for_gradle(const std::vector<JavaInstall>& installs,
                                                std::uint32_t major, std::uint32_t minor) {
  auto highest = max_java_for_gradle(major, minor);
  const JavaInstall* best = nullptr;
  for (const auto& install : installs) {
    if (install.major < oldest_android_java || install.major > highest) continue;
    if (!best) {
      best = &install;
      continue;
    }
    auto rank = pick_rank(install.major), best_rank = pick_rank(best->major);
    bool studio = install.source == android_studio_label;
    bool best_studio = best->source == android_studio_label;
    // The source is compared before the major, so within the lowest rank Android Studio's 22 beats
    // another install's 23.
    if (rank > best_rank || (rank == best_rank && studio && !best_studio) ||
        (rank == best_rank && studio == best_studio && install.major >= best->major))
      best = &install;
  }
  if (!best) return std::nullopt;
  return *best;
}

void set_chosen_java(const std::string& home) {
  auto trimmed = core::trim(home);
  std::unique_lock lock(chosen_lock);
  if (trimmed.empty())
    chosen_home.reset();
  else
    chosen_home = std::string(trimmed);
}

// Returns a copy, so the lock is not held while callers scan or probe.
std::optional<std::string> chosen_java_home() {
  std::shared_lock lock(chosen_lock);
  return chosen_home;
}

std::optional<JavaInstall> chosen_java() {
  auto home = chosen_java_home();
  if (!home) return std::nullopt;
  // The scan is asked first, which keeps the install's own source label and avoids starting
  // another java process.
  if (auto found = find_java_by_home(scan_java_installs(), *home)) return found;
  return probe_java_home(*home, chosen_label);
}

// Serves callers that have no project at hand. The chosen Java is not checked against any Gradle
// version, and a chosen folder that holds no usable JDK falls through to the automatic pick.
std::optional<JavaInstall> java_for_builds() {
  auto installs = scan_java_installs();
  if (auto home = chosen_java_home()) {
    if (auto found = find_java_by_home(installs, *home)) return found;
    if (auto probed = probe_java_home(*home, chosen_label)) return probed;
  }
  // The same version that GradleVersion assumes by default; change both together.
  if (auto pick = pick_java_for_gradle(installs, 8, 10)) return pick;
  // Reached when no install lies between 17 and 23; the scan is sorted, so the front has the
  // highest major.
  if (!installs.empty()) return installs.front();
  return std::nullopt;
}

// The path is built without checking that the tool exists there.
std::string jdk_tool_path(const std::string& tool) {
  if (auto java = java_for_builds()) return (java->home / "bin" / tool).string();
  return tool;
}

// Works only on its arguments, without disk or shared state. The first asked-for Java that fits
// Gradle is returned at once; one that does not fit leaves a note and the next is tried.
BuildJavaChoice choose_build_java(const std::optional<JavaInstall>& chosen,
                                  const std::optional<JavaInstall>& java_home,
                                  const std::vector<JavaInstall>& installs, std::uint32_t major,
                                  std::uint32_t minor) {
  BuildJavaChoice choice;
  auto pick = pick_java_for_gradle(installs, major, minor);
  const std::pair<const std::optional<JavaInstall>*, std::string_view> asked[] = {
      {&chosen, "The Java picked in Brightquay:"},
      {&java_home, "JAVA_HOME:"},
  };
  for (const auto& [java, label] : asked) {
    if (!*java) continue;
    auto mismatch = java_gradle_mismatch(**java, major, minor);
    if (!mismatch) {
      choice.java = **java;
      return choice;
    }
    choice.notes.push_back(mismatch_note(label, *mismatch, pick));
  }
  // With nothing fitting, the build still gets the newest install, so java stays empty only when
  // the list is empty too.
  if (pick)
    choice.java = std::move(pick);
  else if (!installs.empty())
    choice.java = installs.front();
  return choice;
}

BuildJavaChoice resolve_build_java(const std::filesystem::path& project,
                                   const std::optional<std::string>& java_home) {
  auto gradle = project_gradle_version(project);
  std::optional<JavaInstall> from_env;
  // An empty value counts as unset. This JAVA_HOME may differ from the process's, so it is probed
  // directly instead of being looked up in the scan.
  if (java_home && !java_home->empty()) from_env = probe_java_home(*java_home, java_home_label);
  auto chosen = chosen_java();
  auto installs = scan_java_installs();
  return choose_build_java(chosen, from_env, installs, gradle.major, gradle.minor);
}

std::optional<std::string> project_java_home(const std::filesystem::path& project) {
  auto env = bq::load_project_env(project);
  // An entry in the project's files wins even when it is empty; the process's value is then not
  // consulted, and the callers here treat the empty text as no JAVA_HOME.
  if (auto found = env.find("JAVA_HOME"); found != env.end()) return found->second;
  auto process = platform::get_env("JAVA_HOME");
  if (process && core::is_valid_utf8(*process)) return process;
  return std::nullopt;
}

std::optional<JavaInstall> project_java_home_install(const std::filesystem::path& project) {
  auto home = project_java_home(project);
  if (!home || home->empty()) return std::nullopt;
  return probe_java_home(*home, java_home_label);
}

BuildJavaChoice resolve_project_build_java(const std::filesystem::path& project) {
  return resolve_build_java(project, project_java_home(project));
}

}  // namespace bq::doctor
