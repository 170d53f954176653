/*
 * Checks which ways to get a JDK are offered on a Linux machine, and in what order. The text of an
 * os-release file goes through parse_os_release, and the result takes one of two paths: wrapped in
 * PackageManagers for java_install_options, which builds the whole list of offers, or straight
 * into distro_jdk, which names one package and its commands. The samples are inline strings, so
 * the results do not depend on the machine running the tests.
 */
#include "doctor/install_help.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace bq::doctor {
namespace {

const char* debian12 = R"os(PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"
NAME="Debian GNU/Linux"
VERSION_ID="12"
VERSION="12 (bookworm)"
ID=debian
)os";

const char* ubuntu = R"os(NAME="Ubuntu"
VERSION_ID="24.04"
ID=ubuntu
ID_LIKE=debian
PRETTY_NAME="Ubuntu 24.04.1 LTS"
)os";

// Order is kept, so one comparison checks both which options are offered and how they are sorted.
std::vector<std::string> labels(const std::vector<JavaInstallOption>& options) {
  std::vector<std::string> out;
  for (const auto& option : options) out.push_back(option.label);
  return out;
}

TEST(InstallHelp, TheDistributionsPackageThenTheDownloadPages) {
  PackageManagers debian{parse_os_release(debian12), false};
  // Java 21 is asked for, but Debian 12 is offered openjdk-17-jdk. Only the package falls back:
  // the Temurin entry keeps 21 in its label and its link.
  auto options = java_install_options(21, debian);
  ASSERT_EQ(labels(options),
            (std::vector<std::string>{"Debian GNU/Linux 12 (bookworm): openjdk-17-jdk",
                                      "Eclipse Temurin 21 installer", "Android Studio"}));
  EXPECT_EQ(options[0].command, "sudo apt install openjdk-17-jdk");
  EXPECT_EQ(options[0].hint,
            "Debian 12 has no Java 21 package (openjdk-21-jdk); its Java 17 builds Android "
            "projects too. Run it in a terminal, then click Scan again.");
  EXPECT_EQ(options[0].on_choose, InstallAction{Terminal{}});
  EXPECT_EQ(options[1].command, "");
  EXPECT_EQ(options[1].on_choose,
            InstallAction{OpenUrl{"https://adoptium.net/temurin/releases/?version=21&os=linux"}});
  EXPECT_EQ(options[2].hint,
            "Comes with its own Java — and the SDK and NDK Android builds need anyway.");
  EXPECT_EQ(options[2].on_choose, InstallAction{OpenUrl{"https://developer.android.com/studio"}});

  // Asking for 17 needs no fallback, so the hint shrinks to the plain instruction.
  auto seventeen = java_install_options(17, debian);
  EXPECT_EQ(seventeen[0].command, "sudo apt install openjdk-17-jdk");
  EXPECT_EQ(seventeen[0].hint, "Run it in a terminal, then click Scan again.");

  PackageManagers with_studio{parse_os_release(ubuntu), true};
  options = java_install_options(21, with_studio);
  EXPECT_EQ(labels(options), (std::vector<std::string>{"Ubuntu 24.04.1 LTS: openjdk-21-jdk",
                                                       "Eclipse Temurin 21 installer"}));

  // The third value puts a direct run through pkexec first and moves the terminal command to
  // second place under its own label. The explanation about Java 17 stays on the first entry.
  PackageManagers with_pkexec{parse_os_release(debian12), true, true};
  options = java_install_options(21, with_pkexec);
  ASSERT_EQ(labels(options), (std::vector<std::string>{
                                 "Debian GNU/Linux 12 (bookworm): openjdk-17-jdk",
                                 "openjdk-17-jdk in a terminal", "Eclipse Temurin 21 installer"}));
  EXPECT_EQ(options[0].command, "pkexec apt-get install -y openjdk-17-jdk");
  // The last value is 17, the major of the package being installed, not the 21 requested. The -y
  // answers apt-get's confirmation, which the sudo command leaves to the user.
  const doctor::Run run{"pkexec", {"apt-get", "install", "-y", "openjdk-17-jdk"}, 17};
  EXPECT_EQ(options[0].on_choose, InstallAction{run});
  EXPECT_EQ(options[0].hint,
            "Debian 12 has no Java 21 package (openjdk-21-jdk); its Java 17 builds Android "
            "projects too. Your system asks for an administrator's password.");
  EXPECT_EQ(options[1].command, "sudo apt install openjdk-17-jdk");
  EXPECT_EQ(options[1].on_choose, InstallAction{Terminal{}});
  EXPECT_EQ(options[1].hint, "Run it in a terminal, then click Scan again.");

  // Without a known distribution there is no package to name, so the list starts with Temurin.
  EXPECT_EQ(labels(java_install_options(17, PackageManagers{})),
            (std::vector<std::string>{"Eclipse Temurin 17 installer", "Android Studio"}));
}

TEST(InstallHelp, PackageNamesPerFamily) {
  using Args = std::vector<std::string>;
  const std::tuple<const char*, const char*, Args> cases[] = {
      {"ID=fedora\nVERSION_ID=40\n", "sudo dnf install java-21-openjdk-devel",
       Args{"dnf", "install", "-y", "java-21-openjdk-devel"}},
      {"ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", "sudo dnf install java-21-openjdk-devel",
       Args{"dnf", "install", "-y", "java-21-openjdk-devel"}},
      {"ID=arch\n", "sudo pacman -S jdk21-openjdk",
       Args{"pacman", "-S", "--noconfirm", "jdk21-openjdk"}},
      {"ID=opensuse-tumbleweed\nID_LIKE=\"opensuse suse\"\n",
       "sudo zypper install java-21-openjdk-devel",
       Args{"zypper", "--non-interactive", "install", "java-21-openjdk-devel"}},
      {"ID=debian\nVERSION_ID=\"13\"\n", "sudo apt install openjdk-21-jdk",
       Args{"apt-get", "install", "-y", "openjdk-21-jdk"}},
  };
  for (const auto& [release, command, install] : cases) {
    auto distro = parse_os_release(release);
    ASSERT_TRUE(distro) << release;
    auto jdk = distro_jdk(*distro, 21);
    ASSERT_TRUE(jdk) << release;
    EXPECT_EQ(jdk->command, command) << release;
    EXPECT_EQ(jdk->install, install) << release;
    // The arguments start with the package manager's own program, so both lookups must agree. For
    // Debian that is apt-get, although the command shown to the user says apt.
    EXPECT_EQ(package_manager(*distro), install.front()) << release;
  }
  // An ID alone is enough to parse, so nixos gives a distribution but no package; a text holding
  // just a comment gives no distribution.
  EXPECT_EQ(distro_jdk(*parse_os_release("ID=nixos\n"), 21), std::nullopt);
  EXPECT_EQ(parse_os_release("# nothing\n"), std::nullopt);
}

}  // namespace
}  // namespace bq::doctor
