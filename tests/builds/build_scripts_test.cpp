/*
 * Checks how build scripts are rendered from a set of project values and written into a project
 * folder. The rendering tests hand the text to real bash, shellcheck and sed, so quoting is judged
 * by the tools that read it. The writing tests start from ordinary(), change some fields, call
 * write_build_scripts() on a temporary folder and read the files back. They pin down when a write
 * is refused, which existing scripts may be replaced and what a failed write leaves behind.
 */
#include "builds/build_scripts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "support/temp_folder.hpp"
#include "workspace/project_scan.hpp"

namespace bq::builds {
namespace {

namespace fs = std::filesystem;
using bq::testing::read_file;
using bq::testing::sh;
using bq::testing::shell_quoted;
using bq::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Gives values that render and write without error, so a test can spoil one field and know what
// caused the result. Build number 7 and version code 42 differ, so a swap would show in the text.
BuildScriptValues ordinary(const fs::path& folder) {
  BuildScriptValues v;
  v.project_folder = folder;
  v.app_name = "Tovik Notes";
  v.slug = "tovik";
  v.ios_bundle_id = "com.acme.tovik";
  v.android_package = "com.acme.tovik";
  v.apple_identity = "Apple Distribution: Acme Ltd (AB12CD34EF)";
  v.provisioning_profile = "/home/ann/profiles/tovik.mobileprovision";
  v.version = "1.2.0";
  v.ios_build_number = 7;
  v.android_version_code = 42;
  return v;
}

// What bash makes of one NAME="value" line of a script.
std::string sourced(const std::string& script, const std::string& name) {
  // The last match wins if a name is assigned more than once. Bash evaluates just that line, and
  // printf '%s' adds no newline to the value.
  std::string line;
  for (auto piece : core::split_lines(script))
    if (piece.starts_with(name + "=")) line = std::string(piece);
  return sh("bash -c " + shell_quoted(line + "\nprintf '%s' \"$" + name + "\""));
}

// Upper-casing works on characters, not bytes, and can lengthen the text: ß becomes SS, é becomes
// É. An empty slug leaves the bare prefix with its dot.
TEST(DefaultDxPackage, UpperCasesTheFirstCharacterOnly) {
  EXPECT_EQ(default_dx_package("tovik"), "com.example.Tovik");
  EXPECT_EQ(default_dx_package("Tovik"), "com.example.Tovik");
  EXPECT_EQ(default_dx_package("ßeta"), "com.example.SSeta");
  EXPECT_EQ(default_dx_package("élan_app"), "com.example.Élan_app");
  EXPECT_EQ(default_dx_package(""), "com.example.");
}

TEST(RenderBuildScript, OrdinaryValuesAppearUnchangedAfterTheMarker) {
  bq::testing::TempFolder folder;
  auto v = ordinary(folder.path());
  for (auto name : build_script_names) {
    auto text = render_build_script(name, v);
    EXPECT_TRUE(
        text.starts_with("#!/bin/bash\n# Written by Brightquay before each build — edits "
                         "here are replaced.\n\n"))
        << name;
    EXPECT_EQ(text.find("@@"), std::string::npos) << name;
  }
  auto release = render_build_script("build_android_release.sh", v);
  EXPECT_THAT(release, HasSubstr("PROJECT_NAME=\"tovik\"\n"));
  EXPECT_THAT(release, HasSubstr("NEW_PACKAGE=\"com.acme.tovik\"\n"));
  EXPECT_THAT(release, HasSubstr("OLD_PACKAGE=\"com.example.Tovik\"\n"));
  EXPECT_THAT(release, HasSubstr("V_CODE=42\n"));
  EXPECT_THAT(release, HasSubstr("V_NAME=\"1.2.0\"\n"));
  EXPECT_THAT(release, HasSubstr("DEFAULT_KEY_ALIAS=\"tovik\"\n"));
  EXPECT_THAT(release, HasSubstr("android:label=\"Tovik Notes\""));
  auto ios = render_build_script("build_ios_distribution.sh", v);
  EXPECT_THAT(ios, HasSubstr("APP_NAME=\"Tovik Notes\"\n"));
  EXPECT_THAT(ios, HasSubstr("BUNDLE_ID=\"com.acme.tovik\"\n"));
  EXPECT_THAT(ios, HasSubstr("BUILD_NUMBER=\"7\"\n"));
  EXPECT_THAT(ios, HasSubstr("echo \"   Version 1.2.0 ($BUILD_NUMBER)\""));
  EXPECT_THAT(
      ios, HasSubstr("# build_ios_distribution.sh - Consolidated Build Script for Tovik Notes\n"));
  // A slug of "Tovik" must still give the lower-case alias. Both slugs have five letters, so the
  // line must sit at the same offset, and the alias check on release above rules out that both
  // searches found nothing.
  EXPECT_EQ(render_build_script("build_android_release.sh",
                                [&] {
                                  auto upper = v;
                                  upper.slug = "Tovik";
                                  return upper;
                                }())
                .find("DEFAULT_KEY_ALIAS=\"tovik\""),
            release.find("DEFAULT_KEY_ALIAS=\"tovik\""));
}

// Hostile values must neither break the scripts nor run anything, and come back
// exactly when bash reads the assignment.
TEST(RenderBuildScript, HostileValuesStayInertAndComeBackExactly) {
  // The values try command substitution, quotes with backticks, characters special to sed and
  // regular expressions, variable expansion, text outside ASCII, and a quote followed by a
  // command.
  const std::vector<std::string> hostile = {
      "Tovik \"$(touch /tmp/bq-pwned)\"",
      "Don't `id` me",
      "back\\slash & sed/delims [x]* ^$",
      "$HOME ${PATH} $1",
      "naïve — 日本語 ✨",
      "'; rm -rf / #",
  };
  bq::testing::TempFolder folder;
  for (const auto& value : hostile) {
    SCOPED_TRACE(value);
    auto v = ordinary(folder.path());
    v.app_name = value;
    v.ios_bundle_id = value;
    v.android_package = value;
    v.apple_identity = value;
    v.provisioning_profile = value;
    for (auto name : build_script_names) {
      auto file = folder / std::string(name);
      write_file(file, render_build_script(name, v));
      // bash -n parses without running the script. Shellcheck exits non-zero when it has findings;
      // || true drops that status, so the findings themselves show up in the comparison.
      sh("bash -n " + shell_quoted(file.string()));
      EXPECT_EQ(sh("shellcheck -s bash " + shell_quoted(file.string()) + " || true"), "") << name;
    }
    auto ios = render_build_script("build_ios_distribution.sh", v);
    EXPECT_EQ(sourced(ios, "APP_NAME"), value);
    EXPECT_EQ(sourced(ios, "BUNDLE_ID"), value);
    EXPECT_EQ(sourced(ios, "IDENTITY"), value);
    EXPECT_EQ(sourced(render_build_script("build_android_release.sh", v), "NEW_PACKAGE"), value);

    // The sed contexts: a program built from the value replaces the value by itself.
    auto program = "s/" + detail::sed_pattern(value) + "/" + detail::sed_replacement(value) + "/";
    // An unescaped & in the replacement would insert the whole match again, and an unescaped /
    // would end that part of the program early; the third value contains both.
    EXPECT_EQ(sh("printf '%s' " + shell_quoted(value) + " | sed '" + program + "'"), value);
  }
  EXPECT_FALSE(fs::exists("/tmp/bq-pwned"));
}

TEST(WriteBuildScripts, TheProjectScanReadsTheValuesBack) {
  bq::testing::TempFolder folder;
  auto v = ordinary(folder.path());
  // ordinary() gives both platforms the same identifier; a different one here lets the reads below
  // tell the two fields apart.
  v.android_package = "com.acme.tovik.android";
  ASSERT_TRUE(write_build_scripts(v));
  const auto ios = read_file(folder / "build_ios_distribution.sh");
  const auto release = read_file(folder / "build_android_release.sh");
  EXPECT_EQ(read_shell_var(ios, "APP_NAME"), "Tovik Notes");
  EXPECT_EQ(read_shell_var(ios, "BUNDLE_ID"), "com.acme.tovik");
  EXPECT_EQ(read_shell_var(release, "NEW_PACKAGE"), "com.acme.tovik.android");
  EXPECT_EQ(read_shell_var(release, "V_NAME"), "1.2.0");
}

TEST(WriteBuildScripts, LineBreaksAndUnsafeSlugsAreRefusedBeforeAnyWrite) {
  bq::testing::TempFolder folder;
  struct Case {
    const char* what;
    void (*spoil)(BuildScriptValues&);
    const char* message;
  };
  // Line feed and carriage return both count as line breaks. The slugs would climb out of a folder
  // if joined to a path. A null message means that just the word "step." is looked for.
  const Case cases[] = {
      {"app name", [](BuildScriptValues& v) { v.app_name = "Tovik\nrm -rf ~"; },
       "App Name holds a line break, which a build script can't carry. Change it in the App step."},
      {"identity", [](BuildScriptValues& v) { v.apple_identity = "a\rb"; },
       "Apple Identity holds a line break, which a build script can't carry. Change it in the "
       "Accounts step."},
      {"dots", [](BuildScriptValues& v) { v.slug = ".."; }, nullptr},
      {"slash", [](BuildScriptValues& v) { v.slug = "../../x"; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = ordinary(folder.path());
    c.spoil(v);
    auto written = write_build_scripts(v);
    ASSERT_FALSE(written);
    if (c.message) {
      EXPECT_EQ(written.error().message, c.message);
    }
    EXPECT_THAT(written.error().message, HasSubstr("step."));
    EXPECT_FALSE(fs::exists(folder / "build_apk.sh"));
  }
}

TEST(WriteBuildScripts, OwnershipRules) {
  // The marked text mentions Brightquay in a comment but lacks the full marker line, and it still
  // counts as replaceable. The not_utf8 text has the word too, yet the bytes \xff\xfe make it
  // invalid UTF-8, so it must be left as it is.
  const std::string marked = "#!/bin/bash\n# Brightquay wrote me\necho old\n";
  const std::string own = "#!/bin/bash\necho mine\n";
  const std::string not_utf8 = "#!/bin/bash\necho \xff\xfe Brightquay\n";
  // What an older release wrote, before the marker line, for other values.
  auto older_values = ordinary("/elsewhere");
  older_values.slug = "old-slug";
  older_values.version = "0.9";
  // The erase takes out the marker and the newline after it, hence the + 1. Slug and version
  // differ from those of ordinary(), so a legacy script must be recognised without knowing the
  // values it was rendered with.
  std::string legacy = render_build_script("build_apk.sh", older_values);
  legacy.erase(legacy.find(build_script_marker), build_script_marker.size() + 1);
  // present holds the files put in the folder first, as name and text; written is the exact answer
  // expected, order included. A name in present but not in written is a script that must survive
  // untouched.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> present;
    std::vector<std::string> written;
  };
  // Ownership is decided script by script: missing ones are created even beside the user's own,
  // and a marked neighbour gives no right to replace an own one. With an own
  // build_android_release.sh alone, the other three are written.
  const Case cases[] = {
      {"none present",
       {},
       {"build_ios_distribution.sh", "build_android_release.sh", "build_android.sh",
        "build_apk.sh"}},
      {"all marked",
       {{"build_ios_distribution.sh", marked},
        {"build_android_release.sh", marked},
        {"build_android.sh", marked},
        {"build_apk.sh", marked}},
       {"build_ios_distribution.sh", "build_android_release.sh", "build_android.sh",
        "build_apk.sh"}},
      {"own release script, nothing marked",
       {{"build_android_release.sh", own}},
       {"build_ios_distribution.sh", "build_android.sh", "build_apk.sh"}},
      {"legacy apk script beside a marked one",
       {{"build_ios_distribution.sh", marked}, {"build_apk.sh", legacy}},
       {"build_ios_distribution.sh", "build_android_release.sh", "build_android.sh",
        "build_apk.sh"}},
      {"own apk script beside a marked one stays",
       {{"build_ios_distribution.sh", marked}, {"build_apk.sh", own}},
       {"build_ios_distribution.sh", "build_android_release.sh", "build_android.sh"}},
      {"legacy apk script alone",
       {{"build_ios_distribution.sh", own},
        {"build_android_release.sh", own},
        {"build_android.sh", own},
        {"build_apk.sh", own}},
       {}},
      {"own release script beside a marked one stays",
       {{"build_apk.sh", marked}, {"build_android_release.sh", own}},
       {"build_ios_distribution.sh", "build_android.sh", "build_apk.sh"}},
      {"not UTF-8 is left alone and marks nothing",
       {{"build_ios_distribution.sh", not_utf8}, {"build_apk.sh", own}},
       {"build_android_release.sh", "build_android.sh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bq::testing::TempFolder folder;
    for (const auto& [name, text] : c.present) write_file(folder / name, text);
    auto written = write_build_scripts(ordinary(folder.path()));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, c.written);
    for (const auto& [name, text] : c.present) {
      bool rewritten = std::find(c.written.begin(), c.written.end(), name) != c.written.end();
      if (!rewritten) {
        EXPECT_EQ(read_file(folder / name), text) << name;
      }
    }
    for (const auto& name : c.written)
      EXPECT_THAT(read_file(folder / name), HasSubstr("Written by Brightquay")) << name;
  }
}

TEST(WriteBuildScripts, AScriptTheUserWroteStaysTheirsOnEveryBuild) {
  bq::testing::TempFolder folder;
  const std::string own = "#!/bin/bash\necho mine\n";
  for (auto name : {"build_apk.sh", "build_android.sh"}) write_file(folder / name, own);
  // From the second round on, the folder also holds scripts written by the first. Their presence
  // must not turn the user's two files into replaceable ones.
  for (int build = 1; build <= 3; ++build) {
    auto written = write_build_scripts(ordinary(folder.path()));
    ASSERT_TRUE(written);
    EXPECT_THAT(*written, ElementsAre("build_ios_distribution.sh", "build_android_release.sh"))
        << "build " << build;
  }
  EXPECT_EQ(read_file(folder / "build_apk.sh"), own);
  EXPECT_EQ(read_file(folder / "build_android.sh"), own);
  EXPECT_FALSE(is_users_build_script(folder / "build_android_release.sh"));
  EXPECT_TRUE(is_users_build_script(folder / "build_apk.sh"));
}

TEST(WriteBuildScripts, AFailedWriteIsAnErrorAndKeepsTheOldScript) {
  bq::testing::TempFolder folder;
  ASSERT_TRUE(write_build_scripts(ordinary(folder.path())));
  const auto before = read_file(folder / "build_apk.sh");
  // A full disk, also for root: no file may grow past a few bytes.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Going over the limit normally raises SIGXFSZ, which kills the process; with the signal
  // ignored, the write fails with an error instead. Only the soft limit drops to 16 bytes, less
  // than a script's opening lines; the hard limit stays, so an ordinary user may raise the soft
  // one again.
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto v = ordinary(folder.path());
  v.version = "2.0.0";
  auto written = write_build_scripts(v);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and handler are put back before the assertions, since a failing ASSERT_FALSE returns at
  // once and would leave later tests under the 16-byte limit.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written);
  // The iOS script is first in the writing order, so its failure is the one reported, and
  // build_apk.sh must still hold its earlier text.
  EXPECT_THAT(written.error().message, HasSubstr("Could not write build_ios_distribution.sh: "));
  EXPECT_EQ(read_file(folder / "build_apk.sh"), before);
  EXPECT_FALSE(is_users_build_script(folder / "build_apk.sh"));
}

TEST(WriteBuildScripts, RewriteCarriesTheCurrentVersionIntoBothReleaseScripts) {
  bq::testing::TempFolder folder;
  auto v = ordinary(folder.path());
  ASSERT_TRUE(write_build_scripts(v));
  v.version = "2.0.1";
  auto written = write_build_scripts(v);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 4u);
  EXPECT_THAT(read_file(folder / "build_ios_distribution.sh"), HasSubstr("Version 2.0.1 ("));
  EXPECT_THAT(read_file(folder / "build_android_release.sh"), HasSubstr("V_NAME=\"2.0.1\""));
}

}  // namespace
}  // namespace bq::builds
