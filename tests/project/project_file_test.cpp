/*
 * Checks that a project's record survives loading and saving, including saves that fail or are cut
 * off. The load tests put a text in brightquay.json and look at the repaired ProjectState; the
 * save tests look at the file's bytes and at what lies beside it. Loading and saving share
 * knowledge about a folder: what the load found decides the restore note and whether the next save
 * first copies the file aside. The last part mounts a small file system and saves from child
 * processes as an ordinary user, where the file has to be rewritten in place.
 */
#include "project/project_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/atomic_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Gives bare names, hidden files included. They are sorted because a directory iterator has no
// fixed order and the callers compare whole lists or use positions.
std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

TEST(LoadProjectState, NoFileGivesTheRepairedNewRecordAndWritesNothing) {
  TempFolder folder;
  auto state = load_project_state(folder.path());
  // The default record has no sources or captions entry for en-US; the load adds both, even when
  // there was no file to read.
  ProjectState expected = default_project_state();
  expected.locale_sources["en-US"] = {};
  expected.locale_texts["en-US"] = {};
  EXPECT_EQ(state, expected);
  EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(LoadProjectState, OpeningRemovesTemporariesThatKilledSavesLeft) {
  TempFolder folder;
  // The form removed is a dot, the target's name, a number and .tmp. For .env that gives two dots
  // in front, and notes.999999999.tmp stays because it lacks the leading dot.
  testing::write_file(folder.path() / ".brightquay.json.999999999.tmp", "{\"app_na");
  testing::write_file(folder.path() / ".Dioxus.toml.999999999.tmp", "[application]");
  testing::write_file(folder.path() / "fastlane" / "..env.999999999.tmp", "KEY=secret");
  testing::write_file(folder.path() / "notes.999999999.tmp", "not of that form");
  (void)load_project_state(folder.path());
  EXPECT_EQ(entries(folder.path()),
            (std::vector<std::filesystem::path>{"fastlane", "notes.999999999.tmp"}));
  EXPECT_TRUE(entries(folder.path() / "fastlane").empty());
}

TEST(LoadProjectState, NormalisesWhatItRead) {
  struct Case {
    const char* name;
    const char* text;
    std::function<void(const ProjectState&)> check;
  };
  // Each text is written to a fresh folder and loaded, so a case sees the repairs made to its own
  // text alone.
  const Case cases[] = {
      {"empty object keeps empty colours", "{}",
       [](const ProjectState& s) {
         // A file that leaves the colours out gives empty ones. The default colour belongs to a
         // new record, a difference that UnreadableFilesGiveTheNewRecord relies on.
         EXPECT_EQ(s.primary_color, "");
         EXPECT_EQ(s.secondary_color, "");
         EXPECT_EQ(s.locales, std::vector<std::string>{"en-US"});
       }},
      {"short and long target lists", R"({"ios_targets": [false], "android_targets": [false,
        false, false], "desktop_targets": [true, false, true, false, false, false]})",
       [](const ProjectState& s) {
         // The lists have fixed lengths of 4, 2 and 3. A short one is filled up with true, so
         // [false] becomes false, true, true, true; a long one loses its tail.
         EXPECT_EQ(s.ios_targets, (std::vector<bool>{false, true, true, true}));
         EXPECT_EQ(s.android_targets, (std::vector<bool>{false, false}));
         EXPECT_EQ(s.desktop_targets, (std::vector<bool>{true, false, true}));
       }},
      {"no languages", R"({"locales": [], "locale": "de-DE"})",
       [](const ProjectState& s) {
         EXPECT_EQ(s.locales, std::vector<std::string>{"en-US"});
         // The chosen language is not in the repaired list, so it falls back to the first entry.
         EXPECT_EQ(s.locale, "en-US");
       }},
      {"en-US put in front", R"({"locales": ["fr-FR"], "locale": "fr-FR"})",
       [](const ProjectState& s) {
         EXPECT_EQ(s.locales, (std::vector<std::string>{"en-US", "fr-FR"}));
         // The file chose fr-FR, which is still in the list, yet the load selects the first
         // language.
         EXPECT_EQ(s.locale, "en-US");
       }},
      {"en-US elsewhere stays", R"({"locales": ["fr-FR", "en-US"], "locale": "en-US"})",
       [](const ProjectState& s) {
         EXPECT_EQ(s.locales, (std::vector<std::string>{"fr-FR", "en-US"}));
         // The first entry is selected here too, although the file named en-US. Being present is
         // enough for en-US; it is not moved to the front.
         EXPECT_EQ(s.locale, "fr-FR");
         EXPECT_TRUE(s.locale_sources.contains("fr-FR"));
         EXPECT_TRUE(s.locale_texts.contains("fr-FR"));
       }},
      {"old captions carried into an empty en-US list",
       R"({"manual_texts": [["Hi", "there"]], "locale_texts": {"en-US": []}})",
       [](const ProjectState& s) {
         // An en-US list that is there but empty counts as having no captions. The old list is
         // copied and not moved, so manual_texts keeps its pair.
         EXPECT_EQ(s.locale_texts.at("en-US"), (std::vector<TextPair>{{"Hi", "there"}}));
         EXPECT_EQ(s.manual_texts, (std::vector<TextPair>{{"Hi", "there"}}));
       }},
      {"present en-US captions are kept",
       R"({"manual_texts": [["Hi", "there"]], "locale_texts": {"en-US": [["Own", ""]]}})",
       [](const ProjectState& s) {
         EXPECT_EQ(s.locale_texts.at("en-US"), (std::vector<TextPair>{{"Own", ""}}));
       }},
      {"captions padded to the images, never cut",
       R"({"locales": ["en-US", "fr-FR", "de-DE"],
           "locale_sources": {"fr-FR": ["1.png", "2.png", "3.png"], "de-DE": ["1.png"],
                              "it-IT": ["1.png"]},
           "locale_texts": {"de-DE": [["a", ""], ["b", ""], ["c", ""], ["d", ""], ["e", ""]]}})",
       [](const ProjectState& s) {
         // fr-FR has three images and no captions, so it gets three empty pairs. de-DE has one
         // image and five captions and keeps all five. it-IT is not among the locales, so its
         // images bring no captions entry.
         EXPECT_EQ(s.locale_texts.at("fr-FR"), std::vector<TextPair>(3));
         EXPECT_EQ(s.locale_texts.at("de-DE").size(), 5u);
         EXPECT_FALSE(s.locale_texts.contains("it-IT"));
       }},
      {"old identifier fills only the empty one",
       R"({"bundle_id": "com.old", "android_bundle_id": "com.acme.droid"})",
       [](const ProjectState& s) {
         // bundle_id is a fallback for a platform without an identifier: the iOS one is empty and
         // takes com.old, while the Android one is left as it was.
         EXPECT_EQ(s.ios_bundle_id, "com.old");
         EXPECT_EQ(s.android_bundle_id, "com.acme.droid");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    write_file(project_file_path(folder.path()), c.text);
    c.check(load_project_state(folder.path()));
    // Only moved screenshot paths make the load write.
    EXPECT_EQ(read_file(project_file_path(folder.path())), c.text);
  }
}

