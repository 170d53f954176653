#pragma once
// A private home, configuration and data folder per test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bq::shell::testing {

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
    char pattern[] = "/tmp/bq-shell-XXXXXX";
    root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    for (const char* name : {"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK", "VELDTORN_NO_TELEMETRY",
                             "BRIGHTQUAY_MAKER_URL", "FAL_KEY"})
      unsetenv(name);
  }
  // Tools such as cargo find their own files through HOME.
  void TearDown() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(root);
  }

  std::filesystem::path settings_file() const {
    return root / "config" / "brightquay" / "settings.json";
  }

  std::filesystem::path root;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace bq::shell::testing
