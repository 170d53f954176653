#pragma once
// Which Java a build uses: the project's Gradle version, the Gradle-to-Java
// table, the Java the user chose (process-wide), and the decision with its notes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doctor/java_discovery.hpp"
#include "doctor/jdk_tool.hpp"

namespace bq::doctor {

struct GradleVersion {
  std::uint32_t major = 8;
  std::uint32_t minor = 10;
  bool known = false;  // false: 8.10 assumed until the first Android build
  bool operator==(const GradleVersion&) const = default;
};

struct BuildJavaChoice {
  std::optional<JavaInstall> java;  // none when no Java was found at all
  std::vector<std::string> notes;   // one per asked-for Java that does not fit
  bool operator==(const BuildJavaChoice&) const = default;
};

// From release/android/app/gradle/wrapper/gradle-wrapper.properties below one
// entry of target/dx.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_gradle_wrapper_version(
    const std::filesystem::path& entry);
// The first entry of target/dx that names one, else 8.10 (not known).
GradleVersion project_gradle_version(const std::filesystem::path& project);
// The release/android/app folder of the first entry of target/dx that holds gradlew.
std::optional<std::filesystem::path> gradle_project_dir(const std::filesystem::path& project);

std::uint32_t max_java_for_gradle(std::uint32_t major, std::uint32_t minor);
// 21 when that Gradle runs Java 21 or newer, else 17.
std::uint32_t recommended_java_major(std::uint32_t major, std::uint32_t minor);
// None when 17 <= major <= max_java_for_gradle.
std::optional<std::string> java_gradle_mismatch(const JavaInstall& java, std::uint32_t major,
                                                std::uint32_t minor);
// Rank 21 over 17 over the rest, then Android Studio's, then the higher major;
// a full tie goes to the later install.
std::optional<JavaInstall> pick_java_for_gradle(const std::vector<JavaInstall>& installs,
                                                std::uint32_t major, std::uint32_t minor);

// Trimmed; blank means automatic.
void set_chosen_java(const std::string& home);
// The chosen folder as held (trimmed), none when automatic.
std::optional<std::string> chosen_java_home();
// The scanned install with the chosen home, else a probe of it labelled "Chosen".
std::optional<JavaInstall> chosen_java();

// The chosen Java whatever its version, else the pick for Gradle 8.10, else the
// newest install.
std::optional<JavaInstall> java_for_builds();

BuildJavaChoice choose_build_java(const std::optional<JavaInstall>& chosen,
                                  const std::optional<JavaInstall>& java_home,
                                  const std::vector<JavaInstall>& installs, std::uint32_t major,
                                  std::uint32_t minor);
// `java_home`: the JAVA_HOME of the project's env files, else the process's.
BuildJavaChoice resolve_build_java(const std::filesystem::path& project,
                                   const std::optional<std::string>& java_home);

// The JAVA_HOME of the project's env files, else the process's (as text).
std::optional<std::string> project_java_home(const std::filesystem::path& project);
// That JAVA_HOME probed and labelled "JAVA_HOME"; none when unset or no JDK. Blocking.
std::optional<JavaInstall> project_java_home_install(const std::filesystem::path& project);
// The one answer of the doctor, the build job and the Java card: the choice
// for the project with its own JAVA_HOME. Blocking.
BuildJavaChoice resolve_project_build_java(const std::filesystem::path& project);

}  // namespace bq::doctor
