#pragma once
// Ways to get a Java when none fits: the distribution's JDK package installed
// through pkexec (polkit asks for the administrator's password) or as a command
// for a terminal, the Temurin download page for Linux, and Android Studio,
// which carries its own Java.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bq::doctor {

// The option's command is for the user's own terminal: opened in one, or copied.
struct Terminal {
  bool operator==(const Terminal&) const = default;
};
struct OpenUrl {
  std::string url;
  bool operator==(const OpenUrl&) const = default;
};
// A program the card runs itself, with its output as the install log.
struct Run {
  std::string program;
  std::vector<std::string> args;
  std::uint32_t major = 0;  // the Java it installs
  bool operator==(const Run&) const = default;
};
using InstallAction = std::variant<Terminal, OpenUrl, Run>;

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
  // pkexec and the distribution's package manager are both on PATH.
  bool can_run_installer = false;
  bool operator==(const PackageManagers&) const = default;
};

std::optional<LinuxDistro> parse_os_release(std::string_view text);

// /etc/os-release, pkexec and the package manager on PATH, and the Java scan
// (through its cache). Blocking.
PackageManagers detect_package_managers();

struct DistroJdk {
  std::string package;  // "openjdk-17-jdk"
  std::string command;  // "sudo apt install openjdk-17-jdk"
  // The package manager and its arguments for an install without questions:
  // "apt-get", "install", "-y", "openjdk-17-jdk".
  std::vector<std::string> install;
  std::uint32_t major = 0;
  // Set when the distribution has no package of the wanted major.
  std::optional<std::string> lacks;
};
// The distribution's JDK package for the wanted major (or the nearest it has
// that still builds Android projects); none for a distribution we do not know.
std::optional<DistroJdk> distro_jdk(const LinuxDistro& distro, std::uint32_t wanted);

// The package manager program of a distribution we know.
std::optional<std::string> package_manager(const LinuxDistro& distro);

std::vector<JavaInstallOption> java_install_options(std::uint32_t major,
                                                    const PackageManagers& managers);
JavaInstallOption temurin_installer_option(std::uint32_t major);

inline constexpr std::string_view android_studio_download_url =
    "https://developer.android.com/studio";

}  // namespace bq::doctor
