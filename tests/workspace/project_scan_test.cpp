/*
 * Checks how a project record is filled from the files of an app folder. The line readers pick
 * single values out of TOML, shell and Appfile text; scan_project_files uses such values for
 * names, ids and platform, and fill_version_defaults supplies versions, build numbers and the
 * profile. open_project_state gives the combined result and saves it. Tests write small files into
 * a temporary folder, run one of these and compare the record, often with sources that disagree so
 * that the result shows which one won.
 */
#include "workspace/project_scan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "project/project_file.hpp"
#include "support/temp_folder.hpp"

namespace bq {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

const fs::path fixtures = fs::path(BQ_FIXTURES_DIR) / "real-dioxus";

// The target folder must exist already, and copy_file throws if the file is there.
void copy_fixture(const std::string& project, const std::string& file, const fs::path& into) {
  fs::copy_file(fixtures / project / file, into / file);
}

TEST(LineReaders, ReadAsTheScanNeeds) {
  // Mixes the awkward cases: a carriage return, a key before any section, a trailing comment, a
  // hash inside quotes, a repeated section and a line without spaces or quotes.
  const std::string toml =
      "name = \"top\"\r\n"
      "[bundle]\n"
      "  identifier = \"com.acme.app\" # the id\n"
      "name = \"Hash#Name\"\n"
      "[mobile.ios] # comment\n"
      "version = \"9.9\"\n"
      "[mobile.ios]\n"
      "version = \"\"\n"
      "version = \"1.0\"\n"
      "[android]\n"
      "package=com.acme.droid\n";
  EXPECT_EQ(read_toml_value(toml, "bundle", "identifier"), "com.acme.app");
  // A hash ends the value even inside quotes, so "Hash#Name" gives Hash.
  EXPECT_EQ(read_toml_value(toml, "bundle", "name"), "Hash");
  EXPECT_EQ(read_toml_value(toml, "bundle", "publisher"), std::nullopt);
  EXPECT_EQ(read_toml_value(toml, "android", "package"), "com.acme.droid");
  // A header with a comment is not recognised; the first matching line decides.
  EXPECT_EQ(read_toml_value(toml, "mobile.ios", "version"), std::nullopt);
  // The name on the first line stands before any header and is not taken for a section the file
  // lacks.
  EXPECT_EQ(read_toml_value(toml, "application", "name"), std::nullopt);

  const std::string script =
      "#!/bin/bash\n"
      "export VERSION=\"7.0\"\n"
      "BUNDLE_ID=\"${BASE}.app\"\n"
      "BUNDLE_ID=$OTHER\n"
      "  BUNDLE_ID='com.acme.tovik' # set by hand\r\n"
      "APP_NAME=\n"
      "APP_NAME=\"Tovik Notes\"\n"
      "DISPLAY_NAME=Tovik#1\n";
  // The first two assignments contain a dollar sign and are passed over, since their values are
  // known only when the script runs. The third is taken despite its indent, single quotes, comment
  // and carriage return.
  EXPECT_EQ(read_shell_var(script, "BUNDLE_ID"), "com.acme.tovik");
  // An empty assignment does not end the search; the next line with the same name supplies the
  // value.
  EXPECT_EQ(read_shell_var(script, "APP_NAME"), "Tovik Notes");
  // A hash directly after text stays part of the value, unlike in the TOML reader.
  EXPECT_EQ(read_shell_var(script, "DISPLAY_NAME"), "Tovik#1");
  // A line that begins with export does not count as an assignment to VERSION.
  EXPECT_EQ(read_shell_var(script, "VERSION"), std::nullopt);

  const std::string appfile =
      "app_identifier_extra(\"no\")\n"
      "app_identifier(\"com.acme.ios\")\n"
      "package_name 'com.acme.android\"\n"
      "json_key_file \n"
      "apple_id(\"\")\n";
  // The name must match in full, so app_identifier_extra on the line before is not mistaken for
  // it.
  EXPECT_EQ(read_appfile_value(appfile, "app_identifier"), "com.acme.ios");
  // The closing quote need not be the same kind as the opening one.
  EXPECT_EQ(read_appfile_value(appfile, "package_name"), "com.acme.android");
  EXPECT_EQ(read_appfile_value(appfile, "apple_id"), std::nullopt);
  // Without a closing quote the value runs to the end of the text.
  EXPECT_EQ(read_appfile_value("team_id(\"ABC", "team_id"), "ABC");

  const std::string any = "[android]\n version_code = \"41\" \nversion_name=\n";
  EXPECT_EQ(read_key_anywhere(any, "version_code"), "41");
  // An empty value comes back as an empty string here, so callers can tell it from a missing key.
  // The Appfile reader gives no value for an empty one.
  EXPECT_EQ(read_key_anywhere(any, "version_name"), "");
  EXPECT_EQ(read_key_anywhere(any, "missing"), std::nullopt);
}

Settings settings_with(std::string short_version, std::string profile = "") {
  Settings settings;
  settings.ios_short_version = std::move(short_version);
  settings.provisioning_profile = std::move(profile);
  return settings;
}

TEST(OpenProjectState, FillsAFreshRecordFromARealProject) {
  TempFolder project;
  copy_fixture("AD-Archer__RustySound", "Dioxus.toml", project.path());
  copy_fixture("AD-Archer__RustySound", "Cargo.toml", project.path());
  // The ids in this file and in the Appfile end in .droid and .ios, so the results show which file
  // each platform's id came from.
  write_file(project / "target/dx/rustysound/release/android/app/app/build.gradle.kts",
             "android {\n    defaultConfig {\n        applicationId = "
             "\"app.adarcher.rustysound.droid\"\n");
  write_file(project / "fastlane/Appfile", "app_identifier(\"app.adarcher.rustysound.ios\")\n");
  // The spaces around the number must not prevent it from being read.
  write_file(project / "build_number.txt", "  41 \n");

  auto state = open_project_state(project.path(), settings_with("2.1"));
  EXPECT_EQ(state.app_name, "RustySound");
  EXPECT_EQ(state.project_slug, "rustysound");
  EXPECT_EQ(state.ios_bundle_id, "app.adarcher.rustysound.ios");
  EXPECT_EQ(state.android_bundle_id, "app.adarcher.rustysound.droid");
  // Only an Android build was made.
  EXPECT_EQ(state.platform_type, PlatformType::Android);
  EXPECT_EQ(state.version, "2.1");
  // The file holds 41 and the record gets the number after it, 42.
  EXPECT_EQ(state.ios_build_number, 42u);
  // No file here gives an Android version code, so it starts at 1.
  EXPECT_EQ(state.android_version_code, 1u);
  // Opening also saves: the file on disk must equal the returned record as written out.
  EXPECT_EQ(read_file(project_file_path(project.path())), *write_project_state(state));
}

TEST(OpenProjectState, ScriptsEnvAndDioxusDefaults) {
  TempFolder project;
  write_file(project / "Cargo.toml", "[package]\nname = \"tovik\"\n");
  write_file(project / "Dioxus.toml",
             "[application]\nname = \"tovik-app\"\n[android]\nversion_name = \"2.0\"\n"
             "version_code = 4294967295\n");
  // This BUNDLE_ID refers to another variable and is no use as an id, which leaves the iOS id to
  // come from .env.
  write_file(project / "build_ios_distribution.sh", "BUNDLE_ID=\"$BASE\"\nVERSION=\"1.2.3.4\"\n");
  write_file(project / "build_android_release.sh", "NEW_PACKAGE=\"com.acme.script\"\n");
  // The empty Android name here and the blank one in fastlane/.env are both passed over, so the id
  // comes from NEW_PACKAGE in the build script.
  write_file(project / ".env", "APP_IDENTIFIER=com.acme.env\nANDROID_PACKAGE_NAME=\n");
  write_file(project / "fastlane/.env", "ANDROID_PACKAGE_NAME=  \n");

  auto state = open_project_state(project.path(), settings_with("1.0"));
  // The display name follows the Dioxus application name, while the slug follows the Cargo package
  // name.
  EXPECT_EQ(state.app_name, "tovik-app");
  EXPECT_EQ(state.project_slug, "tovik");
  EXPECT_EQ(state.ios_bundle_id, "com.acme.env");
  EXPECT_EQ(state.android_bundle_id, "com.acme.script");
  // Both scripts: both platforms stay.
  EXPECT_EQ(state.platform_type, PlatformType::IosAndroid);
  // The four-part script version is dropped without trying later candidates;
  // the defaults then take version_name.
  EXPECT_EQ(state.version, "2.0");
  // A version code at the top saturates instead of wrapping to 0.
  EXPECT_EQ(state.android_version_code, 4294967295u);
}

TEST(OpenProjectState, OnlyACargoToml) {
  TempFolder project;
  copy_fixture("Arrata-TTRPG__Arrata-APP", "Cargo.toml", project.path());
  // Text that is not a number is ignored, and the build number falls back to 1.
  write_file(project / "build_number.txt", "forty-one");
  auto state = open_project_state(project.path(), settings_with("1.0"));
  // Starts from what loading an empty folder gives, so the comparison covers the whole record and
  // only the four fields set below may differ. The temporary folder lasts until the end of this
  // statement, long enough for the load.
  ProjectState expected = load_project_state(TempFolder().path());
  expected.project_slug = "arrata_app";
  expected.version = "1.0";
  expected.ios_build_number = 1;
  expected.android_version_code = 1;
  EXPECT_EQ(state, expected);
  EXPECT_TRUE(fs::exists(project_file_path(project.path())));
}

TEST(ScanProjectFiles, AppFolderNameAndSigns) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string slug;
    PlatformType platform;
  };
  // A built folder decides the slug only when it is the sole one; with a and b the package name
  // tovik is kept. Signs for one platform narrow the record to it, while signs for both, or none,
  // leave IosAndroid.
  const Case cases[] = {
      {"one built folder not named like the package",
       {"target/dx/tovik-desktop/release/ios/x"},
       "tovik-desktop",
       PlatformType::Ios},
      {"two built folders, neither named like the package",
       {"target/dx/a/release/x", "target/dx/b/release/x"},
       "tovik",
       PlatformType::IosAndroid},
      {"a folder without release is no build",
       {"target/dx/other/debug/x", "app-release.aab"},
       "tovik",
       PlatformType::Android},
      {"Entitlements.plist signs iOS", {"Entitlements.plist"}, "tovik", PlatformType::Ios},
      {"names are case-sensitive",
       {"APP.IPA", "entitlements.plist"},
       "tovik",
       PlatformType::IosAndroid},
      {"iOS and Android signs", {"a.ipa", "b.apk"}, "tovik", PlatformType::IosAndroid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own folder, or signs from an earlier case would count in the next one.
    TempFolder project;
    write_file(project / "Cargo.toml", "[package]\nname = \"tovik\"\n");
    // The files are empty because their names and places alone are the signs.
    for (const auto& file : c.files) write_file(project / file, "");
    ProjectState state = default_project_state();
    // The slug is blank at first and gets filled in every case, so each scan reports a change.
    EXPECT_TRUE(scan_project_files(state, project.path()));
    EXPECT_EQ(state.project_slug, c.slug);
    EXPECT_EQ(state.platform_type, c.platform);
  }
}

