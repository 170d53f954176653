/*
 * Tests how a change to an open project shows in the state signal at once and reaches the project
 * file later. update_project edits the state before it returns; the save runs on the blocking
 * pool, and its outcome comes back through the io_context into save_error. The fixture holds a
 * project in a temporary folder and runs that queue by hand, so a test has to settle before it
 * looks at save_error or at the finished file. Other tests cover scopes and contexts that go away
 * early, saves that fail, bursts of edits, and a process killed soon after it asked for a save.
 */
#include "project/update_project.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <utility>  // before Asio with Boost 1.74

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>

#include "fmt/format.h"
#include "project/project_file.hpp"
#include "support/temp_folder.hpp"

namespace bq {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// The records differ only in their build, so the build number alone tells which entries were kept
// and in what order.
ReleaseRecord release(std::uint32_t build) {
  return {"2024-05-01 09:30", "android", "1.0", build, "Released to internal (draft)"};
}

// A project open in a scope of its own, as the project view holds it.
class OpenProject : public ::testing::Test {
 protected:
  // The current locale is fr-FR while the first language is en-US, so the cases can tell the two
  // roles apart. ar-SA is listed without images, captions or store texts, and de-DE has store
  // texts without being listed.
  void SetUp() override {
    scope = ui::Scope::create_root(io);
    ProjectState base = default_project_state();
    base.locales = {"en-US", "ar-SA", "fr-FR"};
    base.locale = "fr-FR";
    base.locale_sources = {{"en-US", {"a.png", "b.png"}}, {"fr-FR", {"f1.png", "f2.png"}}};
    base.locale_texts = {{"en-US", {{"A", "a"}, {"B", "b"}}}, {"fr-FR", {{"F1", ""}}}};
    // The same captions as en-US, the first language; the caption and image cases check that both
    // lists change together.
    base.manual_texts = {{"A", "a"}, {"B", "b"}};
    base.theme_history = {"neon city at night", "pastel"};
    base.store_texts = {{"en-US", {"Desc", "", "Promo", "", "Short"}},
                        {"de-DE", {"Alt", "k", "p", "w", "s"}}};
    base.logo_path = "/icons/app.png";
    record = {ui::create_signal(scope, base), folder.path(),
              ui::create_signal(scope, std::optional<std::string>())};
  }
  // A save still running when the folder goes would fail, and one still running
  // when the program ends would write through what its end has torn down.
  void TearDown() override {
    // The fixture's members are destroyed after this method, so the folder and the io_context
    // still exist during the wait.
    scope.dispose();
    wait_for_all_project_saves();
  }

  const ProjectState& state() const { return record.state.peek(); }
  // Saves run on the blocking pool; their outcome reaches the signals through the
  // UI thread's queue, which this test runs by hand.
  void settle() {
    // The wait comes first, so that finished saves have posted their outcomes when poll runs them.
    // An io_context that ran out of work counts as stopped, and without restart the next poll
    // would run nothing.
    wait_for_all_project_saves();
    io.restart();
    io.poll();
  }
  std::string file_text() {
    settle();
    return read_file(project_file_path(folder.path()));
  }

