#pragma once
// Every usable Java installation on the machine, found once per process and
// kept until "Scan again" forgets it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::doctor {

struct JavaInstall {
  std::filesystem::path home;  // absolute
  std::string version_text;    // as java -version prints it between the quotes
  std::string source;          // one of the labels below
  std::uint32_t major = 0;
  bool operator==(const JavaInstall&) const = default;
};

// Source labels; other code compares them byte for byte.
inline constexpr std::string_view java_home_label = "JAVA_HOME";
inline constexpr std::string_view sdkman_label = "SDKMAN";
inline constexpr std::string_view asdf_label = "asdf";
inline constexpr std::string_view android_studio_label = "Android Studio";
inline constexpr std::string_view installed_label = "Installed";
inline constexpr std::string_view chosen_label = "Chosen";

// Where a scan looks. The defaults come from the environment and the home folder.
struct JavaScanRoots {
  std::optional<std::string> java_home;             // the JAVA_HOME value
  std::filesystem::path home;                       // the user's home folder (may be empty)
  std::vector<std::filesystem::path> studio_homes;  // Android Studio folders (their jbr is probed)
  std::vector<std::filesystem::path> system_dirs;   // folders whose entries are JDKs
};

// JAVA_HOME; ~/android-studio, /opt/android-studio, /snap/android-studio/current;
// /usr/lib/jvm, /opt and ~/.jdks. BRIGHTQUAY_JAVA_DIRS (":" between folders)
// replaces /usr/lib/jvm and /opt, and BRIGHTQUAY_STUDIO_DIRS the two system
// Android Studio folders, for tests.
JavaScanRoots default_java_scan_roots();

// (version_text, major) from java -version's output; none without a version line.
std::optional<std::pair<std::string, std::uint32_t>> parse_java_version(std::string_view text);

// None unless bin/java and bin/keytool are there and java -version answers
// with a version within the report time limit.
std::optional<JavaInstall> probe_java_home(const std::filesystem::path& folder,
                                           std::string_view source);

// Every readable entry of the folder in the system's order, joined with `sub`
// when that is not empty; empty when the folder cannot be read.
std::vector<std::filesystem::path> child_paths(const std::filesystem::path& folder,
                                               std::string_view sub = {});

// Component by component; a trailing "/", repeated "/" and "." parts do not count.
bool same_java_home(const std::filesystem::path& a, const std::filesystem::path& b);

// A fresh scan of the given roots (no cache), sorted by major descending, then
// label in byte order, stable.
std::vector<JavaInstall> discover_java_installs(const JavaScanRoots& roots);

// The cached list, else a scan of the default roots that is then cached.
std::vector<JavaInstall> scan_java_installs();
void forget_java_scan();

std::optional<JavaInstall> find_java_by_home(const std::vector<JavaInstall>& installs,
                                             const std::filesystem::path& home);

}  // namespace bq::doctor