TEST(ScanProjectFiles, NeverOverwritesAndNeedsAChangeForTheFreshRule) {
  TempFolder project;
  write_file(
      project / "Dioxus.toml",
      "[bundle]\nidentifier = \"com.other\"\nname = \"Other\"\n[mobile.ios]\nversion = \"3.0\"\n");
  write_file(project / "app.aab", "");

  // All four identity fields are set but the version is blank. The scan still reports no change,
  // although the folder offers a version and an Android sign.
  ProjectState filled = default_project_state();
  filled.app_name = "Mine";
  filled.project_slug = "mine";
  filled.ios_bundle_id = "com.mine";
  filled.android_bundle_id = "com.mine.droid";
  ProjectState before = filled;
  EXPECT_FALSE(scan_project_files(filled, project.path()));
  EXPECT_EQ(filled, before);

  // A partly filled record is not fresh: blanks fill, platform and version stay.
  ProjectState partly = default_project_state();
  // The padding shows that a name already present is kept exactly, without trimming.
  partly.app_name = " Mine ";
  EXPECT_TRUE(scan_project_files(partly, project.path()));
  EXPECT_EQ(partly.app_name, " Mine ");
  EXPECT_EQ(partly.ios_bundle_id, "com.other");
  EXPECT_EQ(partly.platform_type, PlatformType::IosAndroid);
  EXPECT_EQ(partly.version, "");

  // A fresh record that finds no identity keeps platform and version.
  TempFolder bare;
  // An Android package alone fills no identity field, so it may not narrow the platform either.
  write_file(bare / "app.aab", "");
  ProjectState fresh = default_project_state();
  fresh.version = "0.1";
  EXPECT_FALSE(scan_project_files(fresh, bare.path()));
  EXPECT_EQ(fresh.platform_type, PlatformType::IosAndroid);
  EXPECT_EQ(fresh.version, "0.1");

  // A fresh record that does: the Android sign and the Dioxus version win.
  ProjectState fresh_found = default_project_state();
  // A version already in the record normally stays, but a fresh record that gains an identity
  // takes 3.0 from the Dioxus file instead.
  fresh_found.version = "0.1";
  EXPECT_TRUE(scan_project_files(fresh_found, project.path()));
  EXPECT_EQ(fresh_found.platform_type, PlatformType::Android);
  EXPECT_EQ(fresh_found.version, "3.0");
}

