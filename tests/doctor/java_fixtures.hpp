#pragma once
// Fake JDKs for the Java tests: a bin/java that prints a version text the way
// java -version does (on standard error), and a bin/keytool beside it.
#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace bq::testing {

inline std::filesystem::path fake_jdk(const std::filesystem::path& home, const std::string& version,
                                      bool keytool = true) {
  write_script(home / "bin/java", "echo 'openjdk version \"" + version +
                                      "\" 2024-10-15' >&2\necho 'OpenJDK Runtime Environment' >&2");
  if (keytool) write_script(home / "bin/keytool", "exit 0");
  return home;
}

inline void fake_gradle_wrapper(const std::filesystem::path& project, const std::string& entry,
                                const std::string& distribution_url) {
  write_file(project / "target/dx" / entry /
                 "release/android/app/gradle/wrapper/gradle-wrapper.properties",
             "distributionBase=GRADLE_USER_HOME\ndistributionUrl=" + distribution_url + "\n");
}

}  // namespace bq::testing
