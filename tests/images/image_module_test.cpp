/*
 * Checks that libvips is brought in by a separately built shared object and not by the programs
 * that use it, and how that object is found among several candidate paths. Both tests need the
 * module to be built already under BQ_BINARY_DIR.
 */
#include "images/image_module.hpp"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "screenshots/image_fixture.hpp"
#include "support/shared_libraries.hpp"
#include "support/temp_folder.hpp"

namespace bq::images {
namespace {

namespace fs = std::filesystem;
using bq::testing::shared_libraries_of;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const fs::path built_module = fs::path(BQ_BINARY_DIR) / "lib/brightquay/brightquay-images.so";

// Looks at the libraries of this running test, of the module and of the main program. The last is
// checked only if it has been built.
TEST(ImageModule, LibvipsIsLoadedOnlyByTheModule) {
  EXPECT_THAT(shared_libraries_of("/proc/self/exe"), Not(HasSubstr("libvips")));
  EXPECT_THAT(shared_libraries_of(built_module), HasSubstr("libvips"));
  auto program = fs::path(BQ_BINARY_DIR) / "src/brightquay";
  if (fs::exists(program)) {
    EXPECT_THAT(shared_libraries_of(program), Not(HasSubstr("libvips")));
  }
  // And the functions reach it from this test program.
  auto png = encode_png(bq::testing::solid_image(3, 2, {1, 2, 3, 255}), PngEffort::fast);
  ASSERT_TRUE(png) << png.error().message;
  auto decoded = decode_image(*png);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, 3u);
}

TEST(ImageModule, TheFirstPlaceThatOpensIsUsedAndEveryFailureIsNamed) {
  bq::testing::TempFolder folder;
  std::ofstream(folder / "text.so") << "not a shared object";
  Dl_info zlib{};
  // Asks the loader which file holds zlibVersion, to get a library that opens but is not the image
  // module. dladdr returns 0 on failure, and then dli_fname would be null.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
  const fs::path missing = folder / "brightquay-images.so";
  const fs::path other_library = zlib.dli_fname;

  auto found = open_image_module({missing, built_module});
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ((*found)->version, kImageModuleVersion);

  // Each candidate fails in its own way: no such file, not a shared object, and a valid library of
  // the wrong kind. The message must name all three paths.
  auto none = open_image_module({missing, folder / "text.so", other_library});
  ASSERT_FALSE(none);
  const std::string& message = none.error().message;
  EXPECT_THAT(message, StartsWith("the image module brightquay-images.so could not be loaded: "));
  EXPECT_THAT(message, HasSubstr(missing.string() + ": cannot open shared object file"));
  EXPECT_THAT(message, HasSubstr((folder / "text.so").string()));
  EXPECT_THAT(message, HasSubstr(other_library.string() + " is not this program's image module"));
}

}  // namespace
}  // namespace bq::images
