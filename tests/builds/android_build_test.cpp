/*
 * Checks the Android build from its single text edits up to whole runs. The first tests call the
 * rewriting and folder functions directly on strings and temporary folders. The NativeBuild
 * fixture then spawns build_android as a task on a fake machine and drives the UI harness until
 * the result arrives. Faults go in through FAKE_ environment variables, removed files or a lowered
 * file size limit; the outcome is read from the returned path or error, the build log and the
 * files in the project folder. Tests that build repeatedly clear the log before the next run,
 * since its lines would otherwise mix.
 */
#include "builds/android_build.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builds/verify.hpp"
#include "support/android_fakes.hpp"
#include "support/temp_folder.hpp"
#include "ui/task.hpp"
#include "ui/testing.hpp"

namespace bq::builds {
namespace {

namespace fs = std::filesystem;
using bq::testing::read_file;
using bq::testing::sh;
using bq::testing::shell_quoted;
using bq::testing::write_file;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

TEST(SetAssignment, RewritesOnlyWholeKeysWithTheirValueForm) {
  // Only the first, second and last lines may change. The others are lookalikes: a longer key on
  // either side, a value that is not a quoted string, and a key preceded by a non-ASCII letter,
  // which must count as part of the word. Spacing around the equals sign becomes one blank on each
  // side, and the trailing comment survives.
  const std::string gradle =
      "versionCode=7\n"
      "    versionName = \"1.0\"\n"
      "app_versionCode = 1\n"
      "versionCodeOverride = 1\n"
      "versionName = rootProject.name\n"
      "éversionCode = 5\n"
      "val x = versionCode   =   9 // twice\n";
  EXPECT_EQ(set_gradle_versions(gradle, "com.example.Tovik", "com.acme.tovik", 42, "2.1.0"),
            "versionCode = 42\n"
            "    versionName = \"2.1.0\"\n"
            "app_versionCode = 1\n"
            "versionCodeOverride = 1\n"
            "versionName = rootProject.name\n"
            "éversionCode = 5\n"
            "val x = versionCode = 42 // twice\n");
  // The number is written bare and the name in quotes, so each value keeps its TOML type.
  EXPECT_EQ(set_toml_versions("[android]\nversion_code=3\nversion_name =\"0.9.0\"\n", 4, "1.0"),
            "[android]\nversion_code = 4\nversion_name = \"1.0\"\n");
  // Without a closing quote there is no telling where the old value ends, so the text comes back
  // unchanged.
  EXPECT_EQ(set_assignment("versionName = \"unterminated", "versionName", "2", true),
            "versionName = \"unterminated");
  // The old package is replaced inside another quoted value too, and missing version keys are not
  // added.
  EXPECT_EQ(set_gradle_versions("namespace = \"com.example.Tovik\"\n", "com.example.Tovik",
                                "com.acme.tovik", 1, "1"),
            "namespace = \"com.acme.tovik\"\n");
}

TEST(KotlinString, EscapesBackslashQuoteAndDollar) {
  EXPECT_EQ(kotlin_string("plain"), "\"plain\"");
  // In a Kotlin string an unescaped dollar sign would start a template, so c$d would read a
  // variable d. Quote and backslash each gain a backslash as well.
  EXPECT_EQ(kotlin_string("a\\b\"c$d"), "\"a\\\\b\\\"c\\$d\"");
}

TEST(InjectSigningConfig, BlockBeforeBuildTypesAndReferenceInRelease) {
  // The input has CRLF line ends and the expected text plain LF. The passwords never enter the
  // file: Gradle reads them from the environment, and the key password falls back to the
  // keystore's when ANDROID_KEY_PASSWORD is unset. Path and alias are written out, so both need
  // the Kotlin escaping.
  const std::string gradle =
      "android {\r\n    buildTypes {\r\n        getByName(\"release\") {\r\n"
      "            isMinifyEnabled = false\r\n        }\r\n    }\r\n}\r\n";
  // On Linux a backslash is an ordinary character of a file name.
  EXPECT_EQ(inject_signing_config(gradle, "/home/me/keys\\up$load.jks", "tov$ik"),
            "android {\n"
            "    signingConfigs {\n"
            "        create(\"release\") {\n"
            "            storeFile = file(\"/home/me/keys\\\\up\\$load.jks\")\n"
            "            storePassword = System.getenv(\"ANDROID_KEYSTORE_PASSWORD\")\n"
            "            keyAlias = \"tov\\$ik\"\n"
            "            keyPassword = System.getenv(\"ANDROID_KEY_PASSWORD\") ?: "
            "System.getenv(\"ANDROID_KEYSTORE_PASSWORD\")\n"
            "        }\n"
            "    }\n"
            "    buildTypes {\n"
            "        getByName(\"release\") {\n"
            "            signingConfig = signingConfigs.getByName(\"release\")\n"
            "            isMinifyEnabled = false\n"
            "        }\n"
            "    }\n"
            "}\n");
  // Two texts that must come back untouched: one has no buildTypes block to insert before, the
  // other already mentions signingConfigs, if only in a comment.
  for (const std::string untouched :
       {"android {\n    defaultConfig {}\n}\n",
        "// signingConfigs live elsewhere\nandroid {\n    buildTypes {\n    }\n}\n"})
    EXPECT_EQ(inject_signing_config(untouched, "/k.jks", "a"), untouched);
}

TEST(RewriteAndroidSources, PackageEverywhereAndAnEscapedLabelKeepingTheMode) {
  bq::testing::TempFolder folder;
  const auto src = folder / "src";
  write_file(src / "main/AndroidManifest.xml",
             "<manifest package=\"com.example.Tovik\">\n"
             "<application android:label=\"@string/app_name\"/></manifest>\n");
  write_file(src / "main/kotlin/MainActivity.kt", "package com.example.Tovik\n");
  // The same package name in a resource file must survive, as the last of the three reads below
  // shows.
  write_file(src / "main/res/values/strings.xml", "com.example.Tovik\n");
  ::chmod((src / "main/kotlin/MainActivity.kt").c_str(), 0640);

  // This name holds the characters that would break an XML attribute, so ampersand, quotes and
  // less-than must arrive as entities. The label is written in place of the reference to app_name.
  ASSERT_TRUE(
      rewrite_android_sources(src, "com.example.Tovik", "com.acme.tovik", "Tom & \"Jerry\" <3"));
  EXPECT_EQ(read_file(src / "main/AndroidManifest.xml"),
            "<manifest package=\"com.acme.tovik\">\n"
            "<application android:label=\"Tom &amp; &quot;Jerry&quot; &lt;3\"/></manifest>\n");
  EXPECT_EQ(read_file(src / "main/kotlin/MainActivity.kt"), "package com.acme.tovik\n");
  EXPECT_EQ(read_file(src / "main/res/values/strings.xml"), "com.example.Tovik\n");
  struct stat info {};
  ::stat((src / "main/kotlin/MainActivity.kt").c_str(), &info);
  // The mask drops the file type bits that st_mode also carries. A rewrite that put a new file in
  // place without copying the mode would lose 0640 here.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  write_file(src / "main/AndroidManifest.xml", "android:label=\"@string/app_name\"");
  // An empty app name keeps the label's reference instead of writing an empty label.
  ASSERT_TRUE(rewrite_android_sources(src, "x", "y", ""));
  EXPECT_EQ(read_file(src / "main/AndroidManifest.xml"), "android:label=\"@string/app_name\"");
}

TEST(AndroidOutputFolder, OnlyAPlainSlugNamesAFolder) {
  // Each of these would lead away from target/dx/<slug>/release/android: ".." gives
  // target/release/android, "." or an empty slug gives target/dx/release/android. The folder is
  // deleted before a build, so a wrong path would cost other files.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b"}) {
    auto folder = android_output_folder("/p", bad);
    ASSERT_FALSE(folder) << bad;
    EXPECT_THAT(folder.error().message, HasSubstr("App step")) << bad;
  }
  EXPECT_EQ(*android_output_folder("/p", "tovik"), fs::path("/p/target/dx/tovik/release/android"));
}

TEST(RemoveAndroidFolder, NeverFollowsALinkOutOfTheProject) {
  bq::testing::TempFolder folder;
  const auto project = folder / "project";
  // Lies beside the project in the same temporary folder, so a deletion that escapes the project
  // shows without touching real files.
  const auto outside = folder / "outside";
  write_file(outside / "precious.txt", "keep");

  // A link on the way: nothing is deleted.
  fs::create_directories(project / "target");
  // With this link the path passed below resolves to a folder that really exists under outside.
  // Otherwise a refusal would look the same as having nothing to delete.
  fs::create_directory_symlink(outside, project / "target" / "dx");
  write_file(outside / "tovik/release/android/keep.txt", "keep");
  auto refused = remove_android_folder(project, project / "target/dx/tovik/release/android");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, StartsWith("Not cleaning"));
  EXPECT_TRUE(fs::exists(outside / "tovik/release/android/keep.txt"));

