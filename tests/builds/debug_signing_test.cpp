/*
 * Tests that align_and_sign_with_debug_key() aligns an APK, signs the aligned copy and then
 * removes that copy. The fixture replaces zipalign and apksigner with scripts that append their
 * arguments to one log, so both the commands and their order can be checked. A test sets through
 * tools() what the scripts do, or installs none, and then looks at the result, the log and the
 * files left over.
 */
#include "builds/debug_signing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::builds {
namespace {

namespace fs = std::filesystem;
using bq::testing::read_file;
using bq::testing::write_file;
using bq::testing::write_script;
using ::testing::HasSubstr;

// An SDK whose build tools are scripts that record their calls, and a home
// with a debug keystore already in it.
class DebugSigning : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", (root / "home").string());
    write_file(root / "home/.android/debug.keystore", "existing keystore");
    write_file(source, "unsigned apk");
  }
  // Each stub logs its call first and then runs the given text, so a failing tool is still
  // recorded and that text sets the exit status.
  void tools(const std::string& zipalign, const std::string& apksigner) {
    auto calls = (root / "calls").string();
    write_script(root / "sdk/build-tools/34.0.0/zipalign",
                 "echo \"zipalign $*\" >> '" + calls + "'\n" + zipalign);
    write_script(root / "sdk/build-tools/34.0.0/apksigner",
                 "echo \"apksigner $*\" >> '" + calls + "'\n" + apksigner);
  }
  std::string calls() const { return read_file(root / "calls"); }

  // root must stay above the paths, because members are initialised in declaration order and the
  // paths are built from it.
  bq::testing::TempFolder root;
  bq::testing::EnvOverrides env;
  fs::path source = root / "out/app-debug.apk";
  fs::path aligned = root / "out/app-aligned.apk";
  fs::path target = root / "tovik-debug.apk";
};

TEST_F(DebugSigning, AlignsThenSignsWithThePublicDebugPasswordAndTidiesUp) {
  // By position, zipalign gets the source as $3 and the aligned file as $4; apksigner gets the
  // target as $9 and the aligned file as ${10}, where the braces keep the shell from reading $1
  // followed by 0.
  write_file(aligned, "stale");
  // The stale aligned file is gone before zipalign runs.
  tools("[ ! -e \"$4\" ] && [ \"$(cat \"$3\")\" = 'unsigned apk' ] && cp \"$3\" \"$4\"",
        "cp \"${10}\" \"$9\"");
  ASSERT_TRUE(align_and_sign_with_debug_key(source, root / "sdk", target));
  auto keystore = (root / "home/.android/debug.keystore").string();
  EXPECT_EQ(calls(), "zipalign -p 4 " + source.string() + " " + aligned.string() +
                         "\napksigner sign --ks " + keystore +
                         " --ks-pass pass:android --key-pass pass:android --out " +
                         target.string() + " " + aligned.string() + "\n");
  EXPECT_EQ(read_file(target), "unsigned apk");
  EXPECT_FALSE(fs::exists(aligned));
  EXPECT_EQ(read_file(root / "home/.android/debug.keystore"), "existing keystore");
}

TEST_F(DebugSigning, AFailingToolAnswersWhyAndWritesNoTarget) {
  struct Case {
    const char* what;
    const char* zipalign;
    const char* apksigner;
    const char* reason;
    bool aligned_left;
  };
  // If zipalign fails, apksigner must not run and the aligned file stays; if apksigner fails, the
  // aligned file is removed.
  const Case cases[] = {
      {"zipalign fails", "touch \"$4\"; exit 1", "exit 0", "zipalign exited with code 1", true},
      {"apksigner fails", "cp \"$3\" \"$4\"", "exit 2", "apksigner exited with code 2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share one folder, so the log and the aligned file left by the first are cleared
    // before the second.
    fs::remove(root / "calls");
    fs::remove(aligned);
    tools(c.zipalign, c.apksigner);
    auto signed_apk = align_and_sign_with_debug_key(source, root / "sdk", target);
    ASSERT_FALSE(signed_apk);
    EXPECT_EQ(signed_apk.error().message, c.reason);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(fs::exists(aligned), c.aligned_left);
    if (c.aligned_left) {
      EXPECT_THAT(calls(), ::testing::Not(HasSubstr("apksigner")));
    }
  }
}

TEST_F(DebugSigning, NoBuildToolsRunsNothing) {
  // tools() wasn't called, so there is no build-tools folder and no log is created.
  auto signed_apk = align_and_sign_with_debug_key(source, root / "sdk", target);
  ASSERT_FALSE(signed_apk);
  EXPECT_EQ(signed_apk.error().message, "no build tools in " + (root / "sdk/build-tools").string());
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace bq::builds
