#include "doctor/package_names.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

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

// Every .env line the scan lists is one the builds read as the override, so
// the fix changes each of them, in the form the user wrote it; a fix that left
// one would report the project as updated while Google Play uploads still go to
// the other app.
TEST(PackageFix, EveryListedEnvLineIsRewrittenInItsOwnForm) {
  TempFolder project;
  write_file(project / ".env",
             "# keys\r\nANDROID_PACKAGE_NAME= com.old.env\r\n"
             " ANDROID_PACKAGE_NAME = com.old.spaced # the override\r\n"
             "export ANDROID_PACKAGE_NAME='com.old.export'\r\n"
             "ANDROID_PACKAGE_NAME=\"com.old.env\"\r\nOTHER='com.old.env'\r\n");
  auto places = scan_package_names(project.path(), expected);
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(apply_package_name_fix(expected, places).value(), 1u);
  EXPECT_EQ(read_file(project / ".env"),
            "# keys\r\nANDROID_PACKAGE_NAME= com.acme.app\r\n"
            " ANDROID_PACKAGE_NAME = com.acme.app # the override\r\n"
            "export ANDROID_PACKAGE_NAME='com.acme.app'\r\n"
            "ANDROID_PACKAGE_NAME=\"com.acme.app\"\r\nOTHER='com.old.env'\r\n");
  EXPECT_TRUE(scan_package_names(project.path(), expected).empty());

  // A new package that extends the old one is put in once, not again on top.
  write_file(project / ".env", "ANDROID_PACKAGE_NAME=com.a\nANDROID_PACKAGE_NAME = com.a\n");
  places = scan_package_names(project.path(), "com.a.b");
  ASSERT_EQ(places.size(), 2u);
  ASSERT_TRUE(apply_package_name_fix("com.a.b", places));
  EXPECT_EQ(read_file(project / ".env"),
            "ANDROID_PACKAGE_NAME=com.a.b\nANDROID_PACKAGE_NAME = com.a.b\n");
}

// A rename that cannot reach every listed file changes none of them: a project
// left with its store links on the new package and its data paths on the old
// one would build an app that is wrong in a way nobody is told about.
TEST(PackageFix, AFileItCannotReadOrWriteLeavesEveryFileAsItWas) {
  const std::string a_text = "let l = \"details?id=com.old.a\";\n";
  const std::string b_text = "let d = \"/data/data/com.old.b/files\";\n";
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> spoil;  // after the scan, before the fix
    const char* error;
  };
  const Case cases[] = {
      {"deleted", [](const TempFolder& p) { std::filesystem::remove(p / "src/b.rs"); },
       "No such file or directory"},
      {"no longer UTF-8",
       [](const TempFolder& p) { write_file(p / "src/b.rs", "details?id=com.old.b \xff\n"); },
       "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder project;
    write_file(project / "src/a.rs", a_text);
    write_file(project / "src/b.rs", b_text);
    auto places = scan_package_names(project.path(), expected);
    ASSERT_EQ(places.size(), 2u);
    ASSERT_EQ(places[0].file, project / "src/a.rs");
    c.spoil(project);
    auto result = apply_package_name_fix(expected, places);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(read_file(project / "src/a.rs"), a_text);
  }
  EXPECT_EQ(apply_package_name_fix(expected, {}).value(), 0u);
}

// A full disk while the new texts are written: the error says so and no file
// has changed, since the files are replaced only once every new text is whole.
TEST(PackageFix, AFullDiskLeavesEveryFileAsItWas) {
  TempFolder project;
  const std::string a_text = "let l = \"details?id=com.old.a\";\n";
  const std::string b_text =
      "// " + std::string(3000, 'x') + "\nlet l = \"details?id=com.old.b\";\n";
  write_file(project / "src/a.rs", a_text);
  write_file(project / "src/b.rs", b_text);
  auto places = scan_package_names(project.path(), expected);
  ASSERT_EQ(places.size(), 2u);
  ASSERT_EQ(places[0].file, project / "src/a.rs");
  EXPECT_EXIT(
      {
        // The first file's new text fits under the limit, the second's does not.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = apply_package_name_fix(expected, places);
        std::_Exit(
            !result && result.error().message.find("File too large") != std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(project / "src/a.rs"), a_text);
  EXPECT_EQ(read_file(project / "src/b.rs"), b_text);
  // Nothing part-written is left among the sources; a later fix goes through.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(project / "src"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.rs", "b.rs"}));
  EXPECT_EQ(apply_package_name_fix(expected, places).value(), 2u);
  EXPECT_TRUE(scan_package_names(project.path(), expected).empty());
}

// Killed while it writes (here by the file-size limit's signal): the sources are
// as they were, and the part-written copy is neither a source nor left for good.
TEST(PackageFix, AKilledFixLeavesEveryFileAsItWas) {
  TempFolder project;
  const std::string a_text = "let l = \"details?id=com.old.a\";\n";
  const std::string b_text =
      "// " + std::string(3000, 'x') + "\nlet l = \"details?id=com.old.b\";\n";
  write_file(project / "src/a.rs", a_text);
  write_file(project / "src/b.rs", b_text);
  auto places = scan_package_names(project.path(), expected);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EXIT(
      {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)apply_package_name_fix(expected, places);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_EQ(read_file(project / "src/a.rs"), a_text);
  EXPECT_EQ(read_file(project / "src/b.rs"), b_text);
  EXPECT_EQ(scan_package_names(project.path(), expected), places);
  ASSERT_EQ(apply_package_name_fix(expected, places).value(), 2u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(project / "src"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.rs", "b.rs"}));
}

// A source that is a link to another is one file: replaced once, with the
// places of both names, and the link stays a link.
TEST(PackageFix, ALinkedSourceIsWrittenOnceThroughItsTarget) {
  TempFolder project;
  write_file(project / "src/a.rs", "let l = \"details?id=com.old.a\";\n");
  std::filesystem::create_symlink("a.rs", project / "src/b.rs");
  write_file(project / "src/c.rs", "let d = \"/data/data/com.old.c/x\";\n");
  auto places = scan_package_names(project.path(), expected);
  ASSERT_EQ(places.size(), 3u);
  auto written = apply_package_name_fix(expected, places);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 2u);
  EXPECT_TRUE(std::filesystem::is_symlink(project / "src/b.rs"));
  EXPECT_EQ(read_file(project / "src/a.rs"), "let l = \"details?id=com.acme.app\";\n");
  EXPECT_EQ(read_file(project / "src/c.rs"), "let d = \"/data/data/com.acme.app/x\";\n");
  EXPECT_TRUE(scan_package_names(project.path(), expected).empty());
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