  // Links inside the folder go, what they point at stays.
  fs::remove(project / "target" / "dx");
  // fs::remove took away only the link, not its target, so outside still holds its files and
  // target/dx can now be a real folder.
  const auto android = project / "target/dx/tovik/release/android";
  write_file(android / "app/build.gradle.kts", "x");
  // A recursive delete that entered this link would take precious.txt with it.
  fs::create_directory_symlink(outside, android / "app" / "escape");
  ASSERT_TRUE(remove_android_folder(project, android));
  EXPECT_FALSE(fs::exists(android));
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep");
}

// build_android on the fake machine_->
class NativeBuild : public ::testing::Test {
 protected:
  // Held by pointer so that table tests can drop the machine and start each case on a fresh one.
  std::unique_ptr<bq::testing::AndroidMachine> machine_ =
      std::make_unique<bq::testing::AndroidMachine>();
  ui::testing::Harness harness;
  // Declared after harness because it is built from the harness's scope, and members are
  // initialised in order of declaration.
  jobs::JobBoard jobs = jobs::create_job_board(harness.scope());

  // A request without any keystore, enough for a debug APK. The ampersand in the app name makes
  // missing XML escaping visible in the manifest.
  AndroidBuildRequest request(AndroidBuildKind kind) {
    AndroidBuildRequest r;
    r.project_folder = machine_->project();
    r.app_name = "Tovik & Co";
    r.project_slug = "tovik";
    r.package = "com.acme.tovik";
    r.version_name = "2.1.0";
    r.version_code = 42;
    r.kind = kind;
    return r;
  }

