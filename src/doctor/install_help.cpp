/*
 * Works out how the user can get a Java on this Linux machine. detect_package_managers gathers the
 * facts: the distribution from /etc/os-release, whether its installer can be run with pkexec, and
 * whether Android Studio's Java is there. java_install_options turns them into choices, using
 * distro_jdk for the package name and commands. Nothing is installed here; each choice only
 * describes what to run or open.
 */
#include "doctor/install_help.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "doctor/java_discovery.hpp"
#include "platform/process.hpp"

namespace bq::doctor {

namespace {

constexpr std::string_view temurin_site = "https://adoptium.net";

// Takes off one pair of matching quotes, so "fedora" in single or double quotes gives the bare
// word. The length test keeps a lone quote character from being taken for a pair. Escapes inside
// stay as written.
std::string unquoted(std::string_view value) {
  value = core::trim(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// Compares whole words between spaces: "rhel fedora" has "fedora" but not "fed", which a plain
// find would accept.
bool has_word(std::string_view words, std::string_view word) {
  std::size_t start = 0;
  while (start < words.size()) {
    auto end = words.find(' ', start);
    if (end == std::string_view::npos) end = words.size();
    if (words.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

// Derived distributions name their parents in ID_LIKE, so one with the ID "linuxmint" and ID_LIKE
// "ubuntu debian" is served like Debian.
bool is_like(const LinuxDistro& distro, std::string_view family) {
  return distro.id == family || has_word(distro.id_like, family);
}

}  // namespace

std::optional<LinuxDistro> parse_os_release(std::string_view text) {
  LinuxDistro distro;
  std::string pretty;
  for (auto line : core::split_lines(text)) {
    auto eq = line.find('=');
    // Splits at the first "=", so a value may contain more of them. Lines without one and comment
    // lines are skipped.
    if (eq == std::string_view::npos || core::trim(line).starts_with('#')) continue;
    auto key = core::trim(line.substr(0, eq));
    auto value = unquoted(line.substr(eq + 1));
    if (key == "ID") distro.id = value;
    if (key == "ID_LIKE") distro.id_like = value;
    if (key == "VERSION_ID") distro.version_id = value;
    if (key == "NAME") distro.name = value;
    if (key == "PRETTY_NAME") pretty = value;
  }
  // The ID is the one key that must be there; the others may stay empty. The pretty name is
  // applied after the loop so that it wins over NAME whichever comes first.
  if (distro.id.empty()) return std::nullopt;
  if (!pretty.empty()) distro.name = pretty;
  return distro;
}

PackageManagers detect_package_managers() {
  PackageManagers managers;
  if (auto text = core::read_file("/etc/os-release")) managers.distro = parse_os_release(*text);
  // Both pkexec and the distribution's own manager must be on PATH; an unknown distribution leaves
  // can_run_installer as it was.
  if (managers.distro)
    if (auto manager = package_manager(*managers.distro))
      managers.can_run_installer =
          platform::find_on_path("pkexec") && platform::find_on_path(*manager);
  auto installs = scan_java_installs();
  managers.android_studio_java = std::ranges::any_of(
      installs, [](const JavaInstall& java) { return java.source == android_studio_label; });
  return managers;
}

// Gives two forms of the same installation: command is for typing in a terminal, while install is
// the argument list for pkexec. The latter has no sudo and answers the manager's questions in
// advance, as nobody can reply there.
std::optional<DistroJdk> distro_jdk(const LinuxDistro& distro, std::uint32_t wanted) {
  DistroJdk jdk;
  jdk.major = wanted;
  if (is_like(distro, "debian") || is_like(distro, "ubuntu")) {
    // Debian 12 packages only Java 17 (which builds every Gradle that Android uses).
    if (distro.id == "debian" && distro.version_id == "12" && wanted != 17) {
      // On Debian 12 a wish for Java 21 ends as major 17 with the package openjdk-17-jdk, and
      // lacks explains the swap. Callers must therefore read the major from the result, not from
      // what they asked for.
      jdk.lacks = fmt::format(
          "Debian 12 has no Java {} package (openjdk-{}-jdk); its Java 17 "
          "builds Android projects too.",
          wanted, wanted);
      jdk.major = 17;
    }
    jdk.package = fmt::format("openjdk-{}-jdk", jdk.major);
    jdk.command = "sudo apt install " + jdk.package;
    jdk.install = {"apt-get", "install", "-y", jdk.package};
  } else if (is_like(distro, "fedora") || is_like(distro, "rhel")) {
    jdk.package = fmt::format("java-{}-openjdk-devel", wanted);
    jdk.command = "sudo dnf install " + jdk.package;
    jdk.install = {"dnf", "install", "-y", jdk.package};
  } else if (is_like(distro, "arch")) {
    jdk.package = fmt::format("jdk{}-openjdk", wanted);
    jdk.command = "sudo pacman -S " + jdk.package;
    jdk.install = {"pacman", "-S", "--noconfirm", jdk.package};
  } else if (is_like(distro, "suse")) {
    jdk.package = fmt::format("java-{}-openjdk-devel", wanted);
    jdk.command = "sudo zypper install " + jdk.package;
    jdk.install = {"zypper", "--non-interactive", "install", jdk.package};
  } else {
    // An unknown family has no package name to offer, so only the downloads remain as choices.
    return std::nullopt;
  }
  return jdk;
}

std::optional<std::string> package_manager(const LinuxDistro& distro) {
  // Any package of the wanted family names its manager.
  auto jdk = distro_jdk(distro, 17);
  if (!jdk) return std::nullopt;
  // The first argument is the program itself, such as apt-get or pacman.
  return jdk->install.front();
}

JavaInstallOption temurin_installer_option(std::uint32_t major) {
  return JavaInstallOption{
      .label = fmt::format("Eclipse Temurin {} installer", major),
      .hint =
          "Download the Linux archive from adoptium.net, unpack it into ~/.jdks, then click "
          "Scan again.",
      .command = {},
      .on_choose =
          OpenUrl{fmt::format("{}/temurin/releases/?version={}&os=linux", temurin_site, major)},
  };
}

// Lists the choices from the most to the least automatic: installer, terminal command, then
// downloads. The Temurin entry is added on every path, so the list is never empty.
std::vector<JavaInstallOption> java_install_options(std::uint32_t major,
                                                    const PackageManagers& managers) {
  std::vector<JavaInstallOption> options;
  if (managers.distro) {
    if (auto jdk = distro_jdk(*managers.distro, major)) {
      auto lacks = jdk->lacks ? *jdk->lacks + " " : std::string();
      auto label = fmt::format("{}: {}", managers.distro->name, jdk->package);
      if (managers.can_run_installer) {
        // Spells out what will run, for example "pkexec apt-get install -y openjdk-21-jdk".
        std::string shown = "pkexec";
        for (const auto& arg : jdk->install) shown += " " + arg;
        options.push_back(JavaInstallOption{
            .label = label,
            .hint = lacks + "Your system asks for an administrator's password.",
            .command = std::move(shown),
            .on_choose = Run{"pkexec", jdk->install, jdk->major},
        });
        // The first option holds its own copy of the label, so it can be replaced here. The new
        // text tells the two entries for one package apart.
        label = fmt::format("{} in a terminal", jdk->package);
      }
      // The note on a lacking package appears once: on the installer's entry if there is one,
      // otherwise here.
      options.push_back(JavaInstallOption{
          .label = std::move(label),
          .hint = (managers.can_run_installer ? std::string() : lacks) +
                  "Run it in a terminal, then click Scan again.",
          .command = jdk->command,
          .on_choose = Terminal{},
      });
    }
  }
  options.push_back(temurin_installer_option(major));
  if (!managers.android_studio_java)
    options.push_back(JavaInstallOption{
        .label = "Android Studio",
        .hint = "Comes with its own Java — and the SDK and NDK Android builds need anyway.",
        .command = {},
        .on_choose = OpenUrl{std::string(android_studio_download_url)},
    });
  return options;
}

}  // namespace bq::doctor
