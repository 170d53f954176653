/*
 * Runs the build job the way the page does. A test prepares files on a fake machine, open writes
 * the project file and creates the view on it, and build calls steps::start_build and drives the
 * page until the job has stopped running. Job state, log, drawer, recheck counter and version
 * numbers are then read from the shared workspace, which exists only after open. The last tests
 * call build_env_overrides, add_java_pairs and reencode_logo without a page.
 */
#include "builds/build_job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "images/image_ops.hpp"
#include "steps/start_build.hpp"
#include "support/android_fakes.hpp"
#include "support/temp_folder.hpp"
#include "view/view_fixture.hpp"

namespace bq::builds {
namespace {

namespace fs = std::filesystem;
using bq::testing::read_file;
using bq::testing::sh;
using bq::testing::shell_quoted;
using bq::testing::write_file;
using bq::testing::write_project;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Returns the members without the surrounding braces, so a test can append further ones. The
// version goes in unescaped and must not hold a quote or a backslash.
std::string identity_with(const std::string& version) {
  return R"("app_name": "Tovik", "project_slug": "tovik", "android_bundle_id": "com.acme.tovik",
            "ios_bundle_id": "com.acme.tovik", "android_version_code": 42,
            "ios_build_number": 9, "auto_increment_build": true, "version": ")" +
         version + "\"";
}
// The blanks around the version are deliberate: log and Dioxus.toml must later show 2.1.0 without
// them.
const std::string identity = identity_with(" 2.1.0 ");

// The state as one comparable, printable text.
std::string shown(const jobs::BuildJobState& state) {
  switch (state.phase) {
    case jobs::BuildJobState::Phase::Idle:
      return "idle";
    case jobs::BuildJobState::Phase::Running:
      return "running: " + state.text;
    case jobs::BuildJobState::Phase::Done:
      return "done: " + state.text;
    case jobs::BuildJobState::Phase::Failed:
      return "failed: " + state.text;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a phase is added and not handled.
  return "?";
}

class BuildJob : public ::testing::Test {
 protected:
  std::unique_ptr<bq::testing::AndroidMachine> machine =
      std::make_unique<bq::testing::AndroidMachine>();
  // Declared after machine and so destroyed before it: the view must not outlive the folder it
  // shows. The table tests reset it first for the same reason.
  std::unique_ptr<bq::testing::View> view;

  // The project file has to be on disk before the view is created, or the view would start without
  // these members.
  void open(const std::string& members, Settings settings = {}) {
    write_project(machine->project(), members);
    view = std::make_unique<bq::testing::View>(machine->project(), settings);
  }
  const workspace::Ws& ws() const { return view->ws(); }

  // Works for refusals as well: the job is then not running, so the condition holds at the first
  // poll. This relies on start_build having set the state by the time it returns.
  void build(const std::string& script) {
    steps::start_build(ws(), script);
    bq::testing::drive(view->page(), [&] { return !ws().build_job.peek().is_running(); });
  }
  std::vector<std::string> log() const { return ws().build_log.peek(); }

  // An upload key in the project's .env, as a user running the scripts by hand keeps it.
  void upload_key_in_env() {
    auto keystore = machine->make_keystore("upload.jks", "tovik", "env pass 1");
    write_file(machine->project() / ".env", "ANDROID_KEYSTORE_PATH=" + keystore.string() +
                                                "\nANDROID_KEYSTORE_PASSWORD=env pass 1\n");
  }
  // Reads the number from the saved file, to show that a raise was stored and not just held in
  // memory. The text searched for is 24 characters long, hence the offset, and stoul stops at the
  // first character that is no digit.
  std::uint32_t saved_version_code() const {
    auto text = read_file(machine->project() / "brightquay.json");
    auto at = text.find("\"android_version_code\": ");
    return static_cast<std::uint32_t>(std::stoul(text.substr(at + 24)));
  }
};

TEST_F(BuildJob, StartRefusalsNameTheStepAndLeaveTheLastScript) {
  struct Case {
    const char* what;
    std::string members;
    std::string script;
    std::string message;
  };
  const std::string app =
      "App Name, Project Slug, and at least one Bundle ID are required. Fill "
      "them in the App step.";
  const std::string version = "Set a valid version (e.g. 1.2.0) in the Version step.";
  // An app name of blanks counts as missing. The three bad versions have a part too many, a letter
  // in front and an empty part between two dots.
  const Case cases[] = {
      {"no app name", R"("app_name": "  ", "project_slug": "tovik", "android_bundle_id": "a.b")",
       "build_apk.sh", app},
      {"no bundle id", R"("app_name": "Tovik", "project_slug": "tovik")", "build_apk.sh", app},
      {"four parts", identity_with("1.2.3.4"), "build_apk.sh", version},
      {"leading v", identity_with("v1.2"), "build_apk.sh", version},
      {"empty part", identity_with("1..2"), "build_apk.sh", version},
      {"iOS without a profile", identity, "build_ios_distribution.sh",
       "Apple Identity and Provisioning Profile are required for iOS. Set them in the Accounts "
       "step."},
      {"AAB without an upload key", identity, "build_android_release.sh",
       "The Android upload key isn't set up. Choose or create it in the Accounts step, under "
       "Android upload key."},
  };
  Settings settings;
  // Set for all cases, so that in the iOS case the provisioning profile is the one thing missing.
  settings.apple_identity = "Apple Distribution: Acme";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view.reset();
    machine = std::make_unique<bq::testing::AndroidMachine>();
    // Nothing for the project scan to fill the identity from.
    fs::remove(machine->project() / "Dioxus.toml");
    open(c.members, settings);
    // This line and the script name stand for an earlier build. A refusal must leave both alone,
    // because no new build has begun.
    jobs::push_log_line(ws().build_log, "an earlier line");
    ws().build_script.set("build_apk.sh");
    steps::start_build(ws(), c.script);
    view->page().run_until_idle();
    EXPECT_EQ(shown(ws().build_job.peek()), "failed: " + std::string(c.message));
    // The drawer opens even though nothing was started, otherwise the user would not see the
    // reason.
    EXPECT_TRUE(ws().drawer_open.peek());
    EXPECT_EQ(ws().drawer_kind.peek(), jobs::JobKind::Build);
    EXPECT_THAT(log(), ElementsAre("an earlier line"));
    EXPECT_EQ(ws().build_script.peek(), "build_apk.sh");
  }
}

TEST_F(BuildJob, ReleaseBundleFromAFreshProjectRaisesTheVersionCodeOnce) {
  open(identity);
  upload_key_in_env();
  // Kept as a base, so the test does not depend on what the counter was after opening the view.
  const auto recheck = ws().recheck.peek();
  build("build_android_release.sh");

  ASSERT_EQ(shown(ws().build_job.peek()), "done: " + std::string("build_android_release.sh"))
      << ::testing::PrintToString(log());
  auto lines = log();
  ASSERT_GE(lines.size(), 6u);
  // The Java the doctor picks for the project's Gradle reaches Gradle as JAVA_HOME.
  ASSERT_THAT(lines[4], StartsWith("☕ Java "));
  // The path follows the last separator in the line. Its length is computed because the middle dot
  // takes two bytes in UTF-8, which makes the separator four bytes, not three.
  const auto java_home = lines[4].substr(lines[4].rfind(" · ") + std::string(" · ").size());
  EXPECT_THAT(lines, Contains("Gradle bundleRelease with JAVA_HOME=" + java_home));
  // The program's own lines, in order, without what dx and Gradle printed.
  std::vector<std::string> own;
  // The program's line about Gradle stays in, since it begins with a symbol and not with the word
  // itself.
  for (const auto& line : lines)
    if (!line.starts_with("dx ") && !line.starts_with("Gradle ") && !line.starts_with("BUILD"))
      own.push_back(line);
  // An exact list, so an extra line or a changed order fails. The scripts are written first, then
  // Java is chosen, and only then does the Android build start.
  EXPECT_THAT(
      own, ElementsAre("📝 Created build_ios_distribution.sh", "📝 Created build_android_release.sh",
                       "📝 Created build_android.sh", "📝 Created build_apk.sh", lines[4],
                       "🚀 Android release (AAB) build",
                       "   SDK " + machine->sdk().string() + " · NDK 27.0.12077973",
                       "🧹 Cleaning the previous Android build…",
                       "📦 dx bundle --platform android --release",
                       "🔧 com.acme.tovik · version 2.1.0 (42)", "🏗️  Gradle bundleRelease",
                       "✅ Signed AAB: " + (machine->project() / "tovik_release.aab").string()));
  // The pin marks the notice about a user's own script, which must not appear for scripts the
  // program has just created.
  for (const auto& line : lines)
    EXPECT_THAT(line, AllOf(Not(HasSubstr("📌")), Not(HasSubstr("env pass"))));

  EXPECT_THAT(
      sh("jarsigner -verify " + shell_quoted((machine->project() / "tovik_release.aab").string())),
      HasSubstr("jar verified"));
  // The bundle carries 42 while the project already holds 43: the number is raised after a
  // success, ready for the next upload.
  EXPECT_THAT(read_file(machine->project() / "Dioxus.toml"),
              AllOf(HasSubstr("version_code = 42"), HasSubstr("version_name = \"2.1.0\"")));
  EXPECT_EQ(ws().project.peek().android_version_code, 43u);
  EXPECT_EQ(saved_version_code(), 43u);
  EXPECT_EQ(ws().recheck.peek(), recheck + 1);
  EXPECT_EQ(ws().build_script.peek(), "build_android_release.sh");
  EXPECT_EQ(ws().drawer_kind.peek(), jobs::JobKind::Build);

  // A failed bundle raises nothing, but the checks still run again.
  machine->env().set("FAKE_GRADLE_FAIL", "1");
  // The second run fails in Gradle, so 43 was not used up and stays. The recheck counter still
  // moves from one to two above its base.
  build("build_android_release.sh");
  EXPECT_EQ(shown(ws().build_job.peek()), "failed: " + std::string("Gradle exited with code 1"));
  EXPECT_EQ(ws().project.peek().android_version_code, 43u);
  EXPECT_EQ(ws().recheck.peek(), recheck + 2);
}

TEST_F(BuildJob, TestApkChangesNoNumberAndNeedsNoUploadKey) {
  open(identity);
  // No key was set up, and auto_increment_build is true in this identity; still the build succeeds
  // and the code stays at 42.
  build("build_apk.sh");
  ASSERT_EQ(shown(ws().build_job.peek()), "done: " + std::string("build_apk.sh"))
      << ::testing::PrintToString(log());
  sh("apksigner verify " + shell_quoted((machine->project() / "tovik-debug.apk").string()));
  EXPECT_EQ(ws().project.peek().android_version_code, 42u);
}

TEST_F(BuildJob, TheUsersOwnScriptRunsThroughBashWithTheEnvironment) {
  open(identity);
  upload_key_in_env();
  // This script lacks the "Written by Brightquay" line, so it counts as the user's and must not be
  // replaced. It reports only that a password arrived, which keeps the password itself out of the
  // log.
  write_file(machine->project() / "build_android_release.sh",
             "#!/bin/bash\necho \"own script: CI=$CI alias=$ANDROID_KEY_ALIAS\"\n"
             "[ -n \"$ANDROID_KEYSTORE_PASSWORD\" ] && echo password arrived\n");
  build("build_android_release.sh");

  ASSERT_EQ(shown(ws().build_job.peek()), "done: " + std::string("build_android_release.sh"))
      << ::testing::PrintToString(log());
  auto lines = log();
  EXPECT_THAT(lines, Not(Contains("📝 Created build_android_release.sh")));
  EXPECT_THAT(lines, Contains("📌 Using your own build_android_release.sh as it is — Brightquay "
                              "only rewrites scripts it wrote. Its version and build number come "
                              "from the script, not the Version step."));
  EXPECT_THAT(lines, Contains("▶ Running build_android_release.sh…"));
  // The alias was not in .env, so it must have been added to the script's environment by the
  // program.
  EXPECT_THAT(lines, Contains("own script: CI=1 alias=tovik"));
  EXPECT_THAT(lines, Contains("password arrived"));
  // The code is raised after a user's script too, although the script decides which number it
  // uses.
  EXPECT_EQ(ws().project.peek().android_version_code, 43u);
}

TEST_F(BuildJob, AScriptThatCannotBeWrittenStopsTheBuildInsteadOfPassingForTheUsers) {
  open(identity);
  // The second line marks the script as the program's own. When rewriting fails, this stale copy
  // is still there, and it must neither pass for the user's script nor be run.
  const std::string earlier =
      "#!/bin/bash\n# Written by Brightquay before each build — edits here are replaced.\n"
      "echo the earlier build's script ran\n";
  for (auto name : {"build_ios_distribution.sh", "build_android_release.sh", "build_android.sh",
                    "build_apk.sh"})
    write_file(machine->project() / name, earlier);
  // A full disk, also for root: no file grows past 4 KiB, which the project
  // file fits in and the iOS script does not.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  build("build_apk.sh");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_THAT(shown(ws().build_job.peek()),
              ::testing::StartsWith("failed: Could not write build_ios_distribution.sh: "));
  EXPECT_THAT(log(), Not(Contains(::testing::HasSubstr("Using your own"))));
  EXPECT_THAT(log(), Not(Contains("the earlier build's script ran")));
}

TEST_F(BuildJob, IosIsPreparedThenRefusedWithoutMovingAnything) {
  Settings settings;
  settings.apple_identity = "Apple Distribution: Acme";
  // A logo that can't be decoded is worth a warning only, so the scripts are still created after
  // it.
  write_file(machine->project() / "logo.png", "not an image");
  open(identity + R"(, "provisioning_profile": "/p/x.mobileprovision", "logo_path": ")" +
           (machine->project() / "logo.png").string() + "\"",
       settings);
  const auto recheck = ws().recheck.peek();
  build("build_ios_distribution.sh");