  // The password travels in env_overrides only, never in a field of its own. The default one holds
  // a blank, so a place that splits it at white space would break the signing.
  AndroidBuildRequest signed_request(const std::string& password = "s3cret pass") {
    auto r = request(AndroidBuildKind::ReleaseAab);
    r.keystore_path = machine_->make_keystore("upload.jks", "upload", password);
    r.key_alias = "upload";
    r.env_overrides = {{"ANDROID_KEYSTORE_PATH", r.keystore_path->string()},
                       {"ANDROID_KEY_ALIAS", "upload"},
                       {"ANDROID_KEYSTORE_PASSWORD", password}};
    return r;
  }

  // Takes the request and log by value, so they live in the coroutine's frame for as long as it is
  // suspended. The optional behind out stays empty until build_android ends, which is what the
  // callers poll for.
  static ui::Task<void> run_into(AndroidBuildRequest r, jobs::JobLog log,
                                 std::optional<Result<fs::path>>* out) {
    *out = co_await build_android(std::move(r), log);
  }

  // Turns the asynchronous build into a plain call: drive works the harness until the optional is
  // filled. If it gives up first, the caller gets an ordinary failure whose text its assertion can
  // print.
  Result<fs::path> run(AndroidBuildRequest r) {
    std::optional<Result<fs::path>> result;
    ui::spawn(harness.scope(), run_into(std::move(r), jobs.build_log, &result));
    bq::testing::drive(harness, [&] { return result.has_value(); });
    if (!result) return fail("the build did not end in 60 s");
    return *result;
  }

  std::vector<std::string> log() const { return jobs.build_log.peek(); }
  fs::path gradle_file() const {
    return machine_->project() / "target/dx/tovik/release/android/app/app/build.gradle.kts";
  }
};

