#pragma once
// Ways to get a Java when none fits: the distribution's JDK package as a
// command to copy (nothing is run for the user), the Temurin download page for
// Linux, and Android Studio, which carries its own Java.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bq::doctor {

// A command for the user's own terminal, offered to copy.
struct CopyCommand {
  bool operator==(const CopyCommand&) const = default;
};
struct OpenUrl {
  std::string url;
  bool operator==(const OpenUrl&) const = default;
};
using InstallAction = std::variant<CopyCommand, OpenUrl>;

struct JavaInstallOption {
  std::string label;
  std::string hint;
  std::string command;  // empty for download pages
  InstallAction on_choose;
  bool operator==(const JavaInstallOption&) const = default;
};

// The parts of /etc/os-release that decide the JDK package.
struct LinuxDistro {
  std::string id;          // "debian"
  std::string id_like;     // "debian" for Ubuntu, may be empty
  std::string version_id;  // "12"
  std::string name;        // "Debian GNU/Linux 12 (bookworm)"
  bool operator==(const LinuxDistro&) const = default;
};

struct PackageManagers {
  std::optional<LinuxDistro> distro;
  bool android_studio_java = false;
  bool operator==(const PackageManagers&) const = default;
};

std::optional<LinuxDistro> parse_os_release(std::string_view text);

// /etc/os-release and the Java scan (through its cache). Blocking.
PackageManagers detect_package_managers();

struct DistroJdk {
  std::string package;  // "openjdk-17-jdk"
  std::string command;  // "sudo apt install openjdk-17-jdk"
  std::uint32_t major = 0;
  // Set when the distribution has no package of the wanted major.
  std::optional<std::string> lacks;
};
// The distribution's JDK package for the wanted major (or the nearest it has
// that still builds Android projects); none for a distribution we do not know.
std::optional<DistroJdk> distro_jdk(const LinuxDistro& distro, std::uint32_t wanted);

std::vector<JavaInstallOption> java_install_options(std::uint32_t major,
                                                    const PackageManagers& managers);
JavaInstallOption temurin_installer_option(std::uint32_t major);

inline constexpr std::string_view android_studio_download_url =
    "https://developer.android.com/studio";

}  // namespace bq::doctor