  // This message comes last, after logo and scripts were handled. The test therefore expects to
  // run on a system other than macOS.
  EXPECT_EQ(shown(ws().build_job.peek()),
            "failed: " + std::string("iOS builds need a Mac with Xcode."));
  auto lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], StartsWith("⚠️  Could not encode logo as PNG: "));
  EXPECT_THAT(lines, Contains("📝 Created build_ios_distribution.sh"));
  for (const auto& line : lines) EXPECT_THAT(line, Not(StartsWith("☕")));
  // Unlike a build that fails in Gradle, this one never got under way, so the checks do not run
  // again and no number moves.
  EXPECT_EQ(ws().recheck.peek(), recheck);
  EXPECT_EQ(ws().project.peek().ios_build_number, 9u);
  EXPECT_EQ(ws().project.peek().android_version_code, 42u);
}

TEST_F(BuildJob, ValuesNoScriptOrFolderCanCarryAreRefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* what;
    std::string members;
    std::string message;
  };
  // In the raw string the \n stays two characters, which JSON then reads as a line break inside
  // the app name.
  const Case cases[] = {
      {"line break",
       R"("app_name": "Tovik\nrm -rf ~", "project_slug": "tovik", "android_bundle_id": "a.b",
          "version": "1.0")",
       "App Name holds a line break, which a build script can't carry. Change it in the App "
       "step."},
      {"slug out of its folder",
       R"("app_name": "Tovik", "project_slug": "..", "android_bundle_id": "a.b", "version": "1.0")",
       "The project slug must be a plain folder name (not \".\" or \"..\", no \"/\" or \"\\\"). "
       "Change it in the App step."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view.reset();
    machine = std::make_unique<bq::testing::AndroidMachine>();
    // The place a slug of ".." would lead to: target/dx/../release/android is
    // target/release/android. If cleaning came before the slug check, this file would be gone.
    write_file(machine->project() / "target/release/android/keep.txt", "keep");
    open(c.members);
    build("build_apk.sh");
    EXPECT_EQ(shown(ws().build_job.peek()), "failed: " + c.message);
    // Shows that the refusal comes even before the scripts are written.
    EXPECT_FALSE(fs::exists(machine->project() / "build_apk.sh"));
    EXPECT_TRUE(fs::exists(machine->project() / "target/release/android/keep.txt"));
  }
}