TEST_F(NativeBuild, ReleaseBundleIsVersionedSignedThroughTheEnvironmentAndVerified) {
  // Mode 644 has no execute bit, so a gradlew with it can't be started directly; the build must
  // get Gradle going all the same.
  machine_->env().set("FAKE_DX_GRADLEW_MODE", "644");
  // dx reports failure here although it has generated the project. A release build only logs that
  // and goes on, which the "continuing" line below confirms.
  machine_->env().set("FAKE_DX_FAIL", "1");
  write_file(machine_->project() / "manual_assets/android_icons/mipmap-hdpi/ic_launcher.png",
             "png");
  auto r = signed_request();
  auto built = run(r);
  ASSERT_TRUE(built) << built.error().message << "\n" << ::testing::PrintToString(log());

  const auto aab = machine_->project() / "tovik_release.aab";
  EXPECT_EQ(*built, aab);
  // The signature is checked with jarsigner itself rather than believed from the build's log line.
  EXPECT_THAT(sh("jarsigner -verify " + shell_quoted(aab.string())), HasSubstr("jar verified"));

  auto gradle = read_file(gradle_file());
  EXPECT_THAT(gradle, AllOf(HasSubstr("applicationId = \"com.acme.tovik\""),
                            HasSubstr("versionCode = 42"), HasSubstr("versionName = \"2.1.0\""),
                            HasSubstr("storeFile = file(\"" + r.keystore_path->string() + "\")"),
                            HasSubstr("keyAlias = \"upload\""),
                            HasSubstr("signingConfig = signingConfigs.getByName(\"release\")")));
  // The build file may name the keystore and the alias but not the password. Searching for the
  // first word also finds it when it was cut at the blank.
  EXPECT_THAT(gradle, Not(HasSubstr("s3cret")));
  // The line break at the end matters: without it, 42 would also match a number such as 420.
  EXPECT_THAT(read_file(machine_->project() / "Dioxus.toml"),
              AllOf(HasSubstr("version_code = 42\n"), HasSubstr("version_name = \"2.1.0\"\n")));
  EXPECT_THAT(read_file(gradle_file().parent_path() / "src/main/AndroidManifest.xml"),
              HasSubstr("android:label=\"Tovik &amp; Co\""));
  const auto res = gradle_file().parent_path() / "src/main/res";
  // The PNG must take the place of the generated WebP, because two files for one resource name in
  // the same folder make the resource merge fail. The XML in mipmap-anydpi-v26 must go as well:
  // from Android 8 on it would win over the PNG, and the old icon would still show.
  EXPECT_TRUE(fs::exists(res / "mipmap-hdpi/ic_launcher.png"));
  EXPECT_FALSE(fs::exists(res / "mipmap-hdpi/ic_launcher.webp"));
  EXPECT_FALSE(fs::exists(res / "mipmap-anydpi-v26/ic_launcher.xml"));

  auto lines = log();
  // Asserted, not expected, because the fixed indexes below would otherwise read past the end of a
  // short log.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "🚀 Android release (AAB) build");
  EXPECT_EQ(lines[1], "   SDK " + machine_->sdk().string() + " · NDK 27.0.12077973");
  EXPECT_EQ(lines[2], "🧹 Cleaning the previous Android build…");
  EXPECT_EQ(lines[3], "📦 dx bundle --platform android --release");
  EXPECT_THAT(lines, Contains("   (dx bundle exited with code 1 — continuing, the Gradle project "
                              "is fixed and rebuilt below)"));
  EXPECT_THAT(lines, Contains("🎨 Icons replaced with manual_assets/android_icons"));
  EXPECT_THAT(lines, Contains("🔧 com.acme.tovik · version 2.1.0 (42)"));
  EXPECT_THAT(lines, Contains("🏗️  Gradle bundleRelease"));
  EXPECT_EQ(lines.back(), "✅ Signed AAB: " + aab.string());
  for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr("s3cret")));
  EXPECT_THAT(machine_->opened(), HasSubstr(machine_->project().string()));
}

TEST_F(NativeBuild, DebugApkIsAlignedAndSignedWithACreatedDebugKey) {
  auto built = run(request(AndroidBuildKind::DebugApk));
  ASSERT_TRUE(built) << built.error().message << "\n" << ::testing::PrintToString(log());
  const auto apk = machine_->project() / "tovik-debug.apk";
  EXPECT_EQ(*built, apk);
  // The request brought no keystore, so the signing key has to be in the fake home folder once the
  // build is done.
  EXPECT_TRUE(fs::exists(machine_->home() / ".android/debug.keystore"));
  sh("apksigner verify " + shell_quoted(apk.string()));
  // Aligning has to come before signing, since moving bytes afterwards would break an APK
  // signature that covers the whole file. Both checks therefore run on the same finished APK.
  sh("zipalign -c -p 4 " + shell_quoted(apk.string()));
  EXPECT_THAT(sh("keytool -list -keystore " +
                 shell_quoted((machine_->home() / ".android/debug.keystore").string()) +
                 " -storepass android"),
              HasSubstr("androiddebugkey"));
  auto lines = log();
  EXPECT_EQ(lines[0], "🚀 Android debug (APK) build");
  // Even the debug APK asks dx for a release build; only the Gradle task is the debug one.
  EXPECT_THAT(lines, Contains("📦 dx build --platform android --release"));
  EXPECT_THAT(lines, Contains("🔧 com.acme.tovik"));
  EXPECT_THAT(lines, Contains("🏗️  Gradle assembleDebug"));
  EXPECT_THAT(lines, Contains("✍️  Aligned and signed with the debug key"));
  EXPECT_EQ(lines.back(), "✅ APK: " + apk.string());
  // The two intermediate files of aligning and signing must not stay behind in Gradle's output
  // folder.
  for (auto name : {"app-aligned.apk", "app-signed.apk"})
    EXPECT_FALSE(fs::exists(apk.parent_path() /
                            "target/dx/tovik/release/android/app/app/build/"
                            "outputs/apk/debug" /
                            name));
  // A debug build leaves Dioxus.toml as it was.
  EXPECT_THAT(read_file(machine_->project() / "Dioxus.toml"), HasSubstr("version_code = 3\n"));
}

