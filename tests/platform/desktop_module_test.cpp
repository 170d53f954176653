#include "platform/desktop_module.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include "support/shared_libraries.hpp"

namespace bq::platform {
namespace {

namespace fs = std::filesystem;
using bq::testing::shared_libraries_of;
using ::testing::HasSubstr;
using ::testing::Not;

// The program starts without GLib: only the desktop module, loaded for the
// first credential or theme question, links it (this test program links GIO
// itself, for its stand-in portal).
TEST(DesktopModule, GlibAndLibsecretAreLoadedOnlyByTheModule) {
  const fs::path build(BQ_BINARY_DIR);
  auto module = shared_libraries_of(build / "lib/brightquay/brightquay-desktop.so");
  auto program = build / "src/brightquay";
  for (const char* library : {"libglib-2.0", "libgio-2.0", "libgobject-2.0", "libsecret-1"}) {
    EXPECT_THAT(module, HasSubstr(library));
    if (fs::exists(program)) {
      EXPECT_THAT(shared_libraries_of(program), Not(HasSubstr(library)));
    }
  }
  auto loaded = desktop_module();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ((*loaded)->version, kDesktopModuleVersion);
}

}  // namespace
}  // namespace bq::platform
