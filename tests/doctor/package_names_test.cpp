#include "doctor/package_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.hpp"

namespace bq::doctor {
namespace {

using bq::testing::read_file;
using bq::testing::TempFolder;
using bq::testing::write_file;

const std::string expected = "com.acme.app";

std::vector<PackagePlace> scan_source(const TempFolder& project, const std::string& source) {
  write_file(project / "src/main.rs", source);
  return scan_package_names(project.path(), expected);
}

TEST(PackageScan, FindsOtherPackagesLineByLine) {
  struct Case {
    const char* line;
    std::vector<std::string> packages;
  };
  const Case cases[] = {
      {R"(let url = "https://play.google.com/store/apps/details?id=com.old.app&hl=en";)",
       {"com.old.app"}},
      {R"(let dir = "/data/data/com.old.app/files";)", {"com.old.app"}},
      {R"(let dir = "/data/user/0/com.old.app/cache";)", {"com.old.app"}},
      {R"(let x = "details?id=nodots";)", {}},
      {R"(a("/data/data/com.b.one/x"); b("details?id=com.a.two"); c("details?id=com.a.three"))",
       {"com.a.two", "com.a.three", "com.b.one"}},
      {R"(let same = "details?id=com.acme.app";)", {}},
      {R"(let case_differs = "details?id=com.Acme.app";)", {"com.Acme.app"}},
      {R"(pub const PACKAGE_NAME: &str = "com.old.app";)", {"com.old.app"}},
      {R"(    const ANDROID_PACKAGE_NAME: &str = "com.old.two";)", {"com.old.two"}},
      {R"(static PACKAGE_NAME: &str = "com.old.three";)", {"com.old.three"}},
      {R"(pub static PACKAGE_NAME: &str = "com.old.app";)", {}},
      {R"(pub(crate) const PACKAGE_NAME: &str = "com.old.app";)", {}},
      {R"(let PACKAGE_NAME = "com.old.app";)", {}},
      {R"(const PACKAGE_NAME: &str = "com-old.app";)", {}},
      {R"(const PACKAGE_NAME: &str = "com.old.app)", {"com.old.app"}},
      {R"(const PACKAGE_NAME: &str = "com.old.app;)", {}},
      {R"(const PACKAGE_NAME: &str = com.old.app;)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempFolder project;
    auto places = scan_source(project, std::string("// first\n") + c.line + "\n");
    std::vector<std::string> packages;
    for (const auto& place : places) {
      packages.push_back(place.package);
      EXPECT_EQ(place.file, project / "src/main.rs");
      EXPECT_EQ(place.line, 2u);
    }
    EXPECT_EQ(packages, c.packages);
  }
}

TEST(PackageScan, WalksEverySourceFolderThenReadsOnlyTheProjectEnv) {
  TempFolder project;
  write_file(project / "src/deep/er/links.rs", "// details?id=com.old.deep\n");
  write_file(project / "src/notes.txt", "details?id=com.old.txt\n");
  write_file(project / "src/upper.RS", "details?id=com.old.upper\n");
  write_file(project / "other/lib.rs", "details?id=com.old.other\n");
  write_file(project / "src/bad.rs", std::string("details?id=com.old.bad \xff\n"));
  write_file(project / ".env",
             "A=1\n ANDROID_PACKAGE_NAME = com.blank.before\nANDROID_PACKAGE_NAME=\n"
             "ANDROID_PACKAGE_NAME=\"com.old.env\"\nANDROID_PACKAGE_NAME=com.acme.app\n"
             "ANDROID_PACKAGE_NAME= nodots\r\n"
             "export ANDROID_PACKAGE_NAME='com.old.export'\n"
             "ANDROID_PACKAGE_NAME=com.acme.app # the one in use\n"
             "#ANDROID_PACKAGE_NAME=com.old.commented\nMY_ANDROID_PACKAGE_NAME=com.other\n");
  write_file(project / "fastlane/.env", "ANDROID_PACKAGE_NAME=com.old.fastlane\n");
  // A folder link back to its parent must not make the walk endless.
  std::filesystem::create_directory_symlink(project / "src", project / "src/deep/loop");

  auto places = scan_package_names(project.path(), expected);
  // The env file is read as the builds read it: spaces around "=", quotes, an
  // "export" and a trailing comment are dotenv syntax, not part of the name.
  ASSERT_EQ(places.size(), 5u);
  EXPECT_EQ(places[0], (PackagePlace{project / "src/deep/er/links.rs", 1, "com.old.deep"}));
  EXPECT_EQ(places[1], (PackagePlace{project / ".env", 2, "com.blank.before"}));
  EXPECT_EQ(places[2], (PackagePlace{project / ".env", 4, "com.old.env"}));
  EXPECT_EQ(places[3], (PackagePlace{project / ".env", 6, "nodots"}));
  EXPECT_EQ(places[4], (PackagePlace{project / ".env", 7, "com.old.export"}));
}

TEST(PackageFix, RewritesEveryPlaceAndLeavesLongerNamesAlone) {
  TempFolder project;
  write_file(project / "src/main.rs",
             "const PACKAGE_NAME: &str = \"com.old.app\";\r\n"
             "let link = \"details?id=com.old.app&hl=en\";\r\n"
             "let other = \"com.old.apple\";\r\n"
             "let sub = \"com.old.app.debug\";\r\n"
             "let path = \"/data/data/com.old.app/files\";\r\n"
             "let plain = com.old.app;\r\n");
  write_file(project / ".env",
             "ANDROID_PACKAGE_NAME=com.old.env\nANDROID_PACKAGE_NAME=\"com.old.env\"\n");

  auto places = scan_package_names(project.path(), expected);
  ASSERT_EQ(places.size(), 5u);
  auto written = apply_package_name_fix(expected, places);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 2u);

  EXPECT_EQ(read_file(project / "src/main.rs"),
            "const PACKAGE_NAME: &str = \"com.acme.app\";\r\n"
            "let link = \"details?id=com.acme.app&hl=en\";\r\n"
            "let other = \"com.old.apple\";\r\n"
            "let sub = \"com.acme.app.debug\";\r\n"
            "let path = \"/data/data/com.acme.app/files\";\r\n"
            "let plain = com.old.app;\r\n");
  EXPECT_EQ(read_file(project / ".env"),
            "ANDROID_PACKAGE_NAME=com.acme.app\nANDROID_PACKAGE_NAME=\"com.acme.app\"\n");
  EXPECT_TRUE(scan_package_names(project.path(), expected).empty());
}

TEST(PackageFix, ReplacesASubPackageAndItsParentEachOnce) {
  TempFolder project;
  write_file(project / "src/main.rs",
             "const PACKAGE_NAME: &str = \"com.a.b\";\nlet l = \"details?id=com.a\";\n");
  auto places = scan_package_names(project.path(), "com.a.b.c");
  ASSERT_EQ(places.size(), 2u);
  ASSERT_TRUE(apply_package_name_fix("com.a.b.c", places));
  EXPECT_EQ(read_file(project / "src/main.rs"),
            "const PACKAGE_NAME: &str = \"com.a.b.c\";\nlet l = \"details?id=com.a.b.c\";\n");
}

TEST(PackageFix, BlankAfterEqualsIsListedButLeftAsItIs) {
  TempFolder project;
  write_file(project / ".env", "ANDROID_PACKAGE_NAME= com.old.env\n");
  auto places = scan_package_names(project.path(), expected);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(apply_package_name_fix(expected, places).value(), 1u);
  EXPECT_EQ(read_file(project / ".env"), "ANDROID_PACKAGE_NAME= com.old.env\n");
  EXPECT_EQ(scan_package_names(project.path(), expected), places);
}

TEST(PackageFix, StopsAtTheFirstFileItCannotReadAndKeepsEarlierOnes) {
  TempFolder project;
  write_file(project / "src/a.rs", "let l = \"details?id=com.old.a\";\n");
  const std::vector<PackagePlace> places = {
      {project / "src/a.rs", 1, "com.old.a"},
      {project / "src/missing.rs", 1, "com.old.b"},
  };
  auto result = apply_package_name_fix(expected, places);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "No such file or directory");
  EXPECT_EQ(read_file(project / "src/a.rs"), "let l = \"details?id=com.acme.app\";\n");

  EXPECT_EQ(apply_package_name_fix(expected, {}).value(), 0u);
}

TEST(PackageFix, KeepsTheFilesMode) {
  TempFolder project;
  write_file(project / "src/a.rs", "let l = \"details?id=com.old.a\";\n");
  ::chmod((project / "src/a.rs").c_str(), 0640);
  ASSERT_TRUE(apply_package_name_fix(expected, scan_package_names(project.path(), expected)));
  struct stat info {};
  ASSERT_EQ(::stat((project / "src/a.rs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace bq::doctor