TEST_F(NativeBuild, WithoutBuildToolsTheUnsignedApkIsCopiedAndTheLogSaysWhy) {
  // Takes away the tools that align and sign. The build must still succeed, but say in the log
  // what it left out.
  fs::remove_all(machine_->sdk() / "build-tools");
  auto built = run(request(AndroidBuildKind::DebugApk));
  ASSERT_TRUE(built) << built.error().message;
  auto apk = machine_->project() / "tovik-debug.apk";
  // Comparing the bytes shows that Gradle's APK was copied as it was.
  EXPECT_EQ(read_file(apk),
            read_file(machine_->project() / "target/dx/tovik/release/android/app/"
                                            "app/build/outputs/apk/debug/app-debug.apk"));
  EXPECT_THAT(
      log(), Contains("⚠️  Not signed with the debug key (no build tools in " +
                      (machine_->sdk() / "build-tools").string() + ") — copying the unsigned APK"));
}

// The disk fills up while the result is put into the project folder (also for
// root: once Gradle is under way, no file of this process or of the tools it
// starts may grow past a few bytes). The earlier build's file stays whole, and
// nothing half-written is left beside it to pass for a bundle.
TEST_F(NativeBuild, AFullDiskLeavesTheEarlierResultWhole) {
  struct Case {
    AndroidBuildKind kind;
    const char* result;
    // The log line that tells the test when to lower the file size limit.
    const char* gradle_line;
  };
  const Case cases[] = {
      {AndroidBuildKind::ReleaseAab, "tovik_release.aab", "🏗️  Gradle bundleRelease"},
      {AndroidBuildKind::DebugApk, "tovik-debug.apk", "🏗️  Gradle assembleDebug"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // Reset first, so the old machine is gone before the new one is built; a plain assignment
    // would build the new one while the old still exists.
    machine_.reset();
    machine_ = std::make_unique<bq::testing::AndroidMachine>();
    jobs.build_log.set({});
    const auto result = machine_->project() / c.result;
    write_file(result, "the earlier build's file, whole");
    // Called on the spot, this records the names before the build, the earlier result included.
    // They are sorted because directory_iterator promises no order.
    auto before = [&] {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(machine_->project()))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      return names;
    }();

    auto r = c.kind == AndroidBuildKind::ReleaseAab ? signed_request() : request(c.kind);
    std::optional<Result<fs::path>> built;
    // Spawned by hand instead of through run, because the limit has to change in the middle of the
    // build.
    ui::spawn(harness.scope(), run_into(std::move(r), jobs.build_log, &built));
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG and the build can report it.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    bool limited = false;
    // The condition does two jobs: each time it is polled it looks for the Gradle line and lowers
    // the limit once, then it says whether the build has ended.
    bq::testing::drive(harness, [&] {
      // Gradle has been started (with the old limit) by the time its line shows.
      if (!limited && std::ranges::count(log(), std::string(c.gradle_line)) > 0) {
        rlimit small = old_limit;
        // Only the soft limit drops, to 16 bytes; the hard one stays, so the old value can be
        // restored without privileges. The earlier file, 31 bytes long, exists already and is not
        // affected unless it is written again.
        small.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &small);
        limited = true;
      }
      return built.has_value();
    });
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // Limit and signal handler are restored before the first assertion, which may leave the test
    // early; later tests in this process would otherwise be unable to write their files.
    std::signal(SIGXFSZ, old_handler);

    // If the Gradle line never came, the disk was never "full" and the checks below would prove
    // nothing.
    ASSERT_TRUE(limited) << ::testing::PrintToString(log());
    ASSERT_TRUE(built.has_value());
    ASSERT_FALSE(*built) << ::testing::PrintToString(log());
    // The message names the result the user expects, not a temporary file, and ends with the
    // system's text for EFBIG.
    EXPECT_EQ(built->error().message, result.string() + ": File too large");
    EXPECT_EQ(read_file(result), "the earlier build's file, whole");
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(machine_->project()))
      if (entry.path().filename() != "target") after.push_back(entry.path().filename().string());
    std::sort(after.begin(), after.end());
    // Beside dx's target folder, no name comes or goes.
    EXPECT_EQ(after, before);
  }
}

