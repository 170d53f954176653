#pragma once
// The Java a build runs Gradle with, as the build job needs it: the doctor's
// choice with its notes, reduced to plain values.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bq::jobs {

struct BuildJava {
  std::filesystem::path home;
  std::string version;
  std::string source;
};

struct BuildJavaAnswer {
  std::vector<std::string> warnings;
  std::optional<BuildJava> java;
};

// Blocking; run on the blocking pool. `hint` is a JAVA_HOME to consider.
BuildJavaAnswer java_for_build(const std::filesystem::path& project_folder,
                               const std::optional<std::string>& hint);

}  // namespace bq::jobs