  // Members are destroyed in reverse order: the record and the scope go before the io_context the
  // scope was made from, and the folder goes last.
  TempFolder folder;
  boost::asio::io_context io;
  ui::Scope scope;
  ProjectRecord record;
};

// Each change starts from the same base and is held to three things: the case's own check, a file
// equal to the serialised state, and the same result from apply_project_change on a plain copy.
TEST_F(OpenProject, EveryChangeReachesTheRecordAndTheFile) {
  using namespace change;
  struct Case {
    const char* name;
    ProjectChange change;
    std::function<void(const ProjectState&)> check;
  };
  const Case cases[] = {
      {"version as typed keeps spaces", SetText{&ProjectState::version, "1.2 "},
       [](const ProjectState& s) { EXPECT_EQ(s.version, "1.2 "); }},
      {"identity text", SetText{&ProjectState::app_name, " Tovik"},
       [](const ProjectState& s) { EXPECT_EQ(s.app_name, " Tovik"); }},
      {"flag", SetFlag{&ProjectState::auto_increment_build, is_checked("false")},
       [](const ProjectState& s) { EXPECT_FALSE(s.auto_increment_build); }},
      {"build number", SetBuildNumber{&set_android_version_code, 17},
       [](const ProjectState& s) { EXPECT_EQ(s.android_version_code, 17u); }},
      {"raise iOS build", RaiseIosBuildNumber{},
       [](const ProjectState& s) { EXPECT_EQ(s.ios_build_number, 1u); }},
      {"desktop clears both exports", ChoosePlatform{PlatformType::Desktop},
       [](const ProjectState& s) {
         EXPECT_EQ(s.platform_type, PlatformType::Desktop);
         EXPECT_FALSE(s.export_ios);
         EXPECT_FALSE(s.export_android);
       }},
      {"ios", ChoosePlatform{PlatformType::Ios},
       [](const ProjectState& s) {
         EXPECT_TRUE(s.export_ios);
         EXPECT_FALSE(s.export_android);
       }},
      {"remove icon", RemoveIcon{}, [](const ProjectState& s) { EXPECT_FALSE(s.logo_path); }},
      {"store size", SetStoreSize{&ProjectState::desktop_targets, 1, false},
       [](const ProjectState& s) {
         // Only index 1 is written; the list keeps its length. The next case gives an index past
         // the end, which changes nothing and does not grow the list.
         EXPECT_EQ(s.desktop_targets, (std::vector<bool>{true, false, true}));
       }},
      {"store size past the end", SetStoreSize{&ProjectState::android_targets, 5, false},
       [](const ProjectState& s) { EXPECT_EQ(s.android_targets, default_android_targets()); }},
      {"recent prompt", TakeRecentPrompt{0},
       [](const ProjectState& s) {
         // The prompt is copied out of the history, which keeps both of its entries.
         EXPECT_EQ(s.theme_prompt, "neon city at night");
         EXPECT_EQ(s.theme_history.size(), 2u);
       }},
      {"add language", AddLanguage{"ja-JP"},
       [](const ProjectState& s) {
         // The new language gets an empty entry in both maps, so at() finds it, and the current
         // locale does not move to it.
         EXPECT_EQ(s.locales.back(), "ja-JP");
         EXPECT_TRUE(s.locale_sources.at("ja-JP").empty());
         EXPECT_TRUE(s.locale_texts.at("ja-JP").empty());
         EXPECT_EQ(s.locale, "fr-FR");
       }},
      {"add a present language", AddLanguage{"fr-FR"},
       [](const ProjectState& s) { EXPECT_EQ(s.locales.size(), 3u); }},
      {"remove another language moves locale to the first", RemoveLanguage{"ar-SA"},
       [](const ProjectState& s) {
         EXPECT_EQ(s.locales, (std::vector<std::string>{"en-US", "fr-FR"}));
         EXPECT_EQ(s.locale, "en-US");
       }},
      {"removing keeps the language's data", RemoveLanguage{"fr-FR"},
       [](const ProjectState& s) {
         // Its two images and one caption stay in the maps under fr-FR, although the list of
         // languages no longer names it.
         EXPECT_EQ(s.locale_sources.at("fr-FR").size(), 2u);
         EXPECT_EQ(s.locale_texts.at("fr-FR").size(), 1u);
       }},
      {"caption title pads first", SetCaption{"fr-FR", 4, CaptionPart::Title, "Five"},
       [](const ProjectState& s) {
         // Index 4 in a list of one: the list grows to five, with empty pairs at 1 to 3, so each
         // caption keeps the index of its image.
         const auto& texts = s.locale_texts.at("fr-FR");
         ASSERT_EQ(texts.size(), 5u);
         EXPECT_EQ(texts[0], TextPair("F1", ""));
         EXPECT_EQ(texts[1], TextPair());
         EXPECT_EQ(texts[4], TextPair("Five", ""));
       }},
      {"caption of the first language also in the old captions",
       SetCaption{"en-US", 1, CaptionPart::Description, "bee"},
       [](const ProjectState& s) {
         EXPECT_EQ(s.locale_texts.at("en-US")[1], TextPair("B", "bee"));
         EXPECT_EQ(s.manual_texts[1], TextPair("B", "bee"));
       }},
      {"remove image of another language", RemoveImage{"fr-FR", 0},
       [](const ProjectState& s) {
         // fr-FR has two images but one caption, so removing index 0 leaves one image and no
         // caption. It is not the first language, so manual_texts keeps both entries.
         EXPECT_EQ(s.locale_sources.at("fr-FR"), std::vector<std::string>{"f2.png"});
         EXPECT_TRUE(s.locale_texts.at("fr-FR").empty());
         EXPECT_EQ(s.manual_texts.size(), 2u);
       }},
      {"remove image of the first language", RemoveImage{"en-US", 0},
       [](const ProjectState& s) {
         // Index 0 leaves the images, the captions and manual_texts together, so b.png stays
         // paired with B.
         EXPECT_EQ(s.locale_sources.at("en-US"), std::vector<std::string>{"b.png"});
         EXPECT_EQ(s.locale_texts.at("en-US"), (std::vector<TextPair>{{"B", "b"}}));
         EXPECT_EQ(s.manual_texts, (std::vector<TextPair>{{"B", "b"}}));
       }},
      {"store text of a new language", SetStoreText{"ja-JP", &StoreText::keywords, "k1"},
       [](const ProjectState& s) {
         // ja-JP had no store texts; the write creates its entry and leaves the other four texts
         // empty.
         EXPECT_EQ(s.store_texts.at("ja-JP"), (StoreText{"", "k1", "", "", ""}));
       }},
      {"copy replaces all five", CopyStoreTexts{"en-US", "de-DE"},
       [](const ProjectState& s) {
         // Empty texts are copied as well: the "k" and "w" of de-DE become empty instead of
         // surviving the copy.
         EXPECT_EQ(s.store_texts.at("de-DE"), (StoreText{"Desc", "", "Promo", "", "Short"}));
       }},
      {"copy from a language without texts", CopyStoreTexts{"ar-SA", "de-DE"},
       [](const ProjectState& s) { EXPECT_EQ(s.store_texts.at("de-DE").description, "Alt"); }},
      {"release", RecordRelease{release(9)},
       [](const ProjectState& s) {
         EXPECT_EQ(s.releases, std::vector<ReleaseRecord>{release(9)});
       }},
  };
  // This has to be a copy, because state() hands out a reference to the value that every case
  // changes.
  const ProjectState base = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record.state.set(base);
    // With the old file gone, the comparison below passes only if this change wrote a new one. The
    // case before has settled in file_text, so no save of its own can bring the file back.
    fs::remove(project_file_path(folder.path()));
    update_project(record, c.change);
    // Checked before anything settles: the state must show the change as soon as update_project
    // returns.
    c.check(state());
    // Saved whole, also when the change found nothing to do.
    EXPECT_EQ(file_text(), *write_project_state(state()));
    // update_project must leave the state exactly as apply_project_change does, including the
    // fields that the case's check does not look at.
    ProjectState expected = base;
    apply_project_change(expected, c.change);
    EXPECT_EQ(state(), expected);
  }
}

