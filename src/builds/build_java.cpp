/*
 * Turns the doctor's choice of Java for a project into plain values, keeping its notes as warnings
 * even when no Java was found.
 */
#include "builds/build_java.hpp"

#include "doctor/java_for_builds.hpp"

namespace bq::builds {

BuildJavaAnswer java_for_build(const std::filesystem::path& project_folder) {
  auto choice = doctor::resolve_project_build_java(project_folder);
  BuildJavaAnswer answer;
  answer.warnings = std::move(choice.notes);
  if (choice.java)
    answer.java = BuildJava{choice.java->home, choice.java->version_text, choice.java->source};
  return answer;
}

}  // namespace bq::builds
