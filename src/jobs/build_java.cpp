#include "jobs/build_java.hpp"

namespace bq::jobs {

// FIXME: ask the doctor's resolve_build_java once it lands; until then no Java
// is chosen and Gradle finds its own.
BuildJavaAnswer java_for_build(const std::filesystem::path&, const std::optional<std::string>&) {
  return {};
}

}  // namespace bq::jobs
