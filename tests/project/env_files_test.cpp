/*
 * Checks how settings are read from .env files and from Gradle-style text. The parser tests write
 * real files in a temporary folder and compare the whole map, so an entry too many fails as surely
 * as a missing one. The later tests build on that: they layer project files over an ambient file,
 * search from the working folder, and look a name up in the map before the process environment.
 * Tests that change the working folder or the environment put it back, since both belong to the
 * whole process.
 */
#include "project/env_files.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace bq {
namespace {

namespace fs = std::filesystem;

// A temporary folder that writes files by relative name; the name may hold folders, as in
// "project/fastlane/.env".
class EnvFolder : public bq::testing::TempFolder {
 public:
  fs::path write(const std::string& name, const std::string& text) const {
    auto file = path() / name;
    bq::testing::write_file(file, text);
    return file;
  }
};

TEST(EnvFiles, ParsesLinesByTheFileRules) {
  EnvFolder dir;
  auto file = dir.write(".env",
                        "# comment\n"
                        "  NAME  =  value  \r\n"
                        "QUOTED = \"  spaced  \"\n"
                        "NESTED=\"'both'\"\n"
                        "KEEP_INNER='\"kept\"'\n"
                        "OPEN=\"unclosed\n"
                        "EQUALS=a=b==c\n"
                        "NOTE=value # a comment, as fastlane reads it\n"
                        "EMPTY=\n"
                        "no equals sign here\n"
                        "   # indented comment=1\n"
                        "export EXPORTED=1\n"
                        "TWICE=first\n"
                        "TWICE=second\n"
                        "\xC2\xA0TABBED\t=\tnbsp\xC2\xA0\n"
                        "LAST=no newline");
  // One matching pair of outer quotes is removed, so "'both'" keeps its inner pair and an unclosed
  // quote stays as text. A line is split at its first equals sign, which gives EQUALS the value
  // a=b==c. Blanks around names and values go, the non-breaking space (C2 A0) included, but blanks
  // inside quotes stay. For a repeated name the last line counts.
  EnvMap want = {{"NAME", "value"},      {"QUOTED", "  spaced  "},
                 {"NESTED", "'both'"},   {"KEEP_INNER", "\"kept\""},
                 {"OPEN", "\"unclosed"}, {"EQUALS", "a=b==c"},
                 {"NOTE", "value"},      {"EMPTY", ""},
                 {"EXPORTED", "1"},      {"TWICE", "second"},
                 {"TABBED", "nbsp"},     {"LAST", "no newline"}};
  EXPECT_EQ(parse_env_file(file), want);
}

TEST(EnvFiles, UnreadableOrNonUtf8FilesGiveNothing) {
  EnvFolder dir;
  // The length is given because the text holds zero bytes, at the first of which a plain C string
  // would end: two mark bytes and four characters of two bytes make 10.
  std::string utf16("\xFF\xFEN\0A\0=\0x\0", 10);
  EXPECT_TRUE(parse_env_file(dir.write("utf16.env", utf16)).empty());
  // C3 opens a two-byte sequence that "(" cannot continue. The one bad line costs the whole file,
  // GOOD=1 included.
  EXPECT_TRUE(parse_env_file(dir.write("bad.env", "GOOD=1\nBAD=\xC3(\n")).empty());
  EXPECT_TRUE(parse_env_file(dir.path() / "missing.env").empty());
  // A folder given in place of a file also yields an empty map.
  EXPECT_TRUE(parse_env_file(dir.path()).empty());
}

TEST(EnvFiles, ProjectFilesOverlayTheNearestAmbientFile) {
  EnvFolder dir;
  dir.write("work/.env", "SHARED=ambient\nAMBIENT_ONLY=yes\n");
  dir.write("program/.env", "SHARED=beside program\nPROGRAM_ONLY=yes\n");
  dir.write("project/.env", "SHARED=project\nTOP=top\nBOTH=top\n");
  dir.write("project/fastlane/.env", "BOTH=fastlane\n");
  std::vector<fs::path> files = {dir.path() / "project/.env", dir.path() / "project/fastlane/.env"};

  // work comes first and has a .env, so program's file is not merged in and PROGRAM_ONLY is
  // absent. The listed files then overlay it in order: SHARED goes from ambient to project, and
  // BOTH from top to fastlane.
  auto env = detail::load_env_map_from({dir.path() / "work", dir.path() / "program"}, files);
  EXPECT_EQ(
      env,
      (EnvMap{
          {"SHARED", "project"}, {"AMBIENT_ONLY", "yes"}, {"TOP", "top"}, {"BOTH", "fastlane"}}));

  // The first folder holding a .env ends the search, even when that file has no entries.
  dir.write("empty/.env", "# nothing\n");
  env = detail::load_env_map_from({dir.path() / "none", dir.path() / "empty", dir.path() / "work"},
                                  {});
  EXPECT_TRUE(env.empty());
  // Here none has no .env, so the search moves on to program.
  env = detail::load_env_map_from({dir.path() / "none", dir.path() / "program"}, {});
  EXPECT_EQ(env.at("SHARED"), "beside program");
}

TEST(EnvFiles, AmbientSearchStartsInTheWorkingFolder) {
  EnvFolder dir;
  dir.write(".env", "BQ_AMBIENT_TEST=from working folder\n");
  dir.write("project/fastlane/.env", "FASTLANE=1\n");
  auto folders = detail::ambient_env_folders();
  ASSERT_GE(folders.size(), 2u);
  EXPECT_EQ(folders.back(), fs::path("/"));

  // The working folder is shared by the whole process, so it is put back before the comparison and
  // before dir is removed.
  auto old = fs::current_path();
  fs::current_path(dir.path());
  auto env = load_project_env(dir.path() / "project");
  fs::current_path(old);
  EXPECT_EQ(env, (EnvMap{{"BQ_AMBIENT_TEST", "from working folder"}, {"FASTLANE", "1"}}));
}

TEST(EnvFiles, LookupPrefersTheMapAndTreatsEmptyAsUnset) {
  ::setenv("BQ_LOOKUP_SET", "from process", 1);
  ::setenv("BQ_LOOKUP_EMPTY", "", 1);
  ::setenv("BQ_LOOKUP_BAD", "\xFF", 1);
  // The empty entry stands for a name that a file sets to nothing while the process has a value
  // for it.
  EnvMap env = {{"BQ_LOOKUP_SET", ""}, {"IN_FILE", "file value"}};
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"IN_FILE", "file value"},
      {"BQ_LOOKUP_SET", std::nullopt},  // the file's empty value wins over the process
      {"BQ_LOOKUP_EMPTY", std::nullopt},
      {"BQ_LOOKUP_BAD", std::nullopt},
      {"BQ_LOOKUP_UNSET", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_env_value(env, c.name), c.want) << c.name;
  // With no entry in the map the process value is used, which shows that the empty entry above was
  // what hid it.
  EXPECT_EQ(lookup_env_value({}, "BQ_LOOKUP_SET"), "from process");
  ::unsetenv("BQ_LOOKUP_SET");
  ::unsetenv("BQ_LOOKUP_EMPTY");
  ::unsetenv("BQ_LOOKUP_BAD");
}

TEST(EnvFiles, ReadSettingValueTakesTheFirstMatchingLine) {
  const std::string gradle =
      "android {\n"
      "    namespace = \"com.example.app\"\n"
      "    defaultConfig {\n"
      "        applicationId = \"com.example.app\" \r\n"
      "        applicationId = \"second\"\n"
      "        versionName = \"'1.0'\"\n"
      "        versionCode = 7\n"
      "        empty =   \n";
  // An empty value and a missing key are different answers: "empty" gives "", targetSdk gives
  // nothing. The second applicationId is passed over, and "android {" is no key because its line
  // has no equals sign.
  struct Case {
    std::string key;
    std::optional<std::string> want;
  } cases[] = {
      {"applicationId", "com.example.app"},
      {"versionName", "'1.0'"},
      {"versionCode", "7"},
      {"empty", ""},
      {"namespace", "com.example.app"},
      {"targetSdk", std::nullopt},
      {"android {", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_setting_value(gradle, c.key), c.want) << c.key;
}

}  // namespace
}  // namespace bq