// With no language left to move to, the locale keeps its old value, fr-FR, instead of becoming
// empty.
TEST_F(OpenProject, RemovingTheOnlyLanguageKeepsTheLocale) {
  update_project(record, [](ProjectState& s) { s.locales = {"en-US"}; });
  update_project(record, change::RemoveLanguage{"en-US"});
  EXPECT_TRUE(state().locales.empty());
  EXPECT_EQ(state().locale, "fr-FR");
  // The next load puts en-US back.
  EXPECT_EQ(load_project_state(folder.path()).locales, std::vector<std::string>{"en-US"});
}

TEST_F(OpenProject, ReleasesKeepTheHundredNewest) {
  // One below the limit, at the limit, and a list already too long: 99 grows to 100, 100 stays at
  // 100, and 150 is cut to 100 by the next release.
  for (std::uint32_t count : {99u, 100u, 150u}) {
    SCOPED_TRACE(count);
    std::vector<ReleaseRecord> old;
    for (std::uint32_t i = 0; i < count; ++i) old.push_back(release(i));
    update_project(record, [&](ProjectState& s) { s.releases = old; });
    update_project(record, change::RecordRelease{release(1000)});
    const auto& releases = state().releases;
    ASSERT_EQ(releases.size(), std::min<std::size_t>(count + 1, 100));
    EXPECT_EQ(releases.front(), release(1000));
    // The new entry takes slot 0, so the last slot, size - 1, holds the old entry size - 2. With
    // 100 kept that is build 98 for all three counts.
    EXPECT_EQ(releases.back(), release(static_cast<std::uint32_t>(releases.size() - 2)));
  }
}

