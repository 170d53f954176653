/*
 * Runs the doctor's checks and fixes against a made-up machine in temporary folders. The fixture
 * points environment variables at fake tools, an SDK and JDKs; a test then changes a part, calls
 * rows() and compares a row's label, verdict, detail and offered fix. Fix tests pass such an
 * action to apply_doctor_fix and read what the fake tools recorded. The Java scan and the chosen
 * Java outlive a single check, so they are reset around each test, and a test that adds a scanned
 * JDK after a check calls forget_java_scan().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "doctor/doctor_checks.hpp"
#include "doctor/doctor_fixes.hpp"
#include "doctor/java_fixtures.hpp"
#include "doctor/java_for_builds.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::doctor {
namespace {

using bq::testing::read_file;
using bq::testing::write_file;
using bq::testing::write_script;

const std::string all_targets =
    "aarch64-linux-android\narmv7-linux-androideabi\nx86_64-linux-android\ni686-linux-android\n";

// A machine of fakes: dx in the cargo bin folder, rustup and cargo on PATH
// (recording their arguments), an SDK tree, fixture JDKs and a project.
class Doctor : public ::testing::Test {
 protected:
  // Builds a machine on which every Android row passes, so that a test has to change only what it
  // is about.
  void SetUp() override {
    env.set("HOME", (root / "home").string());
    env.set("CARGO_HOME", (root / "cargo").string());
    // The fake tools come first; the system folders stay because the scripts need a shell and
    // commands such as touch.
    env.set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
    env.set("ANDROID_HOME", (root / "sdk").string());
    env.unset("ANDROID_SDK_ROOT");
    env.unset("JAVA_HOME");
    env.set("BRIGHTQUAY_JAVA_DIRS", (root / "jvm").string());
    env.set("BRIGHTQUAY_STUDIO_DIRS", "");
    std::filesystem::create_directories(root / "home");
    forget_java_scan();
    set_chosen_java("");
    dx("echo 'dioxus 0.7.1 (c0ffee1)'");
    rustup(all_targets);
    write_file(project / "Cargo.lock", "[[package]]\nname = \"dioxus\"\nversion = \"0.7.1\"\n");
    // No target_sdk here, so the checks work with API 36, the platform created below.
    write_file(project / "Dioxus.toml",
               "[application]\nname = \"acme\"\n\n[android]\nmin_sdk = 24\n");
    for (auto folder : {"ndk/27.0.12077973", "platforms/android-36", "build-tools/36.0.0"})
      std::filesystem::create_directories(root / "sdk" / folder);
    bq::testing::fake_jdk(root / "jvm/jdk-21", "21.0.5");
  }
  // Both settings belong to the process, not to the fixture, and would keep naming JDKs in a
  // folder about to be deleted.
  void TearDown() override {
    set_chosen_java("");
    forget_java_scan();
  }
  void dx(const std::string& body) { write_script(root / "cargo/bin/dx", body); }
  // Prints the installed targets; records the arguments of every other call.
  void rustup(const std::string& installed, const std::string& on_add = "exit 0") {
    // For "rustup target list" the second argument is list, and the script prints and exits before
    // the recording line. Other calls append their arguments and then run on_add, whose exit
    // status becomes the tool's.
    write_script(root / "bin/rustup",
                 "if [ \"$2\" = list ]; then printf '%s' " + bq::testing::shell_quoted(installed) +
                     "; exit 0; fi\necho \"$@\" >> " +
                     bq::testing::shell_quoted((root / "rustup-args").string()) + "\n" + on_add);
  }
  std::vector<DoctorRow> rows(PlatformType platform = PlatformType::Android) {
    return run_doctor_checks(project.path(), platform);
  }
  // Returns a reference into the rows passed in. With row(rows(), ...) that vector is a temporary,
  // so use the result within the same statement or copy it.
  const DoctorRow& row(const std::vector<DoctorRow>& rows, const std::string& label) {
    for (const auto& r : rows)
      if (r.label == label) return r;
    // A static one, so that the reference stays valid after a failed search and the test can go on
    // to report.
    static DoctorRow none;
    ADD_FAILURE() << "no row " << label;
    return none;
  }

  bq::testing::TempFolder root, project;
  bq::testing::EnvOverrides env;
};

TEST_F(Doctor, AReadyMachinePassesEveryRow) {
  auto desktop = rows(PlatformType::Desktop);
  ASSERT_EQ(desktop.size(), 1u);
  EXPECT_EQ(desktop[0], (DoctorRow{"Tools", "dx matches the project", true,
                                   "dx 0.7.1 · dioxus 0.7.1", std::nullopt}));
  EXPECT_EQ(rows(PlatformType::Ios).size(), 1u);

  auto android = rows();
  // Whole rows in their fixed order. The project has no Gradle wrapper, so the Java row judges by
  // Gradle 8.10.
  const std::vector<DoctorRow> expected = {
      {"Tools", "dx matches the project", true, "dx 0.7.1 · dioxus 0.7.1", std::nullopt},
      {"Android", "Dioxus.toml", true, "[android] settings fine for dx 0.7", std::nullopt},
      {"Android", "Android SDK", true, (root / "sdk").string(), std::nullopt},
      {"Android", "NDK", true, "27.0.12077973", std::nullopt},
      {"Android", "Target platform", true, "Android API 36 installed", std::nullopt},
      {"Android", "Build tools", true, "36.0.0", std::nullopt},
      {"Android", "Java", true, "Java 21.0.5 · Installed · works with Gradle 8.10", std::nullopt},
      {"Android", "Rust Android targets", true, "Installed", std::nullopt},
  };
  EXPECT_EQ(android, expected);
}

TEST_F(Doctor, TheDxRowComparesTheCliWithTheLockFile) {
  write_file(project / "Cargo.lock", "[[package]]\r\nname = \"dioxus\"\r\nversion = \"0.7.0\"\r\n");
  // The offered fix names dx's version, 0.7.1: the project moves to the installed tool, not the
  // other way round.
  EXPECT_EQ(rows()[0],
            (DoctorRow{"Tools", "dx matches the project", false,
                       "dx is 0.7.1, the project uses dioxus 0.7.0 — dx refuses to bundle a "
                       "different version",
                       FixUseDioxus{"0.7.1"}}));
  // A package without a version leaves nothing to compare, so the row passes and shows dx alone.
  write_file(project / "Cargo.lock", "name = \"dioxus\"\nsource = \"registry\"\n");
  EXPECT_EQ(rows()[0].detail, "dx 0.7.1");
  EXPECT_TRUE(rows()[0].ok);

  // A program named dx that prints no version is taken for another tool, whose printed name goes
  // into the message.
  dx("echo dioxus");
  EXPECT_EQ(rows()[0], (DoctorRow{"Tools", "Dioxus CLI (dx)", false,
                                  "the dx found is dioxus's, not the Dioxus CLI — install it with: "
                                  "cargo install dioxus-cli --locked",
                                  std::nullopt}));
  // The output looks right, but a failing exit status counts the same as no dx at all.
  dx("echo 'dioxus 0.7.1'; exit 1");
  EXPECT_EQ(rows()[0].detail, "dx not found — install it with: cargo install dioxus-cli --locked");
  std::filesystem::remove(root / "cargo/bin/dx");
  EXPECT_EQ(rows()[0].label, "Dioxus CLI (dx)");
  EXPECT_FALSE(rows()[0].ok);
}

TEST_F(Doctor, AnIncompleteMachineFailsWithFixes) {
  // The first target_sdk stands before the [android] header and is not part of that table, so 35
  // is the value read, and the platform row below asks for API 35.
  write_file(project / "Dioxus.toml", "target_sdk = 1\n[android]\n\"target_sdk\" = 35 # old\n");
  std::filesystem::remove_all(root / "sdk/ndk");
  std::filesystem::remove_all(root / "sdk/platforms/android-36");
  // Near misses: a longer number, an extension folder and a hidden folder don't stand in for
  // android-35.
  for (auto name : {"android-350", "android-35-ext", ".android-35"})
    std::filesystem::create_directories(root / "sdk/platforms" / name);
  std::filesystem::remove_all(root / "sdk/build-tools/36.0.0");
  std::filesystem::create_directories(root / "sdk/build-tools/.temp");
  std::filesystem::remove(root / "bin/rustup");

  auto found = rows();
  EXPECT_EQ(row(found, "Dioxus.toml"),
            (DoctorRow{"Android", "Dioxus.toml", false,
                       "target_sdk = 35 — Google Play requires 36 for updates", FixDioxusToml{}}));
  EXPECT_EQ(row(found, "NDK"), (DoctorRow{"Android", "NDK", false,
                                          "Missing — SDK Manager → SDK Tools → NDK (Side by side)",
                                          FixOpenAndroidStudio{}}));
  EXPECT_EQ(row(found, "Target platform").detail, "API 35 missing — SDK Manager → SDK Platforms");
  EXPECT_EQ(row(found, "Build tools").detail, "Missing — SDK Manager → SDK Tools");
  EXPECT_EQ(row(found, "Rust Android targets"),
            (DoctorRow{"Android", "Rust Android targets", false,
                       "Missing: aarch64-linux-android, armv7-linux-androideabi, "
                       "x86_64-linux-android, i686-linux-android",
                       FixInstallTargets{{"aarch64-linux-android", "armv7-linux-androideabi",
                                          "x86_64-linux-android", "i686-linux-android"}}}));

  // A minor release of API 35 does satisfy target 35, unlike the names above.
  std::filesystem::create_directories(root / "sdk/platforms/android-35.1");
  EXPECT_TRUE(row(rows(), "Target platform").ok);

  env.set("ANDROID_HOME", (root / "nosdk").string());
  EXPECT_EQ(row(rows(), "Android SDK").detail,
            "Not found at " + (root / "nosdk").string() + " — install Android Studio");
}

// A Dioxus.toml that is there but cannot be read is not "fine": dx will not
// read it either. Only a missing one stands for dx's defaults.
TEST_F(Doctor, ADioxusTomlThatCannotBeReadFailsItsRow) {
  std::filesystem::remove(project / "Dioxus.toml");
  EXPECT_TRUE(row(rows(), "Dioxus.toml").ok);

  std::filesystem::create_directory(project / "Dioxus.toml");
  ASSERT_EQ(row(rows(), "Dioxus.toml"),
            (DoctorRow{"Android", "Dioxus.toml", false,
                       "Dioxus.toml could not be read: is a folder", std::nullopt}));
  // A FIFO in a project is refused, not waited on for ever.
  std::filesystem::remove(project / "Dioxus.toml");
  ASSERT_EQ(::mkfifo((project / "Dioxus.toml").c_str(), 0600), 0);
  EXPECT_EQ(row(rows(), "Dioxus.toml").detail, "Dioxus.toml could not be read: not a regular file");
  // An unreadable file gives no target, so the platform row falls back to API 36.
  EXPECT_EQ(row(rows(), "Target platform").detail, "Android API 36 installed");
  std::filesystem::remove(project / "Dioxus.toml");
  // A link to itself can't be resolved; that is an error of its own, not a missing file, so the
  // row fails instead of passing.
  std::filesystem::create_symlink("Dioxus.toml", project / "Dioxus.toml");
  EXPECT_FALSE(row(rows(), "Dioxus.toml").ok);
}

TEST_F(Doctor, TheJavaRowShowsTheBuildsDecision) {
  std::filesystem::remove_all(root / "jvm/jdk-21");
  auto java = row(rows(), "Java");
  EXPECT_EQ(java, (DoctorRow{"Android", "Java", false,
                             "No Java found — install Java 21 in the Java card below (Android "
                             "Studio also ships one)",
                             std::nullopt}));

  bq::testing::fake_jdk(root / "jvm/jdk-11", "11.0.2");
  forget_java_scan();
  // Gradle 8.3 runs on Java up to 20, so the advice changes from Java 21 to Java 17.
  bq::testing::fake_gradle_wrapper(project.path(), "acme", "https://x/gradle-8.3-all.zip");
  EXPECT_EQ(row(rows(), "Java").detail,
            "Java 11 is too old — Android builds need 17 or newer, and no installed Java fits — "
            "install Java 17 in the Java card below");

  // A pinned Java that this Gradle cannot run, with a fitting one installed.
  bq::testing::fake_jdk(root / "jvm/jdk-17", "17.0.9");
  bq::testing::fake_jdk(root / "jvm/jdk-24", "24.0.1");
  forget_java_scan();
  set_chosen_java((root / "jvm/jdk-24").string());
  // The row is ok because the build can go ahead with 17; the detail explains why the pinned 24 is
  // passed over, and the fix offers 17 in its place.
  EXPECT_EQ(row(rows(), "Java"),
            (DoctorRow{"Android", "Java", true,
                       "The Java picked in Brightquay: Java 24 is too new for Gradle 8.3 (up to "
                       "Java 20); building with Java 17.0.9 (Installed) instead",
                       FixUseJava{"", 17}}));
}

TEST_F(Doctor, TheProjectsEnvFilesNameJavaHome) {
  bq::testing::fake_jdk(root / "envjdk", "17.0.3");
  bq::testing::fake_jdk(root / "fastlanejdk", "17.0.4");
  // Both files set JAVA_HOME, and the one under fastlane wins: 17.0.4, not 17.0.3.
  write_file(project / ".env", "JAVA_HOME=" + (root / "envjdk").string() + "\n");
  write_file(project / "fastlane/.env", "JAVA_HOME=" + (root / "fastlanejdk").string() + "\n");
  EXPECT_EQ(row(rows(), "Java").detail, "Java 17.0.4 · JAVA_HOME · works with Gradle 8.10");

  // An empty value counts as set, so our own JAVA_HOME is not asked.
  env.set("JAVA_HOME", (root / "envjdk").string());
  // The empty value also hides the one in .env, which still names 17.0.3, so the choice goes to
  // the scanned JDK 21.
  write_file(project / "fastlane/.env", "JAVA_HOME=\n");
  EXPECT_EQ(row(rows(), "Java").detail, "Java 21.0.5 · Installed · works with Gradle 8.10");
}

TEST_F(Doctor, FixesRunTheirToolAndReportOneLine) {
  EXPECT_EQ(fix_action_label(FixUseJava{"", 21}), "Use Java 21");
  EXPECT_EQ(fix_action_label(FixUseDioxus{"0.7.1"}), "Use Dioxus 0.7.1");
  EXPECT_EQ(fix_action_label(FixInstallTargets{}), "Install");
  EXPECT_EQ(fix_action_label(FixOpenAndroidStudio{}), "Open Android Studio");
  EXPECT_EQ(fix_action_label(FixDioxusToml{}), "Fix Dioxus.toml");

  auto installed = apply_doctor_fix(project.path(), FixInstallTargets{{"x86_64-linux-android"}});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(*installed, "Installed x86_64-linux-android");
  EXPECT_EQ(read_file(root / "rustup-args"), "target add x86_64-linux-android\n");

  // The error line on stderr becomes the message, not the info line before it or, in the next
  // case, the backtrace frame after it.
  rustup("", "echo 'info: downloading' >&2; echo 'error: toolchain not installed' >&2; exit 1");
  auto failed = apply_doctor_fix(project.path(), FixInstallTargets{{"i686-linux-android"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "error: toolchain not installed");
  rustup("", "echo 'error: no such target' >&2; echo '  15: <unknown>' >&2; exit 1");
  EXPECT_EQ(apply_doctor_fix(project.path(), FixInstallTargets{{"a"}}).error().message,
            "error: no such target");
  // Text on stdout is not used for the message, so only the plain word "failed" remains.
  rustup("", "echo 'only on stdout'; exit 1");
  EXPECT_EQ(apply_doctor_fix(project.path(), FixInstallTargets{{"a"}}).error().message, "failed");

  // This has to come before the cargo script is written, as it needs a PATH without cargo.
  EXPECT_EQ(apply_doctor_fix(project.path(), FixUseDioxus{"0.7.1"}).error().message,
            "program not found: cargo");
  // Records the working directory as well, because cargo update has to run inside the project to
  // change its Cargo.lock.
  write_script(root / "bin/cargo",
               "echo \"$PWD $@\" > " + bq::testing::shell_quoted((root / "cargo-args").string()));
  auto moved = apply_doctor_fix(project.path(), FixUseDioxus{"0.7.1"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, "Project now uses dioxus 0.7.1 (Cargo.lock updated — commit it)");
  EXPECT_EQ(read_file(root / "cargo-args"),
            project.path().string() + " update -p dioxus --precise 0.7.1\n");
}

TEST(FixErrorLine, TheToolsOwnErrorLineNotABacktraceFrame) {
  using Lines = std::vector<std::string>;
  // The first line that starts with "error" wins, over warnings before it and other errors after
  // it. Without one, the panic line is taken, not the progress line before it nor the numbered
  // frames and the blank line after it. When just a frame or nothing at all is there, the text is
  // "failed".
  const std::pair<Lines, std::string> cases[] = {
      {{"info: syncing channel updates", "error: could not download component", "stack backtrace:",
        "   0: rustup::main", "             at src/main.rs:10:5", "  15: <unknown>"},
       "error: could not download component"},
      {{"warning: first", "error[E0432]: unresolved import", "error: second"},
       "error[E0432]: unresolved import"},
      {{"Updating crates.io index", "thread 'main' panicked at src/main.rs:3:1", "   1: main",
        "  15: <unknown>", "   "},
       "thread 'main' panicked at src/main.rs:3:1"},
      {{"  15: <unknown>"}, "failed"},
      {{}, "failed"},
  };
  for (const auto& [lines, expected] : cases) EXPECT_EQ(fix_error_line(lines), expected);
}

TEST_F(Doctor, FixDioxusTomlRewritesTheFileAndTheRowPasses) {
  write_file(project / "Dioxus.toml",
             "[application]\nname = \"acme\"\n\n[android]\ntarget_sdk_version = 33\n"
             "permissions = [\n  \"CAMERA\",\n]\n");
  EXPECT_FALSE(row(rows(), "Dioxus.toml").ok);
  auto fixed = apply_doctor_fix(project.path(), FixDioxusToml{});
  ASSERT_TRUE(fixed);
  EXPECT_EQ(*fixed, "Dioxus.toml updated");
  EXPECT_EQ(read_file(project / "Dioxus.toml"),
            "[application]\nname = \"acme\"\n\n[android]\ntarget_sdk = 36\ncompile_sdk = 36\n");
  EXPECT_TRUE(row(rows(), "Dioxus.toml").ok);

  // The row passes without a Dioxus.toml, but the fix needs a file to rewrite and fails.
  std::filesystem::remove(project / "Dioxus.toml");
  EXPECT_FALSE(apply_doctor_fix(project.path(), FixDioxusToml{}));
}

TEST_F(Doctor, AndroidStudioIsStartedOrItsPageNamed) {
  auto missing = apply_doctor_fix(project.path(), FixOpenAndroidStudio{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Android Studio not found — install it from https://developer.android.com/studio");

  write_script(root / "home/android-studio/bin/studio.sh",
               "touch " + bq::testing::shell_quoted((root / "studio-started").string()));
  auto opened = apply_doctor_fix(project.path(), FixOpenAndroidStudio{});
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "Android Studio opened — use More Actions → SDK Manager");
  // The fix may return before the started script has run, so its mark is awaited for up to 100 ×
  // 20 ms = 2 seconds.
  for (int i = 0; i < 100 && !std::filesystem::exists(root / "studio-started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(root / "studio-started"));
}

}  // namespace
}  // namespace bq::doctor