// A run killed while it put the bundle in place leaves only its temporary file:
// no bundle to the checks and the uploads, and gone with the next build.
TEST_F(NativeBuild, WhatAKilledCopyLeftIsNoBundleAndGoesWithTheNextBuild) {
  const auto aab = machine_->project() / "tovik_release.aab";
  const auto left = machine_->project() / ".tovik_release.aab.999999999.tmp";
  write_file(aab, "the earlier build's bundle");
  write_file(left, "PK half a bundle");
  // An hour newer than the real bundle, so a search that went by time alone would choose the
  // leftover.
  fs::last_write_time(left, fs::last_write_time(aab) + std::chrono::hours(1));
  auto newest = find_newest_bundles(machine_->project());
  ASSERT_TRUE(newest.aab);
  EXPECT_EQ(newest.aab->path, aab);

  auto built = run(signed_request());
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_FALSE(fs::exists(left));
  // The earlier bundle was plain text, so passing jarsigner proves that the new one took its
  // place.
  EXPECT_THAT(sh("jarsigner -verify " + shell_quoted(aab.string())), HasSubstr("jar verified"));
}

// A project whose target folder is a link (to a larger disk, say): the earlier
// build's Android folder is not cleaned. When dx then fails before it
// writes the Gradle project (the app does not compile), the project found is
// the earlier build's: building it would sign the old code as the new version.
TEST_F(NativeBuild, AFailedDxBundleEndsTheBuildWhenTheEarlierProjectCouldNotBeCleaned) {
  const auto elsewhere = machine_->root() / "fast-disk/target";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, machine_->project() / "target");
  auto r = signed_request();
  // The first build succeeds, which shows that a linked target folder alone is no obstacle. It
  // also leaves behind the Gradle project that the second run must not mistake for its own.
  auto first = run(r);
  ASSERT_TRUE(first) << first.error().message << "\n" << ::testing::PrintToString(log());
  const auto aab = machine_->project() / "tovik_release.aab";
  const auto earlier = read_file(aab);

  jobs.build_log.set({});
  machine_->env().set("FAKE_DX_FAIL", "early");
  // With the new numbers, building the old project would yield a bundle that calls itself 2.2.0
  // (43) but holds the first run's code.
  r.version_name = "2.2.0";
  r.version_code = 43;
  auto built = run(r);
  ASSERT_FALSE(built) << ::testing::PrintToString(log());
  // The same exit code is tolerated when dx has generated a project. Here it ends the build,
  // because what lies in the folder is not from this run.
  EXPECT_EQ(built.error().message, "dx bundle exited with code 1");
  EXPECT_THAT(log(), Contains(StartsWith("⚠️  Not cleaning ")));
  EXPECT_THAT(log(), Not(Contains("🏗️  Gradle bundleRelease")));
  EXPECT_EQ(read_file(aab), earlier);

  // A project dx did generate anew is built as before, even though dx failed.
  jobs.build_log.set({});
  // Now dx writes the project before it fails, so what decides is whether the project is new, not
  // dx's exit code.
  machine_->env().set("FAKE_DX_FAIL", "1");
  built = run(r);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_THAT(read_file(gradle_file()), HasSubstr("versionCode = 43"));
}