TEST_F(OpenProject, BuildNumbersSaturate) {
  update_project(record, [](ProjectState& s) {
    // One below the 32-bit maximum: the first raise reaches 4294967295 and the second stays there
    // instead of wrapping to 0. The Android code starts at the maximum and must not move.
    s.ios_build_number = 4294967294u;
    s.android_version_code = 4294967295u;
  });
  update_project(record, change::RaiseIosBuildNumber{});
  update_project(record, change::RaiseIosBuildNumber{});
  update_project(record, change::RaiseAndroidVersionCode{});
  EXPECT_EQ(state().ios_build_number, 4294967295u);
  EXPECT_EQ(state().android_version_code, 4294967295u);
}

// A save still running when its UI runtime (and the context it posts to) goes
// away must post nothing there; the newest edit still reaches the disk.
TEST(UpdateProject, SavesThatOutliveTheirRuntimePostNothingIntoIt) {
  bq::testing::TempFolder folder;
  // Every round has its own context and scope but shares the folder, so saves of earlier rounds
  // may still be pending when the next begins. Many rounds let the end of a save fall at different
  // points of the teardown.
  for (std::uint32_t round = 1; round <= 200; ++round) {
    auto io = std::make_unique<boost::asio::io_context>();
    auto scope = ui::Scope::create_root(*io);
    ProjectRecord record{ui::create_signal(scope, default_project_state()), folder.path(),
                         ui::create_signal(scope, std::optional<std::string>())};
    update_project(record, [round](ProjectState& s) { s.ios_build_number = round; });
    // Nothing waits for the save here, so it can still be running when first the scope and then
    // the context go.
    scope.dispose();
    io.reset();
  }
  wait_for_all_project_saves();
  // An older save that landed last would leave a number below 200.
  EXPECT_EQ(load_project_state(folder.path()).ios_build_number, 200u);
}

// A missing # is added and the case of the letters is kept. "##3B82F" has the right length but a
// second # where a digit belongs, and a leading space is not trimmed.
TEST(HexColourValue, OnlySevenCharactersOfHex) {
  EXPECT_EQ(hex_colour_value("3b82f6"), "#3b82f6");
  EXPECT_EQ(hex_colour_value("#A0b1C2"), "#A0b1C2");
  for (const char* bad : {"#3B82F", "GGGGGG", "#3B82F66", "", "#", "##3B82F", " 3b82f6"})
    EXPECT_EQ(hex_colour_value(bad), std::nullopt) << bad;
}

// Settling after each input requires every text on its way to "1.2" to reach the file, also the
// unfinished "1.".
TEST_F(OpenProject, TypingSavesOnEveryInput) {
  for (const char* typed : {"1", "1.", "1.2"}) {
    update_project(record, change::SetText{&ProjectState::version, typed});
    settle();
    EXPECT_EQ(load_project_state(folder.path()).version, typed);
  }
}

