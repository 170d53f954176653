#pragma once
// What the dynamic loader would load for a program or module: `ldd`'s report.
#include <cstdio>
#include <filesystem>
#include <string>

namespace bq::testing {

inline std::string shared_libraries_of(const std::filesystem::path& program) {
  std::string out;
  FILE* pipe = ::popen(("ldd '" + program.string() + "'").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace bq::testing