TEST_F(NativeBuild, EachStopHasItsMessage) {
  struct Case {
    const char* what;
    // A function rather than a ready request, because it must act on the machine created for its
    // own case. It reaches machine_ through the fixture when it is called, not when the table is
    // built.
    std::function<AndroidBuildRequest()> setup;
    // May hold {sdk} or {root}, since the folders of a machine that does not exist yet can't be
    // written into the table.
    std::string message;
  };
  const Case cases[] = {
      {"no NDK",
       [&] {
         fs::remove_all(machine_->sdk() / "ndk");
         return request(AndroidBuildKind::DebugApk);
       },
       "Android NDK not found in {sdk}/ndk — install it in Android Studio: SDK Manager → SDK Tools "
       "→ NDK (Side by side)."},
      {"dx missing",
       [&] {
         machine_->env().set("FAKE_DX_VERSION_LINE", "");
         return request(AndroidBuildKind::DebugApk);
       },
       "dx not found — install it with: cargo install dioxus-cli --locked"},
      {"dx --version never answers",
       [&] {
         machine_->env().set("FAKE_DX_VERSION_SLEEP", "600");
         auto r = request(AndroidBuildKind::DebugApk);
         // dx would sleep for 600 s, so the limit of 1 s keeps the test short and turns up again
         // in the message.
         r.report_limit = std::chrono::seconds(1);
         return r;
       },
       "dx --version did not answer within 1 s — is dx stuck?"},
      {"another dx",
       [&] {
         machine_->env().set("FAKE_DX_VERSION_LINE", "dx-tools 2.0");
         return request(AndroidBuildKind::DebugApk);
       },
       "the dx found is dx-tools's, not the Dioxus CLI — install it with: cargo install "
       "dioxus-cli --locked"},
      {"dx and the project differ",
       [&] {
         write_file(machine_->project() / "Cargo.lock",
                    "[[package]]\nname = \"dioxus\"\nversion = \"0.7.0\"\n");
         return request(AndroidBuildKind::DebugApk);
       },
       "dx is 0.7.1 but this project uses dioxus 0.7.0 — the Doctor above can switch the project "
       "to 0.7.1."},
      {"last password pair empty",
       [&] {
         auto r = signed_request();
         // A second pair for the same name. The last one counts, so the good password before it
         // does not help, and an empty password is treated as none.
         r.env_overrides.emplace_back("ANDROID_KEYSTORE_PASSWORD", "");
         return r;
       },
       "Android signing is not set up — Accounts → Android upload key (the password stays in your "
       "system's password store)."},
      {"keystore gone",
       [&] {
         auto r = signed_request();
         // Only the field changes, while env_overrides still names the existing keystore. The
         // check for the file must therefore go by keystore_path.
         r.keystore_path = machine_->root() / "gone.jks";
         return r;
       },
       "Keystore not found: {root}/gone.jks"},
      {"dx build fails",
       [&] {
         // For an APK the exit code ends the build at once, unlike the release bundle, which
         // carries on when a project was generated.
         machine_->env().set("FAKE_DX_FAIL", "1");
         return request(AndroidBuildKind::DebugApk);
       },
       "dx build exited with code 1"},
      {"dx bundle never generates",
       [&] {
         // The machine is fresh, so no earlier project exists either. That gives this message
         // rather than the bare exit code.
         machine_->env().set("FAKE_DX_FAIL", "early");
         return signed_request();
       },
       "dx stopped before generating the Android project — see its error above."},
      {"Gradle fails",
       [&] {
         machine_->env().set("FAKE_GRADLE_FAIL", "1");
         return request(AndroidBuildKind::DebugApk);
       },
       "Gradle exited with code 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.reset();
    machine_ = std::make_unique<bq::testing::AndroidMachine>();
    jobs.build_log.set({});
    // The setup runs only now, after the fresh machine is in place and the log is empty.
    auto built = run(c.setup());
    ASSERT_FALSE(built);
    auto expected = c.message;
    // Replaces the first occurrence of each marker, which is enough because no message repeats
    // one. "{sdk}/ndk", for example, becomes this machine's SDK folder followed by "/ndk".
    for (auto [marker, value] : {std::pair{std::string("{sdk}"), machine_->sdk().string()},
                                 std::pair{std::string("{root}"), machine_->root().string()}})
      if (auto at = expected.find(marker); at != std::string::npos)
        expected.replace(at, marker.size(), value);
    EXPECT_EQ(built.error().message, expected);
    // The NDK is looked for before the first line is logged, so this stop leaves no trace of a
    // started build.
    if (std::string(c.what) == "no NDK") {
      EXPECT_THAT(log(), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace bq::builds