TEST(BuildEnvOverrides, EnvFilesWinOverTheUploadKeyAndTheChosenJavaComesLast) {
  // The empty entry in the middle of PATH must survive, because on Unix it stands for the current
  // folder.
  EnvMap env = {{"ANDROID_KEYSTORE_PATH", "/from/env.jks"},
                {"JAVA_HOME", "/opt/old-java"},
                {"PATH", "/usr/bin::/bin"}};
  auto overrides = build_env_overrides(env, {"/from/settings.jks", "tovik", std::nullopt});
  // Has to follow build_env_overrides, since it appends: for a repeated name the later pair
  // counts, so the chosen Java beats the one from the environment.
  add_java_pairs(overrides, env, "/usr/lib/jvm/java-17");
  // Collects all values for a name in their order, so duplicates and their sequence can be
  // checked, which a map would hide.
  auto values_of = [&](const std::string& name) {
    std::vector<std::string> values;
    for (const auto& [key, value] : overrides)
      if (key == name) values.push_back(value);
    return values;
  };
  EXPECT_THAT(values_of("ANDROID_KEYSTORE_PATH"), ElementsAre("/from/env.jks"));
  EXPECT_THAT(values_of("ANDROID_KEY_ALIAS"), ElementsAre("tovik"));
  // No password was given in either place, so there must be no pair at all, not one with an empty
  // value.
  EXPECT_THAT(values_of("ANDROID_KEYSTORE_PASSWORD"), IsEmpty());
  EXPECT_THAT(values_of("JAVA_HOME"), ElementsAre("/opt/old-java", "/usr/lib/jvm/java-17"));
  // The chosen Java's bin folder goes in front, so its java is found before one in /usr/bin.
  const std::pair<std::string, std::string> path{"PATH", "/usr/lib/jvm/java-17/bin:/usr/bin::/bin"};
  EXPECT_EQ(overrides.back(), path);
}

