/*
 * Gives each test a folder that goes away with its TempFolder object, reads and writes whole files
 * in it, and runs shell commands whose failure fails the test.
 */
#pragma once
// A private folder for one test, removed at the end, and small file and shell helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace bq::testing {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp turns the six X characters into a unique name inside this string, which is then kept
    // as the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-view-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
  }
  ~TempFolder() {
    // The error code keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

inline void write_file(const std::filesystem::path& file, const std::string& text) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; fails the test on a non-zero exit.
inline std::string sh(const std::string& command) {
  std::string output;
  // The braces make the redirection cover the whole command: in "a; b" the error output of both is
  // dropped, not just that of b.
  FILE* pipe = ::popen(("{ " + command + "; } 2>/dev/null").c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << command;
    return output;
  }
  char buffer[4096];
  while (auto got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  // The output is read to its end before pclose collects the exit status. A failure is recorded
  // without stopping the test, and the caller still gets the output.
  if (::pclose(pipe) != 0) ADD_FAILURE() << "command failed: " << command;
  return output;
}

}  // namespace bq::testing