TEST(ScanProjectFiles, APackageNameThatIsNoPlainFolderNameIsNotFollowed) {
  TempFolder project;
  write_file(project / "Cargo.toml", "[package]\nname = \"../escape\"\n");
  // This is where the name would lead if joined to the build folder: target/dx/../escape is
  // target/escape. The blank Android id below shows that the file was not read.
  write_file(project / "target/escape/release/android/app/app/build.gradle.kts",
             "applicationId = \"com.outside\"\n");
  ProjectState state = default_project_state();
  EXPECT_TRUE(scan_project_files(state, project.path()));
  // The name is still stored as the slug unchanged; only its use as a folder name is refused.
  EXPECT_EQ(state.project_slug, "../escape");
  EXPECT_EQ(state.android_bundle_id, "");
}

TEST(FillVersionDefaults, FallbacksAndTheSettingsProfile) {
  TempFolder project;
  const auto profile = project / "wild.mobileprovision";
  // The wildcard covers ids that begin with com.acme. and so fits com.acme.app, and even the bare
  // "com.acme." of the third case, but not com.other.app.
  write_file(profile,
             "<plist><dict><key>application-identifier</key><string>TEAM1.com.acme.*</string>"
             "<key>TeamIdentifier</key><array><string>TEAM1</string></array></dict></plist>");

  struct Case {
    const char* name;
    std::string dioxus;
    std::string short_version;
    std::string bundle_id;
    std::string profile;
    std::string version;
    std::string expected_profile;
  };
  // The version comes from version_name if valid, then from the setting, then 1.0.0. "4.5b" and
  // "one" are both invalid, so each passes the choice on to the next source.
  const Case cases[] = {
      {"valid version_name", "version_name = \"4.5.6\"\n", "1.0", "com.acme.app", profile.string(),
       "4.5.6", profile.string()},
      {"invalid version_name uses the setting", "version_name = \"4.5b\"\n", "2.0", "com.other.app",
       profile.string(), "2.0", ""},
      {"invalid setting gives 1.0.0", "", "one", "com.acme.", profile.string(), "1.0.0",
       profile.string()},
      {"unreadable profile is not taken", "", "1.0", "com.acme.app",
       (project / "missing.mobileprovision").string(), "1.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the file of the case before; an empty text leaves no version_name to find.
    write_file(project / "Dioxus.toml", c.dioxus);
    ProjectState state = default_project_state();
    state.ios_bundle_id = c.bundle_id;
    // The version is blank at the start of each case, so there is always something to fill.
    EXPECT_TRUE(
        fill_version_defaults(state, project.path(), settings_with(c.short_version, c.profile)));
    EXPECT_EQ(state.version, c.version);
    EXPECT_EQ(state.provisioning_profile, c.expected_profile);
  }

  // With all four fields set there is nothing to fill, and the profile offered by the settings
  // does not count as a change.
  ProjectState complete = default_project_state();
  complete.version = "1.0";
  complete.ios_build_number = 3;
  complete.android_version_code = 4;
  complete.provisioning_profile = "/keep.mobileprovision";
  EXPECT_FALSE(
      fill_version_defaults(complete, project.path(), settings_with("1.0", profile.string())));
}

TEST(OpenProjectState, AnUnreadableProjectFileSurvivesBesideTheFilledOne) {
  TempFolder project;
  write_file(project / "Cargo.toml", "[package]\nname = \"tovik\"\n");
  // This is valid JSON, but the version is a number where the record holds text, so it cannot be
  // loaded as a record.
  const std::string broken = "{\"app_name\": \"Tovik\", \"version\": 2}";
  write_file(project_file_path(project.path()), broken);

  auto state = open_project_state(project.path(), settings_with("1.0"));
  EXPECT_EQ(state.project_slug, "tovik");
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(project.path())) {
    // The name is matched by its start because the rest of it is not fixed.
    if (!entry.path().filename().string().starts_with("brightquay.json.unreadable-")) continue;
    ++copies;
    EXPECT_EQ(read_file(entry.path()), broken);
  }
  // The loop would also pass if it found no copy at all, so the count proves that exactly one was
  // kept.
  EXPECT_EQ(copies, 1);
  // The original path now holds a readable record equal to the one returned.
  EXPECT_EQ(load_project_state(project.path()), state);
}

}  // namespace
}  // namespace bq
