#include "platform/desktop_module.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace bq::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string shared_libraries_of(const fs::path& program) {
  std::string out;
  FILE* pipe = ::popen(("ldd '" + program.string() + "'").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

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
