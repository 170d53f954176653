/*
 * Follows a new project from the form to a folder on disk. The first tests cover slugs and bundle
 * ids, then check_new_project, which turns a form into trimmed values or a message, then
 * scaffold_new_project, which writes the template files. create_project is tested last, because it
 * joins these steps and adds the project record. Real tools read the generated files back for an
 * awkward name, and a file size limit in a child process imitates a full disk.
 */
#include "shell/new_project.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "project/project_file.hpp"
#include "support/temp_folder.hpp"

namespace bq::shell {
namespace {

using bq::testing::read_file;

class TempDir : public ::testing::Test {
 protected:
  // Declared before root, which takes its value from it when the members are initialised in order.
  bq::testing::TempFolder folder;
  std::filesystem::path root = folder.path();
};

TEST(DeriveSlug, Table) {
  struct Case {
    const char* name;
    const char* slug;
  };
  // Letters are lowercased and keep their accents; digits and underscores stay, while spaces,
  // hyphens, other punctuation and emoji go. "Cool-App 2" becomes "coolapp2", and "!!!" leaves
  // nothing, which callers must handle.
  const Case cases[] = {
      {"My App", "myapp"},
      {"Cool-App 2", "coolapp2"},
      {"my_app", "my_app"},
      {"Élan", "élan"},
      {"!!!", ""},
      {"  Spaced  ", "spaced"},
      {"İstanbul", "istanbul"},
      {"Ⅻ Kings", "ⅻkings"},
      {"Rocket 🚀.io", "rocketio"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_slug(c.name), c.slug) << c.name;
}

TEST(DefaultBundleId, FromTheSlugOrAPlaceholder) {
  EXPECT_EQ(default_bundle_id("myapp"), "com.veldtorn.myapp");
  // The slug keeps its letters; the identifiers the stores read get ASCII ones.
  EXPECT_EQ(derive_slug("Café Tracker"), "cafétracker");
  // Accents are stripped and compatibility characters spelled out, so ⅻkings gives xiikings.
  EXPECT_EQ(default_bundle_id("cafétracker"), "com.veldtorn.cafetracker");
  EXPECT_EQ(default_bundle_id("ⅻkings"), "com.veldtorn.xiikings");
  // Nothing ASCII remains of this slug, so the last part falls back to "app". An empty slug,
  // below, also changes the middle part to "company".
  EXPECT_EQ(default_bundle_id("привет"), "com.veldtorn.app");
  EXPECT_EQ(default_bundle_id(""), "com.company.app");
  // An empty field shows the slug derived from the name; a typed one wins, trimmed.
  EXPECT_EQ(placeholder_slug("", "My App"), "myapp");
  EXPECT_EQ(placeholder_slug("  typed ", "My App"), "typed");
}

TEST_F(TempDir, ChecksComeInOrderAndTheFirstFailureWins) {
  struct Case {
    NewProjectForm form;
    const char* message;
  };
  std::optional<std::filesystem::path> none;
  // One rule is broken per form and the other fields are usable, so the message can come only from
  // that rule.
  const Case cases[] = {
      {{"   ", "typed", "", NewPlatform::ios, root}, "App Name is required."},
      {{"!!!", "", "", NewPlatform::ios, root},
       "Could not derive a slug — please fill in Project Slug."},
      {{"My App", "", "", NewPlatform::ios, none}, "Please choose a parent folder."},
  };
  for (const auto& c : cases) {
    auto checked = check_new_project(c.form);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.message);
  }
  // The same name as in the failing case above, rescued by a typed slug, since nothing then has to
  // be derived.
  auto ok = check_new_project({"!!!", "fixed", "", NewPlatform::ios, root});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dir, root / "fixed");
}

TEST_F(TempDir, SlugsThatAreNotOneFolderNameAreRefused) {
  // The slug becomes a folder directly below the parent, so separators and dot names would lead
  // elsewhere. The last text needs its length of 3: without it the string would end at the zero
  // byte and become the valid slug "a".
  for (const std::string& slug :
       std::vector<std::string>{".", "..", "a/b", "../escape", "a\\b", std::string("a\0b", 3)}) {
    auto checked = check_new_project({"My App", slug, "", NewPlatform::ios, root});
    ASSERT_FALSE(checked) << slug;
    EXPECT_NE(checked.error().message.find("plain folder name"), std::string::npos);
  }
}

TEST_F(TempDir, AFolderWithFilesIsRefusedAndAnEmptyOneUsed) {
  std::filesystem::create_directories(root / "busy");
  std::ofstream(root / "busy" / "notes.txt") << "mine";
  auto refused = check_new_project({"Busy", "busy", "", NewPlatform::ios, root});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("not empty"), std::string::npos);
  // The check must not touch what it refuses.
  EXPECT_EQ(read_file(root / "busy" / "notes.txt"), "mine");