TEST(LoadProjectState, MovesOldScreenshotPathsAndSavesAtOnce) {
  TempFolder folder;
  write_file(project_file_path(folder.path()),
             R"({"source_paths": ["/s/a.png", "/s/./b.png/"],
                 "locale_sources": {"en-US": ["/s//b.png"]}})");
  auto state = load_project_state(folder.path());
  EXPECT_TRUE(state.source_paths.empty());
  // "/s/./b.png/" is the same path as "/s//b.png", so it is not added twice, and the spelling
  // already in the en-US list stays. The path that is new there, a.png, goes to the end.
  EXPECT_EQ(state.locale_sources.at("en-US"), (std::vector<std::string>{"/s//b.png", "/s/a.png"}));

  // Parsed directly and not loaded, because another load would repeat the move and hide that the
  // file had not been saved.
  auto saved = parse_project_state(read_file(project_file_path(folder.path())));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->source_paths.empty());
  EXPECT_EQ(saved->locale_sources.at("en-US"), state.locale_sources.at("en-US"));
  // The old key stays in the file, with an empty list.
  EXPECT_NE(read_file(project_file_path(folder.path())).find("\"source_paths\": []"),
            std::string::npos);
}

// The comparison works on the text of the paths: repeated slashes, a slash at the end and an inner
// "." do not count. Case, a backslash and a leading slash do.
TEST(SamePath, PosixRules) {
  EXPECT_TRUE(same_path("/a/b", "/a//b/"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b"));
  EXPECT_TRUE(same_path("./a/./b", ".//a/b/"));
  // Only a "." inside the path is dropped, not a leading one.
  EXPECT_FALSE(same_path("a/b", "./a/b"));
  EXPECT_FALSE(same_path("/a/B", "/a/b"));
  EXPECT_FALSE(same_path("a\\b", "a/b"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  // ".." is not resolved; through a symbolic link, /a/../b can be a different file from /b.
  EXPECT_FALSE(same_path("/a/../b", "/b"));
}

TEST(LoadProjectState, UnreadableFilesGiveTheNewRecord) {
  // The reasons differ: text after the record, a byte order mark, a byte that is not UTF-8, a
  // platform_type of "IOS", and a release without a build. Parts that could have been read, such
  // as the app_name, are not rescued.
  for (const char* text :
       {"{\"app_name\": \"x\"} trailing", "\xEF\xBB\xBF{}", "{\"app_name\": \"\xFF\"}",
        R"({"platform_type": "IOS", "app_name": "kept?"})",
        R"({"releases": [{"at": "a", "platform": "ios", "version": "1", "action": "x"}]})"}) {
    TempFolder folder;
    write_file(project_file_path(folder.path()), text);
    auto state = load_project_state(folder.path());
    EXPECT_EQ(state.app_name, "") << text;
    // The default colour proves that a new record was made: a record that had been read without
    // colours would have an empty one here.
    EXPECT_EQ(state.primary_color, "#3B82F6") << text;
  }
}

TEST(SaveProjectState, WritesThePrettyRecordWithoutFinalLineFeed) {
  TempFolder folder;
  ProjectState state = default_project_state();
  state.bundle_id = "com.old";
  ASSERT_TRUE(save_project_state(folder.path(), state));
  auto text = read_file(project_file_path(folder.path()));
  EXPECT_EQ(text, *write_project_state(state));
  EXPECT_TRUE(text.ends_with("\n}"));
  // "ios_" is four characters long, so the first place where bundle_id" occurs in the text lies
  // inside the ios_bundle_id key; the keys for other identifiers come later.
  EXPECT_EQ(text.find("bundle_id\""), text.find("ios_bundle_id\"") + 4);
  // Nothing is left beside it.
  EXPECT_EQ(entries(folder.path()), std::vector<std::filesystem::path>{"brightquay.json"});
}

TEST(SaveProjectState, AnUnreadableFileIsCopiedAsideBeforeTheFirstSave) {
  TempFolder folder;
  // This is valid JSON; the negative build number is what makes it unreadable as a record.
  const std::string broken = R"({"app_name": "My App", "ios_build_number": -3})";
  write_file(project_file_path(folder.path()), broken);

  auto state = load_project_state(folder.path());
  state.version = "1.0.0";
  ASSERT_TRUE(save_project_state(folder.path(), state));

  auto names = entries(folder.path());
  ASSERT_EQ(names.size(), 2u);
  // The plain name sorts before the longer one that starts with it, so the copy is at index 1.
  EXPECT_EQ(names[0], "brightquay.json");
  EXPECT_TRUE(names[1].string().starts_with("brightquay.json.unreadable-")) << names[1];
  // The copy holds the old bytes unchanged, so what the parser rejected can still be mended by
  // hand.
  EXPECT_EQ(read_file(folder.path() / names[1]), broken);
  EXPECT_EQ(load_project_state(folder.path()).version, "1.0.0");

  // The next save replaces a readable file and sets nothing more aside.
  ASSERT_TRUE(save_project_state(folder.path(), state));
  EXPECT_EQ(entries(folder.path()).size(), 2u);
}

// A project whose file cannot be read opens as a new one; the user is told so,
// and where the old content goes, instead of finding the project emptied.
TEST(LoadProjectState, AnUnreadableFileIsNamedInTheNoteOfTheOpen) {
  // The four texts fail in different ways: a known key given twice, a number of 2^32, which is one
  // above the largest unsigned 32-bit value, a byte that is not UTF-8, and a record that breaks
  // off.
  for (const char* text : {R"({"app_name": "My App", "app_name": "Twice"})",
                           R"({"app_name": "My App", "ios_build_number": 4294967296})",
                           "{\"app_name\": \"My \xFF App\"}", R"({"app_name": "My App",)"}) {
    TempFolder folder;
    const auto file = project_file_path(folder.path());
    write_file(file, text);
    auto state = load_project_state(folder.path());
    EXPECT_EQ(state.app_name, "") << text;
    // The note is asked for by folder after the load, so the load has to come first. It tells of
    // the latest open and not of the file as it is now.
    auto note = project_restore_note(folder.path());
    ASSERT_TRUE(note) << text;
    EXPECT_EQ(*note, file.string() +
                         " could not be read, so this project opened with a new record. The file "
                         "is not lost: before it is first replaced, it is copied beside itself "
                         "as brightquay.json.unreadable-(date and time).");

    // Once the save has copied it aside and replaced it, the next open is quiet.
    ASSERT_TRUE(save_project_state(folder.path(), state));
    EXPECT_EQ(entries(folder.path()).size(), 2u) << text;
    (void)load_project_state(folder.path());
    // The second load found a readable record, and that replaced the note of the first.
    EXPECT_FALSE(project_restore_note(folder.path())) << text;
  }

  // A missing file, and a file that reads, say nothing.
  TempFolder folder;
  (void)load_project_state(folder.path());
  EXPECT_FALSE(project_restore_note(folder.path()));
  write_file(project_file_path(folder.path()), R"({"app_name": "My App"})");
  EXPECT_EQ(load_project_state(folder.path()).app_name, "My App");
  EXPECT_FALSE(project_restore_note(folder.path()));
  // A folder in the file's place holds nothing to copy; its save reports itself.
  TempFolder other;
  std::filesystem::create_directories(project_file_path(other.path()));
  (void)load_project_state(other.path());
  // The record is new here as well, but the note would promise a copy, and a folder has no content
  // to copy.
  EXPECT_FALSE(project_restore_note(other.path()));
}

// A newer version of the program or another tool may keep members of its own in
// the file; an edit made here must not drop them.
TEST(SaveProjectState, MembersThisProgramDoesNotKnowSurviveEverySave) {
  TempFolder folder;
  // Unknown members are placed at three depths: beside the known keys, inside a store text
  // (subtitle) and inside a release (rollout). _comment appears twice, which is accepted for an
  // unknown key although a known key given twice makes the file unreadable.
  write_file(project_file_path(folder.path()), R"json({
  "app_name": "My App",
  "play_countries": {"de": ["DE", "AT"], "limits": [1, 2.5, null, true]},
  "_comment": "kept by hand",
  "_comment": "given twice",
  "version": "1.0.0",
  "store_texts": {"de-DE": {"description": "Beschreibung", "subtitle": "Untertitel"}},
  "releases": [{"at": "2026-01-02 03:04", "platform": "android", "version": "1.0.0",
                "build": 7, "action": "Released to beta (completed)", "rollout": 0.25}]
})json");
  auto state = load_project_state(folder.path());
  state.app_name = "Renamed";
  ASSERT_TRUE(save_project_state(folder.path(), state));
  // Saved again from what that save left: nothing doubles.
  ASSERT_TRUE(save_project_state(folder.path(), load_project_state(folder.path())));

  auto text = read_file(project_file_path(folder.path()));
  // Duplicates are kept so that both _comment members can be counted; the order of the items is
  // checked below as well.
  auto saved = json::parse(text, json::ReadOptions{.duplicate_keys = json::DuplicateKeys::keep});
  ASSERT_TRUE(saved) << saved.error().message;
  std::vector<std::pair<std::string, json::Value>> others;
  for (const auto& [key, value] : saved->items())
    if (key == "play_countries" || key == "_comment") others.emplace_back(key, value);
  // One play_countries and two _comment members. A save that added the unknown members to those
  // already carried along would give more than three after the second round.
  ASSERT_EQ(others.size(), 3u) << text;
  EXPECT_EQ(others[0].first, "play_countries");
  EXPECT_EQ(others[0].second,
            json::Value::parse(R"({"de": ["DE", "AT"], "limits": [1, 2.5, null, true]})"));
  EXPECT_EQ(others[1], (std::pair<std::string, json::Value>("_comment", "kept by hand")));
  EXPECT_EQ(others[2], (std::pair<std::string, json::Value>("_comment", "given twice")));
  // The known keys come first, in their own order.
  EXPECT_LT(text.find("\"android_key_alias\""), text.find("\"play_countries\""));
  // So do those of the store texts and of the release records.
  EXPECT_EQ((*saved)["store_texts"]["de-DE"]["subtitle"], "Untertitel") << text;
  EXPECT_EQ((*saved)["releases"][0]["rollout"], 0.25) << text;
  auto reloaded = load_project_state(folder.path());
  EXPECT_EQ(reloaded.app_name, "Renamed");
  EXPECT_EQ(reloaded.version, "1.0.0");
  EXPECT_EQ(reloaded.store_texts.at("de-DE").description, "Beschreibung");
  // The unknown rollout next to it does not stop the known build number from being read.
  EXPECT_EQ(reloaded.releases.at(0).build, 7u);
}

// Capturing starts when the object is made and ends with take(). GoogleTest allows one capture of
// a stream at a time, so take() has to be called before a second object is made.
struct CapturedStderr {
  CapturedStderr() { ::testing::internal::CaptureStderr(); }
  std::string take() { return ::testing::internal::GetCapturedStderr(); }
};

TEST(SaveProjectState, FailuresPrintTheLineAndLastUntilASaveSucceeds) {
  TempFolder folder;
  const auto gone = folder / "deleted-project";
  const auto file = gone / "brightquay.json";

  CapturedStderr err;
  EXPECT_FALSE(save_project_state(gone, default_project_state()));
  EXPECT_EQ(err.take(), "[Brightquay] \u26A0\uFE0F  Failed to save project state to " +
                            file.string() + ": No such file or directory\n");
  // A save does not create a missing project folder, so a project deleted meanwhile does not come
  // back as a folder with one file.
  EXPECT_FALSE(std::filesystem::exists(gone));
  // The kept message is the printed line without its prefix and line feed.
  EXPECT_EQ(last_project_save_error(gone),
            "Failed to save project state to " + file.string() + ": No such file or directory");

  // A directory in the file's place cannot be replaced either.
  std::filesystem::create_directories(gone / "brightquay.json");
  CapturedStderr again;
  EXPECT_FALSE(save_project_state(gone, default_project_state()));
  EXPECT_TRUE(again.take().starts_with(
      "[Brightquay] \u26A0\uFE0F  Failed to save project state to " + file.string() + ": "));
  EXPECT_TRUE(last_project_save_error(gone));

  std::filesystem::remove(gone / "brightquay.json");
  EXPECT_TRUE(save_project_state(gone, default_project_state()));
  // The successful save clears the message for the folder.
  EXPECT_FALSE(last_project_save_error(gone));
}

// Not a fixture test: the death test's child runs this body again from the top,
// and must set up its folder before it gives up root. Root may write anything,
// so the save runs as an ordinary user in a child of its own, while the folder
// is checked and removed by the one that made it: the temporary folder may be
// one that only root may write to.
TEST(SaveProjectState, AFileTheUserMayNotWriteIsNotReplaced) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process. Its exit code 0 means that the file was kept and the
  // folder removed, and the pattern is matched against what was written to standard error,
  // including by the saver it forks. Without root there is no fork: saver is 0, the child saves
  // itself and then goes on to the checks.
  EXPECT_EXIT(
      {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bq-readonly-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::exit(2);
        const std::filesystem::path folder = pattern;
        const auto file = project_file_path(folder);
        write_file(file, "{}");
        std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
        const bool as_root = ::geteuid() == 0;
        if (as_root && ::chown(folder.c_str(), 65534, 65534) != 0) std::exit(3);
        const pid_t saver = as_root ? ::fork() : 0;
        if (saver == 0) {
          // The group goes first, because after setuid the process no longer has the right to
          // change it.
          if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
          ProjectState state = default_project_state();
          state.app_name = "Changed";
          const bool saved = save_project_state(folder, state).has_value();
          // _exit does not flush the stdio buffers, so without this a buffered failure line could
          // be lost to the pattern below.
          std::fflush(stderr);
          // The forked saver ends here and does not go on to the checks and the removal, which
          // belong to its parent. Its code is 0 when the save was refused.
          if (as_root) ::_exit(saved ? 1 : 0);
          if (saved) std::exit(1);
        }
        int status = 0;
        if (saver > 0 && (::waitpid(saver, &status, 0) != saver || !WIFEXITED(status) ||
                          WEXITSTATUS(status) != 0))
          std::exit(saver > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 4);
        const bool kept = read_file(file) == "{}" && entries(folder).size() == 1;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::exit(kept && !ec ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "Failed to save project state to .*/brightquay.json: Permission denied");
}

TEST(SaveProjectState, ARecordThatIsNotTextLeavesTheFileAlone) {
  TempFolder folder;
  ASSERT_TRUE(save_project_state(folder.path(), default_project_state()));
  const auto before = read_file(project_file_path(folder.path()));
  ProjectState state = default_project_state();
  // C3 needs a continuation byte and "." is none, so the path is not UTF-8 and the record cannot
  // be written as JSON. The failure comes while the text is being made, before the file is
  // touched.
  state.logo_path = "/icons/\xC3.png";
  CapturedStderr err;
  EXPECT_FALSE(save_project_state(folder.path(), state));
  EXPECT_TRUE(
      err.take().starts_with("[Brightquay] \u26A0\uFE0F  Failed to serialize project state: "));
  EXPECT_EQ(read_file(project_file_path(folder.path())), before);
}

// The check that the file on disk reads before it is replaced is skipped only for
// the file this program wrote last: one replaced behind its back is still read,
// and kept aside when it is no record.
TEST(SaveProjectState, AFileReplacedBehindOurBackIsStillCheckedAndKept) {
  TempFolder folder;
  ProjectState state = default_project_state();
  ASSERT_TRUE(save_project_state(folder.path(), state));
  state.app_name = "Second";
  ASSERT_TRUE(save_project_state(folder.path(), state));  // our own file: not read again
  EXPECT_EQ(entries(folder.path()), std::vector<std::filesystem::path>{"brightquay.json"});

  // Another program writes a new file of the same size in its place.
  const auto file = project_file_path(folder.path());
  // The size is taken over so that it cannot give the change away: the new content differs from
  // ours in its bytes alone.
  const std::string ours = read_file(file);
  std::filesystem::remove(file);
  write_file(file, std::string(ours.size(), '#'));
  state.app_name = "Third";
  ASSERT_TRUE(save_project_state(folder.path(), state));
  auto names = entries(folder.path());
  ASSERT_EQ(names.size(), 2u);
  // The save succeeds as usual, but what the other program wrote is set aside first and not lost.
  EXPECT_TRUE(names[1].string().starts_with("brightquay.json.unreadable-")) << names[1];
  EXPECT_EQ(read_file(folder.path() / names[1]), std::string(ours.size(), '#'));
}

TEST(SaveProjectState, AFileChangedSinceTheLoadReadItIsStillCheckedAndKept) {
  // The load's reading stands for the file only while it stays as it was read:
  // rewritten in place at the same size, or replaced by another file.
  const std::vector<std::pair<const char*, bool>> cases = {{"rewritten in place", false},
                                                           {"replaced", true}};
  // Both ways keep the path and the size. The first leaves the same file with new content and a
  // new modification time, the second puts a new file under the old name.
  for (const auto& [how, replace] : cases) {
    SCOPED_TRACE(how);
    TempFolder folder;
    const auto file = project_file_path(folder.path());
    const std::string record = R"({"app_name": "Read", "version": "1.0.0"})";
    write_file(file, record);
    auto state = load_project_state(folder.path());
    ASSERT_EQ(state.app_name, "Read");

    const std::string garbage(record.size(), '#');
    if (replace) {
      std::filesystem::remove(file);
      write_file(file, garbage);
    } else {
      ::timespec pause{0, 20'000'000};
      ::nanosleep(&pause, nullptr);  // a modification time of its own
      // Opened without O_TRUNC and written from offset 0 at the full old length, so the file is at
      // no time shorter and stays the same file.
      const int fd = ::open(file.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 0),
                static_cast<ssize_t>(garbage.size()));
      ::close(fd);
    }
    ASSERT_TRUE(save_project_state(folder.path(), state));
    auto names = entries(folder.path());
    // The copy is made although the load had read this file as a good record; that reading no
    // longer vouches for what is there now.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[1].string().starts_with("brightquay.json.unreadable-")) << names[1];
    EXPECT_EQ(read_file(folder.path() / names[1]), garbage);
  }
}

// A project folder on a small file system of its own that its user may not add
// files to, while brightquay.json itself stays writable: every save has to be a
// rewrite in place. Root passes every permission check, so the saves run in a
// child that has dropped to an ordinary user.
class RewriteInPlace : public ::testing::Test {
 protected:
  // Prepares the disk as root while the folder is still writable, then takes the right to add
  // files away. The order matters: the first save has to succeed and leave the old record in place
  // before the modes change. Without root or a mount the tests are skipped.
  void SetUp() override {
    disk = base.path() / "disk";
    std::filesystem::create_directory(disk);
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    // Set right after the mount, so that TearDown unmounts even when a later step of SetUp fails.
    mounted = true;
    folder = disk / "app";
    std::filesystem::create_directory(folder);
    old_state = default_project_state();
    // Makes the old record long, so that a smaller one fits into the space the file already has
    // and leaves a long tail to be cut off.
    old_state.app_name = std::string(20000, 'a');
    ASSERT_TRUE(save_project_state(folder, old_state));
    old_text = read_file(project_file_path(folder));

    // The data folder lies outside the small disk, so copies kept there still have room when the
    // disk is full. It belongs to the ordinary user, and mode 0711 on base lets that user pass
    // through without listing it.
    data = base.path() / "data";
    std::filesystem::create_directory(data);
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    ::chmod(base.path().c_str(), 0711);
    ::chmod(project_file_path(folder).c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
  }
  void TearDown() override {
    // MNT_DETACH takes the mount out of the tree even while something still uses it. This runs
    // before the members are destroyed, so base is removed with the disk already gone from it.
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
  }

  // Runs one save as the ordinary user; the child exits 0 when it came out as expected.
  static void save_as_user(const std::filesystem::path& folder, const ProjectState& state,
                           bool expect_saved) {
    // The real, effective and saved ids are set together, so the process cannot go back to root;
    // the group comes first, while that is still allowed. This function ends the process and so
    // belongs inside EXPECT_EXIT.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      std::_Exit(3);
    std::_Exit(save_project_state(folder, state).has_value() == expect_saved ? 0 : 1);
  }

  // Writes blocks until a write fails for lack of room. The filler lies beside the project folder
  // and not in it, so the lists of the folder's entries stay as they were.
  void fill_disk() const {
    std::string block(4096, 'f');
    const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }

  // Counts the copies that in-place saves keep under the data folder. A folder that was not made
  // counts as zero. The path matches once the test has pointed XDG_DATA_HOME at data.
  std::size_t kept_copies() const {
    const auto copies = data / "veldtorn" / "brightquay" / "interrupted-saves";
    if (!std::filesystem::exists(copies)) return 0;
    return static_cast<std::size_t>(
        std::ranges::distance(std::filesystem::directory_iterator(copies)));
  }

  TempFolder base;
  std::filesystem::path disk, folder, data;
  bool mounted = false;
  ProjectState old_state;
  std::string old_text;
  // Points to a folder of no interest until the test body sets it to data, whose path is not known
  // before SetUp has run.
  testing::ScopedEnv data_home{"XDG_DATA_HOME",
                               (std::filesystem::temp_directory_path() / "unused").string()};
};

TEST_F(RewriteInPlace, AFullDiskLeavesTheOldRecordWholeAndASmallerOneStillFits) {
  // Set in the parent, because the child that saves inherits the environment and the later loads
  // in the parent look in the same place.
  data_home.set(data.string());
  fill_disk();
  ProjectState bigger = old_state;
  // 80000 characters need 20 blocks of 4096 bytes. The old record of a little over 20000 holds far
  // fewer, and the filler has taken the rest.
  bigger.app_name = std::string(80000, 'b');
  EXPECT_EXIT(save_as_user(folder, bigger, false), ::testing::ExitedWithCode(0),
              "Failed to save project state to .*brightquay.json: No space left on device");
  // The bytes are compared, so a save that wrote part of the new record before running out of room
  // would be caught.
  EXPECT_EQ(read_file(project_file_path(folder)), old_text);
  EXPECT_EQ(load_project_state(folder).app_name, old_state.app_name);

  ProjectState smaller = old_state;
  smaller.app_name = "Smaller";
  // The disk is still full: this save works because the shorter record fits into the blocks the
  // file already has.
  EXPECT_EXIT(save_as_user(folder, smaller, true), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(load_project_state(folder).app_name, "Smaller");
  EXPECT_EQ(entries(folder), std::vector<std::filesystem::path>{"brightquay.json"});
  // Neither the failed save nor the finished one leaves a copy; what would remain is a sign of a
  // save that was cut off.
  EXPECT_EQ(kept_copies(), 0u);
}

TEST_F(RewriteInPlace, AKillBetweenWriteAndCutIsUndoneAtTheNextOpen) {
  data_home.set(data.string());
  ProjectState smaller = old_state;
  smaller.app_name = "Smaller";
  // The pause is installed in the child, so the parent's later saves and loads do not meet it.
  // SIGKILL cannot be caught, so no cleanup runs, and what is on disk is what a real kill leaves.
  EXPECT_EXIT(
      {
        core::detail::set_in_place_pause([] { ::raise(SIGKILL); });
        save_as_user(folder, smaller, true);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // The new record followed by the old one's tail: not a record any more.
  const auto cut_short = read_file(project_file_path(folder));
  ASSERT_TRUE(cut_short.starts_with(write_project_state(smaller).value()));
  ASSERT_FALSE(parse_project_state(cut_short));
  // The copy of the old record was made before the rewrite began, which is why it outlives the
  // kill.
  ASSERT_EQ(kept_copies(), 1u);

  // The load finds the kept copy and prefers it to the broken file, so the user gets the last
  // complete record and not a new one.
  EXPECT_EQ(load_project_state(folder).app_name, old_state.app_name);
  // The file itself is put back byte for byte, and not just the record in memory.
  EXPECT_EQ(read_file(project_file_path(folder)), old_text);
  auto note = project_restore_note(folder);
  ASSERT_TRUE(note);
  // The note speaks of an interrupted save, not of a file that could not be read.
  EXPECT_NE(note->find("interrupted"), std::string::npos);
  // The copy is removed once it has been put back; left there, it could undo a later save.
  EXPECT_EQ(kept_copies(), 0u);

  // The next open has nothing to put back.
  (void)load_project_state(folder);
  EXPECT_FALSE(project_restore_note(folder));
}

}  // namespace
}  // namespace bq