TEST_F(OpenProject, AFailedSaveKeepsTheChangeAndShowsUntilASaveSucceeds) {
  int runs = 0;
  // The memo depends on the state as a view would and counts its runs, so the test can see that
  // the edit reaches readers of the signal.
  auto seen = ui::create_memo(scope, [&, signal = record.state] {
    ++runs;
    return signal.get().app_name;
  });
  // Shares both signals with the fixture's record but names a folder that does not exist, so the
  // save fails while the edit and the error still arrive in the signals checked here.
  const ProjectRecord gone{record.state, folder / "deleted", record.save_error};
  ::testing::internal::CaptureStderr();
  update_project(gone, change::SetText{&ProjectState::app_name, "Shown anyway"});
  // The edit is there before its save has run.
  EXPECT_EQ(seen.get(), "Shown anyway");
  settle();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string file = (folder / "deleted" / "brightquay.json").string();
  // The console line has a prefix and a line end around the message; save_error holds the message
  // alone.
  EXPECT_EQ(err, "[Brightquay] \u26A0\uFE0F  Failed to save project state to " + file +
                     ": No such file or directory\n");
  EXPECT_EQ(state().app_name, "Shown anyway");
  EXPECT_EQ(seen.get(), "Shown anyway");
  EXPECT_EQ(record.save_error.peek(),
            "Failed to save project state to " + file + ": No such file or directory");
  // A failed save must not create the missing project folder.
  EXPECT_FALSE(fs::exists(folder / "deleted"));

  // The next save that works writes every earlier change and clears the warning.
  update_project(record, change::SetText{&ProjectState::version, "2.0"});
  settle();
  EXPECT_EQ(record.save_error.peek(), std::nullopt);
  auto saved = load_project_state(folder.path());
  EXPECT_EQ(saved.app_name, "Shown anyway");
  EXPECT_EQ(saved.version, "2.0");
  // One run for the first value and at least one after an edit. Only a lower bound is checked,
  // since further changes to the state may run the memo again.
  EXPECT_GE(runs, 2);
}

// A burst of edits: each shows at once, the saves are coalesced, and the file
// ends with the newest state, whole.
TEST_F(OpenProject, EditsInABurstEndWithTheNewestStateOnDisk) {
  std::string typed;
  for (int i = 0; i < 200; ++i) {
    // The text grows by one letter each time, so no two of the 200 states are equal and an older
    // one on disk would be noticed.
    typed += static_cast<char>('a' + i % 26);
    update_project(record, change::SetText{&ProjectState::app_name, typed});
    ASSERT_EQ(state().app_name, typed);
  }
  // file_text settles first, so the two checks after it see the file and the error as the whole
  // burst left them.
  EXPECT_EQ(file_text(), *write_project_state(state()));
  EXPECT_EQ(load_project_state(folder.path()).app_name, typed);
  EXPECT_EQ(record.save_error.peek(), std::nullopt);
}

// The repairs of an open are saved through the queue: racing an edit, the
// newest state wins; racing the close, closing waits and the file is whole.
TEST_F(OpenProject, ASaveWithoutAChangeJoinsTheQueueAndTheCloseWaitsForIt) {
  // Writes to the signal without update_project, so the save has to be asked for separately with
  // save_project_later.
  record.state.write([](ProjectState& s) { s.version = "1.0.0"; });
  save_project_later(record);
  update_project(record, change::SetText{&ProjectState::app_name, "Typed at once"});
  // The file must hold both the version written directly and the name typed right after it,
  // whichever save ran last.
  EXPECT_EQ(file_text(), *write_project_state(state()));
  EXPECT_EQ(load_project_state(folder.path()).version, "1.0.0");

  record.state.write([](ProjectState& s) { s.version = "2.0.0"; });
  save_project_later(record);
  // Taken before the scope is disposed, because the state signal belongs to that scope.
  const std::string expected = *write_project_state(state());
  scope.dispose();
  // Waits for the saves of this folder and does not poll the io_context: the file must be complete
  // without the UI queue running again.
  wait_for_project_saves(folder.path());
  EXPECT_EQ(read_file(project_file_path(folder.path())), expected);
}

