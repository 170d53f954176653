#include "doctor/jdk_tool.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace bq::doctor {

// FIXME: ask the Java chosen for builds once the Java discovery exists; until
// then JAVA_HOME, else PATH.
std::string jdk_tool_path(const std::string& tool) {
  if (const char* home = std::getenv("JAVA_HOME"); home && *home) {
    auto candidate = std::filesystem::path(home) / "bin" / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return tool;
}

}  // namespace bq::doctor