  std::filesystem::create_directories(root / "empty");
  auto used = check_new_project({"Empty", "empty", "", NewPlatform::ios, root});
  ASSERT_TRUE(used);
  // Runs on the values the check returned, as a caller would, to show that an existing empty
  // folder is no obstacle to the scaffold either.
  ASSERT_TRUE(scaffold_new_project(used->dir, "Empty", "empty", used->bundle_id, used->platform));
  EXPECT_TRUE(std::filesystem::exists(root / "empty" / "Cargo.toml"));
}

TEST_F(TempDir, TrimmedValuesAndTheDefaultBundleId) {
  // A bundle id of blanks counts as not given, so the default is built from the trimmed slug.
  auto checked = check_new_project({"  My App ", "  myapp ", "  ", NewPlatform::ios, root});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->app_name, "My App");
  EXPECT_EQ(checked->slug, "myapp");
  EXPECT_EQ(checked->bundle_id, "com.veldtorn.myapp");
  auto capitals = check_new_project({"x", "My App", "", NewPlatform::ios, root});
  EXPECT_EQ(capitals->slug, "My App");  // a typed slug is used as typed
}

TEST_F(TempDir, ScaffoldWritesTheTemplates) {
  auto dir = root / "myapp";
  ASSERT_TRUE(scaffold_new_project(dir, "My App", "myapp", "com.veldtorn.myapp", NewPlatform::ios));
  // The templates are compared in full, so a changed space or line break in them has to be
  // repeated here.
  EXPECT_EQ(read_file(dir / "Cargo.toml"),
            "[package]\nname = \"myapp\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n"
            "[dependencies]\ndioxus = { version = \"0.6\", features = [\"mobile\"] }\n");
  EXPECT_EQ(read_file(dir / "Dioxus.toml"),
            "[application]\nname = \"myapp\"\ndefault_platform = \"mobile\"\n\n[web.app]\n"
            "title = \"My App\"\n\n[web.resource]\nstyle = []\nscript = []\n\n[bundle]\n"
            "identifier = \"com.veldtorn.myapp\"\npublisher = \"Veldtorn\"\n"
            "icon = [\"assets/icon.png\"]\nname = \"My App\"\n");
  EXPECT_EQ(read_file(dir / "src" / "main.rs"),
            "use dioxus::prelude::*;\n\nfn main() {\n    dioxus::launch(App);\n}\n\n"
            "#[component]\nfn App() -> Element {\n    rsx! {\n        div {\n"
            "            h1 { \"My App\" }\n            p { \"Hello, world!\" }\n        }\n"
            "    }\n}\n");
  EXPECT_EQ(read_file(dir / ".gitignore"),
            "/target\nbrightquay.json\n.brightquay.json.*.tmp\n.env\n");
  EXPECT_EQ(read_file(dir / "build_number.txt"), "1\n");
  EXPECT_EQ(read_file(dir / "Entitlements.plist"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\"\n"
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
            "\t<key>application-identifier</key>\n\t<string>com.veldtorn.myapp</string>\n"
            "\t<key>get-task-allow</key>\n\t<false/>\n</dict>\n</plist>\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "assets"));
  // Dioxus.toml names assets/icon.png, but the scaffold makes only the folder for it.
  EXPECT_FALSE(std::filesystem::exists(dir / "assets" / "icon.png"));
}

TEST_F(TempDir, PlatformDecidesFeaturesAndTheIosFiles) {
  struct Case {
    NewPlatform platform;
    const char* features;
    const char* default_platform;
    bool ios_files;
  };
  // Android shares the mobile feature with iOS but gets neither Entitlements.plist nor
  // build_number.txt. Choosing both platforms adds "router" to the features.
  const Case cases[] = {
      {NewPlatform::desktop, R"(["desktop"])", "desktop", false},
      {NewPlatform::ios, R"(["mobile"])", "mobile", true},
      {NewPlatform::android, R"(["mobile"])", "mobile", false},
      {NewPlatform::ios_android, R"(["mobile", "router"])", "mobile", true},
  };
  for (const auto& c : cases) {
    // The enum's number names the folder, so files written for one platform cannot satisfy or
    // spoil the checks for another.
    auto dir = root / std::to_string(static_cast<int>(c.platform));
    ASSERT_TRUE(scaffold_new_project(dir, "A", "a", "com.a", c.platform));
    EXPECT_NE(read_file(dir / "Cargo.toml").find(std::string("features = ") + c.features + " }"),
              std::string::npos);
    EXPECT_NE(read_file(dir / "Dioxus.toml")
                  .find(std::string("default_platform = \"") + c.default_platform + "\""),
              std::string::npos);
    EXPECT_EQ(std::filesystem::exists(dir / "Entitlements.plist"), c.ios_files);
    EXPECT_EQ(std::filesystem::exists(dir / "build_number.txt"), c.ios_files);
  }
}

TEST_F(TempDir, ExistingGitignoreIsKept) {
  std::filesystem::create_directories(root / "p");
  // Calling the scaffold directly passes by the check for an empty folder, which would have
  // refused this one.
  std::ofstream(root / "p" / ".gitignore") << "mine\n";
  ASSERT_TRUE(scaffold_new_project(root / "p", "P", "p", "com.p", NewPlatform::android));
  EXPECT_EQ(read_file(root / "p" / ".gitignore"), "mine\n");
}

TEST_F(TempDir, ScaffoldFailureNamesTheStep) {
  std::ofstream(root / "file") << "x";
  // The project path is a regular file, so nothing can be created below it. Making src/ is the
  // first step and is therefore the one named.
  auto result = scaffold_new_project(root / "file", "P", "p", "com.p", NewPlatform::android);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Cannot create src/: ")) << result.error().message;
}

// Names with quotes, "&", braces and backslashes still give files that the tools accept.
TEST(StringContent, TomlAndRsxEscapeControlsInTheirOwnForms) {
  struct Case {
    std::string text;
    const char* toml;
    const char* rsx;
  };
  const Case cases[] = {
      {"a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
      {"\n\r\t", "\\n\\r\\t", "\\n\\r\\t"},
      {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001F\\u007F", "\\u{1}\\u{1f}\\u{7f}"},
      {"{x}", "{x}", "{{x}}"},
      {"\xC3\xA9 \xF0\x9F\x9A\x80", "\xC3\xA9 \xF0\x9F\x9A\x80", "\xC3\xA9 \xF0\x9F\x9A\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toml_string_content(c.text), c.toml) << c.text;
    EXPECT_EQ(rsx_string_content(c.text), c.rsx) << c.text;
  }
}

// Why a Rust tool cannot run on this machine (not installed, or a rustup shim
// without a default toolchain), from its own words; none when it runs.
std::optional<std::string> tool_cannot_run(const std::string& tool) {
  platform::Command command;
  command.program = tool;
  command.args = {"--version"};
  auto out = platform::run_capture(command);
  // A failure here means the program never started; a program that ran and reported failure is
  // handled after the success case.
  if (!out) return tool + " cannot be started here: " + out.error().message;
  if (out->success()) return std::nullopt;
  // The error stream is preferred, with normal output as the fallback, and only the first line is
  // kept for the skip message.
  std::string said = out->err.empty() ? out->out : out->err;
  if (auto end = said.find('\n'); end != std::string::npos) said.resize(end);
  return tool + " --version fails here: " + said;
}

TEST_F(TempDir, GeneratedFilesStayValidForAwkwardNames) {
  for (const char* tool : {"cargo", "rustc"})
    if (auto reason = tool_cannot_run(tool)) GTEST_SKIP() << *reason;
  // Holds characters that are special in at least one target: quotes and backslashes in TOML and
  // Rust, braces in rsx. The bundle id below brings &, quotes and angle brackets into the XML
  // file.
  const std::string name = "Tom's \"Quote\" & {Braces} \\ back {{x}} <tag>";
  const std::string bundle = "com.a&b.\"q\"<x>";
  auto dir = root / "awkward";
  ASSERT_TRUE(scaffold_new_project(dir, name, "awkward", bundle, NewPlatform::ios_android));

  // Runs a program and returns its output, or an empty text if it could not start. It uses EXPECT
  // because the ASSERT macros return without a value and so do not compile in a function that
  // returns one.
  auto run = [](std::vector<std::string> args) {
    platform::Command command;
    command.program = args[0];
    command.args.assign(args.begin() + 1, args.end());
    auto out = platform::run_capture(command);
    EXPECT_TRUE(out) << args[0];
    if (out) {
      EXPECT_TRUE(out->success()) << args[0] << ": " << out->err << out->out;
    }
    return out ? out->out : std::string();
  };

  // Cargo parses the manifest itself; with --no-deps and --offline it neither resolves dexterity
  // of dependencies nor needs the network.
  std::string metadata = run({"cargo", "metadata", "--no-deps", "--offline", "--format-version",
                              "1", "--manifest-path", (dir / "Cargo.toml").string()});
  EXPECT_NE(metadata.find("\"name\":\"awkward\""), std::string::npos);

  // Prints the three values that carry the awkward texts, joined by "|", so that one comparison
  // covers them all.
  std::string toml = run({"python3", "-c",
                          "import sys, tomllib\n"
                          "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
                          "print(d['web']['app']['title'] + '|' + d['bundle']['identifier'] + '|' "
                          "+ d['bundle']['name'], end='')",
                          (dir / "Dioxus.toml").string()});
  EXPECT_EQ(toml, name + "|" + bundle + "|" + name);

  // string() takes the first matching element, which is the application identifier, and gives its
  // text with the XML escapes resolved.
  std::string plist = run(
      {"xmllint", "--xpath", "string(/plist/dict/string)", (dir / "Entitlements.plist").string()});
  // The newline comes from xmllint's printing and is not part of the value.
  if (plist.ends_with('\n')) plist.pop_back();
  EXPECT_EQ(plist, bundle);

  // The heading is a format string inside rsx!, like println!'s.
  std::string main_rs = read_file(dir / "src" / "main.rs");
  // "h1 { " is 5 characters long, so start lands on the opening quote. The cut ends before the
  // closing " }" of that line and keeps both quotes of the literal.
  auto start = main_rs.find("h1 { ") + 5;
  auto literal = main_rs.substr(start, main_rs.find(" }\n", start) - start);
  auto probe = root / "probe.rs";
  // print! reads doubled braces as rsx does. The {{x}} in the name stands as {{{{x}}}} in the
  // literal and prints as {{x}} again, so the program's output must equal the name.
  std::ofstream(probe) << "fn main() { print!(" << literal << "); }\n";
  run({"rustc", "--edition", "2021", "-o", (root / "probe").string(), probe.string()});
  EXPECT_EQ(run({(root / "probe").string()}), name);
}

TEST_F(TempDir, CreateProjectStoresAFreshRecord) {
  // Slug and bundle id are left empty, so they have to be derived from the trimmed name.
  auto made = create_project({" My App ", "", "", NewPlatform::desktop, root});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, root / "myapp");
  ProjectState record = load_project_state(*made);
  EXPECT_EQ(record.app_name, "My App");
  EXPECT_EQ(record.project_slug, "myapp");
  EXPECT_EQ(record.ios_bundle_id, "com.veldtorn.myapp");
  EXPECT_EQ(record.android_bundle_id, "com.veldtorn.myapp");
  EXPECT_EQ(record.platform_type, PlatformType::Desktop);
  // A desktop project still records both mobile bundle ids, but with the exports switched off.
  EXPECT_FALSE(record.export_ios);
  EXPECT_FALSE(record.export_android);

  auto cafe = create_project({"Café Tracker", "", "", NewPlatform::ios_android, root});
  ASSERT_TRUE(cafe) << cafe.error().message;
  // The folder and the recorded slug keep the é, while both bundle ids and Dioxus.toml use the
  // ASCII form.
  EXPECT_EQ(*cafe, root / "cafétracker");
  record = load_project_state(*cafe);
  EXPECT_EQ(record.project_slug, "cafétracker");
  EXPECT_EQ(record.ios_bundle_id, "com.veldtorn.cafetracker");
  EXPECT_EQ(record.android_bundle_id, "com.veldtorn.cafetracker");
  EXPECT_NE(read_file(*cafe / "Dioxus.toml").find("com.veldtorn.cafetracker"), std::string::npos);

  auto mobile = create_project({"Phone", "phone", "org.x.phone", NewPlatform::ios_android, root});
  ASSERT_TRUE(mobile);
  record = load_project_state(*mobile);
  EXPECT_EQ(record.platform_type, PlatformType::IosAndroid);
  EXPECT_TRUE(record.export_ios);
  EXPECT_TRUE(record.export_android);
  EXPECT_EQ(read_file(*mobile / "Entitlements.plist").find("<string>org.x.phone</string>") !=
                std::string::npos,
            true);

  // Creating it again is refused: the folder holds files now.
  auto again = create_project({"Phone", "phone", "", NewPlatform::ios, root});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("not empty"), std::string::npos);
}

// A creation that fails leaves the parent folder as it found it, so that the
// same slug can be tried again, and a record that could not be written is a
// failed creation, not a project opened without it. The full disk is a file
// size limit in a child process: the small template files fit under it, the
// project record does not (or, with no room at all, nothing does).
TEST_F(TempDir, AFailedCreationLeavesNothingBehindAndIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs only as the statement of a death test, since it ends the process. The limit applies to
  // the size of a single file, not to the total written.
  auto create_under_limit = [&](rlim_t bytes, const std::string& slug) {
    // Ignoring this signal makes a write beyond the limit fail with an error; by default the
    // signal would kill the process before create_project could clean up.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t before = limit.rlim_cur;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto made = create_project({"Phone App", slug, "org.x.phone", NewPlatform::android, root});
    limit.rlim_cur = before;  // so that the verdict reaches the captured output
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::fprintf(stderr, "%s\n", made ? "created" : made.error().message.c_str());
    // Ends at once, without exit handlers or flushing streams. The message is already out, because
    // stderr is unbuffered.
    std::_Exit(made ? 0 : 1);
  };
  // Lists the tree with paths relative to dir. It is sorted because directory iteration has no
  // fixed order.
  auto entries = [](const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      names.push_back(entry.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
  };

  // At 600 bytes the templates are written and the record is the first file to fail.
  EXPECT_EXIT(create_under_limit(600, "phone"), ::testing::ExitedWithCode(1),
              "Cannot write brightquay.json: ");
  EXPECT_EQ(entries(root), std::vector<std::string>{}) << "half a project left behind";
  // With a limit of 0 the folders can still be made, so the first file, Cargo.toml, is what fails.
  EXPECT_EXIT(create_under_limit(0, "phone"), ::testing::ExitedWithCode(1),
              "Cannot write Cargo.toml: ");
  EXPECT_EQ(entries(root), std::vector<std::string>{});

  // A folder that was there (empty) stays, emptied again.
  std::filesystem::create_directories(root / "ready");
  EXPECT_EXIT(create_under_limit(600, "ready"), ::testing::ExitedWithCode(1),
              "Cannot write brightquay.json: ");
  EXPECT_EQ(entries(root), std::vector<std::string>{"ready"});

  // A name taken by a dangling link is not freed by the failure.
  std::filesystem::create_symlink(root / "gone", root / "linked");
  // The link's target does not exist, so the check sees no folder with files and lets it pass; the
  // failure comes from the scaffold. is_symlink below looks at the link itself and does not follow
  // it.
  auto linked = create_project({"Linked", "linked", "", NewPlatform::android, root});
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().message.starts_with("Cannot create src/: ")) << linked.error().message;
  EXPECT_TRUE(std::filesystem::is_symlink(root / "linked"));
  std::filesystem::remove(root / "linked");

  // With room again the same slugs are created whole.
  for (const char* slug : {"phone", "ready"}) {
    auto made = create_project({"Phone App", slug, "org.x.phone", NewPlatform::android, root});
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(load_project_state(*made).platform_type, PlatformType::Android);
    // In byte order the dot comes before capitals and capitals before small letters. An Android
    // project has no iOS files in this list.
    EXPECT_EQ(entries(*made),
              (std::vector<std::string>{".gitignore", "Cargo.toml", "Dioxus.toml", "assets",
                                        "brightquay.json", "src", "src/main.rs"}));
  }
}

}  // namespace
}  // namespace bq::shell