TEST(ReencodeLogo, AlphaIsDroppedAndTheResultIsAnRgbPng) {
  bq::testing::TempFolder folder;
  // The colour is half transparent red. The inner quotes keep the shell from reading its
  // parentheses.
  sh("convert-im6.q16 -size 8x6 xc:'rgba(255,0,0,0.5)' " +
     shell_quoted((folder / "logo.png").string()));
  write_file(folder / "assets/icon.png", "old");
  ASSERT_TRUE(reencode_logo(folder / "logo.png", folder / "assets/icon.png"));
  // Three bands mean that no alpha channel was written, and pngload shows that the content, not
  // just the name, is PNG.
  auto header = sh("vipsheader -a " + shell_quoted((folder / "assets/icon.png").string()));
  EXPECT_THAT(header, AllOf(HasSubstr("8x6 uchar, 3 bands"), HasSubstr("pngload")));
  // Full red: neither blended over white nor over black.
  auto written = images::decode_image_file(folder / "assets/icon.png");
  ASSERT_TRUE(written) << written.error().message;
  // Decoding gives four bytes per pixel, with alpha 255 for a file that has none. Blending half
  // red over white would give about 255, 128, 128, and over black about 128, 0, 0.
  EXPECT_EQ(std::vector<std::uint8_t>(written->pixels.begin(), written->pixels.begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_FALSE(reencode_logo(folder / "missing.png", folder / "assets/icon.png"));
}

TEST(ReencodeLogo, FailuresCarryTheImageLibrarysTextAndLeaveTheTargetAlone) {
  bq::testing::TempFolder folder;
  write_file(folder / "text.png", "not an image");
  // A header of 400 megapixels with no pixels after it: refused before they are read.
  write_file(folder / "huge.pgm", "P5\n20000 20000\n255\n");
  write_file(folder / "assets/icon.png", "old");
  struct Case {
    const char* source;
    std::string error;
  };
  // The first two errors must name the source file. The third gives the size: 20000 times 20000 is
  // 400 million pixels, four times the limit.
  for (const Case& c : std::vector<Case>{
           {"missing.png", (folder / "missing.png").string()},
           {"text.png", (folder / "text.png").string()},
           {"huge.pgm", "the image is 20000 × 20000 pixels, larger than 100 megapixels"},
       }) {
    auto encoded = reencode_logo(folder / c.source, folder / "assets/icon.png");
    ASSERT_FALSE(encoded) << c.source;
    EXPECT_THAT(encoded.error().message, HasSubstr(c.error)) << c.source;
    // Checked after each failure: the icon may be replaced only once the new image is complete.
    EXPECT_EQ(read_file(folder / "assets/icon.png"), "old") << c.source;
  }
}

}  // namespace
}  // namespace bq::builds
