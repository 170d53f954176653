#pragma once
// A private folder removed at the end of a test, files and scripts written into
// it, and shell commands for setting up real repositories and keystores.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bq::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Creates the parent folders first.
inline void write_file(const std::filesystem::path& file, const std::string& text) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Empty when the file cannot be read.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A bash script with the given body, executable.
inline std::filesystem::path write_script(const std::filesystem::path& file,
                                          const std::string& body) {
  write_file(file, "#!/bin/bash\n" + body + "\n");
  ::chmod(file.c_str(), 0755);
  return file;
}

// Single quotes for sh.
inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a shell command and gives its standard output; fails the test on a non-zero exit.
inline std::string sh(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(("{ " + command + "; } 2>/dev/null").c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << command;
    return output;
  }
  char buffer[4096];
  while (auto got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  int status = ::pclose(pipe);
  if (status != 0) ADD_FAILURE() << "command failed (" << status << "): " << command;
  return output;
}

// A git repository with an identity, so commits work on a bare machine.
inline void git_init(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  sh("git -C " + shell_quoted(folder.string()) + " init -q -b main && git -C " +
     shell_quoted(folder.string()) + " config user.name Tester && git -C " +
     shell_quoted(folder.string()) + " config user.email tester@example.com");
}

inline std::string git(const std::filesystem::path& folder, const std::string& args) {
  return sh("git -C " + shell_quoted(folder.string()) + " " + args);
}

}  // namespace bq::testing
