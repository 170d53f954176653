#pragma once
// The Java a build runs Gradle with, as the build job needs it: the doctor's
// choice with its notes, reduced to plain values.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bq::builds {

struct BuildJava {
  std::filesystem::path home;
  std::string version;
  std::string source;
};

struct BuildJavaAnswer {
  std::vector<std::string> warnings;
  std::optional<BuildJava> java;
};

// Blocking; run on the blocking pool. The doctor's answer for the project,
// with the JAVA_HOME of its env files.
BuildJavaAnswer java_for_build(const std::filesystem::path& project_folder);

}  // namespace bq::builds