TEST_F(OpenProject, ASaveWithoutAChangeReportsItsFailureLikeAnEdit) {
  const ProjectRecord gone{record.state, folder / "deleted", record.save_error};
  ::testing::internal::CaptureStderr();
  save_project_later(gone);
  settle();
  const std::string file = (folder / "deleted" / "brightquay.json").string();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Brightquay] \u26A0\uFE0F  Failed to save project state to " + file +
                ": No such file or directory\n");
  EXPECT_EQ(record.save_error.peek(),
            "Failed to save project state to " + file + ": No such file or directory");
  // The error can also be looked up by folder alone, without a record or its signals.
  EXPECT_EQ(last_project_save_error(folder / "deleted"), record.save_error.peek());
}

// Opens the project as the view does, types a key and is killed after the pause.
[[noreturn]] void kill_while_saving(const fs::path& folder, long pause_us) {
  boost::asio::io_context io;
  auto scope = ui::Scope::create_root(io);
  auto loaded = load_project_record(folder);
  // The test relies on a record that needs repairs. Exit code 1 is not the SIGKILL the caller
  // expects, so a record without any would fail the test.
  if (!loaded.needs_save) std::_Exit(1);
  ProjectRecord record{ui::create_signal(scope, std::move(loaded.state)), folder,
                       ui::create_signal(scope, std::optional<std::string>())};
  save_project_later(record);
  update_project(record, change::SetText{&ProjectState::app_name, "New"});
  ::timespec pause{0, pause_us * 1000};
  ::nanosleep(&pause, nullptr);
  ::raise(SIGKILL);
  // Keeps the promise of noreturn, since raise is declared as a function that can return. Code 2
  // would fail the caller's check too.
  std::_Exit(2);
}

// Killed at any moment while an open's repairs and the first keys are being
// saved: the next open finds a whole record (the old one or a newer one), puts
// the repairs right again and leaves no temporary behind.
TEST(UpdateProject, AKillWhileTheOpenSavesLeavesAWholeRecord) {
  // A fresh process for the child: a forked one would have no blocking pool.
  struct ThreadsafeDeathTests {
    // The destructor puts the old style back, also when an ASSERT leaves the test early, so other
    // tests in the program keep theirs.
    std::string before = GTEST_FLAG_GET(death_test_style);
    ThreadsafeDeathTests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    ~ThreadsafeDeathTests() { GTEST_FLAG_SET(death_test_style, before); }
  } style;
  TempFolder folder;
  // The images stand only in source_paths; loading places them under en-US in locale_sources,
  // which is checked after each round.
  std::string old_text = R"({"app_name": "Old", "source_paths": ["/s/a.png"], "store_texts": {)";
  // Each entry takes about 47 bytes, so 20000 of them make a record of roughly 940 kB, which takes
  // a noticeable time to save.
  for (int i = 0; i < 20000; ++i)
    old_text +=
        fmt::format(R"({}"x-{:06}": {{"description": "A description."}})", i == 0 ? "" : ", ", i);
  old_text += "}}";
  write_file(project_file_path(folder.path()), old_text);
  // Microseconds. The longest pause becomes 30,000,000 ns, within the limit of one second for the
  // nanosecond field.
  for (long pause_us : {0L, 2000L, 8000L, 30000L}) {
    EXPECT_EXIT(kill_while_saving(folder.path(), pause_us), ::testing::KilledBySignal(SIGKILL), "");
    const auto text = read_file(project_file_path(folder.path()));
    // Either the old bytes are untouched, or the text is a newer record that must parse and hold
    // all 20000 store texts.
    if (text != old_text) {
      auto saved = parse_project_state(text);
      ASSERT_TRUE(saved) << "after " << pause_us << " us";
      EXPECT_EQ(saved->store_texts.size(), 20000u);
    }
    // Whichever text was found, loading it must give the same repaired state.
    auto again = load_project_record(folder.path());
    EXPECT_EQ(again.state.store_texts.size(), 20000u);
    EXPECT_EQ(again.state.locale_sources.at("en-US"), std::vector<std::string>{"/s/a.png"});
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      names.push_back(entry.path().filename());
    // A temporary left by a save would show up as a second name.
    EXPECT_EQ(names, std::vector<fs::path>{"brightquay.json"});
    // Puts the unrepaired record back, so the next pause starts from the same file.
    write_file(project_file_path(folder.path()), old_text);
  }
}

}  // namespace
}  // namespace bq
