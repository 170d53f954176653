#pragma once
// A private home, configuration and data folder per test.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::shell::testing {

using bq::testing::read_file;
using bq::testing::write_file;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = folder_.path();
    // Tools such as cargo find their own files through HOME.
    env_.set("HOME", root.string());
    env_.set("XDG_CONFIG_HOME", (root / "config").string());
    env_.set("XDG_DATA_HOME", (root / "data").string());
    for (const char* name : {"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK", "VELDTORN_NO_TELEMETRY",
                             "BRIGHTQUAY_MAKER_URL", "FAL_KEY"})
      env_.unset(name);
  }
  void TearDown() override { env_.restore(); }

  std::filesystem::path settings_file() const {
    return root / "config" / "brightquay" / "settings.json";
  }

  std::filesystem::path root;

 private:
  bq::testing::TempFolder folder_;
  bq::testing::EnvOverrides env_;
};

}  // namespace bq::shell::testing
