/*
 * Covers the stored answer to the telemetry question and what follows from it: whether events are
 * collected, whether the question is still asked, and whether the queue file survives. The tests
 * write telemetry.json directly or through save_telemetry_state, then compare the getters with the
 * file on disk. Environment variables override the stored state without changing it. An answer
 * that cannot be saved is held in the process instead, so that test runs in a child whose memory
 * and limits end with it.
 */
#include "telemetry/telemetry_state.hpp"

#include <gtest/gtest.h>

#include "telemetry/event_queue.hpp"
#include "test_env.hpp"

namespace bq::telemetry {
namespace {

using testing::lift_file_size_limit;
using testing::limit_file_size;
using testing::read_file;
using testing::TelemetryTest;
using testing::write_file;

TEST_F(TelemetryTest, FolderLiesUnderTheLocalDataFolder) {
  EXPECT_EQ(dir, root / "veldtorn" / "telemetry" / "brightquay");
}

TEST_F(TelemetryTest, FirstStartAsksAndCollectsOnceInformed) {
  EXPECT_TRUE(should_ask_consent());
  EXPECT_FALSE(telemetry_enabled());

  // Being informed is enough to start collecting while consent is still null. The question stays
  // open until an answer is stored.
  mark_telemetry_informed();
  EXPECT_TRUE(telemetry_enabled());
  EXPECT_TRUE(should_ask_consent());  // still undecided
  // The whole text is compared, so key order, the two-space indent and the missing final newline
  // are part of the expectation.
  EXPECT_EQ(read_file(dir / "telemetry.json"),
            "{\n  \"consent\": null,\n  \"informed\": true,\n  \"install_id\": \"\",\n"
            "  \"first_seen\": \"\"\n}");
}

TEST_F(TelemetryTest, MarkingInformedTwiceWritesOnce) {
  // The same state in another layout: a second write would reformat it.
  write_file(dir / "telemetry.json", R"({"informed":true})");
  mark_telemetry_informed();
  EXPECT_EQ(read_file(dir / "telemetry.json"), R"({"informed":true})");
}

TEST_F(TelemetryTest, AnswersDecideCollectionAndTheBanner) {
  State before{std::nullopt, true, "0123456789abcdef0123456789abcdef", "2026-01-02"};
  ASSERT_TRUE(save_telemetry_state(dir, before));
  // The content is irrelevant here, what counts is whether the file is still there after each
  // answer.
  write_file(events(), "{}\n");

  set_telemetry_consent(true);
  EXPECT_TRUE(telemetry_enabled());
  EXPECT_FALSE(should_ask_consent());
  EXPECT_TRUE(std::filesystem::exists(events()));

  set_telemetry_consent(false);
  EXPECT_FALSE(telemetry_enabled());
  EXPECT_FALSE(should_ask_consent());
  // Refusing deletes events that were queued but not sent, whereas agreeing above left them in
  // place.
  EXPECT_FALSE(std::filesystem::exists(events()));
  State after = load_telemetry_state(dir);
  EXPECT_EQ(after.consent, false);
  EXPECT_EQ(after.install_id, before.install_id);  // the identity is kept
  EXPECT_EQ(after.first_seen, before.first_seen);
  EXPECT_TRUE(after.informed);
}

TEST_F(TelemetryTest, TurnOffWithoutQueueOnlyStoresTheAnswer) {
  set_telemetry_consent(false);
  EXPECT_EQ(load_telemetry_state(dir).consent, false);
  EXPECT_FALSE(std::filesystem::exists(events()));
}

TEST_F(TelemetryTest, InvalidStateFilesReadAsDefaults) {
  // A single bad field discards the whole file. The valid consent of true is not rescued from the
  // files with a repeated key, a null install_id, trailing text or a byte that is not UTF-8.
  const char* files[] = {
      R"({"consent": "yes", "informed": true})",
      R"({"consent": true, "informed": true, "informed": true})",
      R"({"consent": true, "install_id": null})",
      R"({"consent": true} x)",
      R"([true])",
      "not json",
      "{\"consent\": true, \"first_seen\": \"\xff\"}",
  };
  for (const char* text : files) {
    write_file(dir / "telemetry.json", text);
    EXPECT_EQ(load_telemetry_state(dir), State{}) << text;
    // With the answer unreadable, the user counts as undecided and is asked again.
    EXPECT_TRUE(should_ask_consent()) << text;
  }
  // Unknown keys are skipped.
  write_file(dir / "telemetry.json", R"({"consent": true, "future": [1, {"a": null}]})");
  EXPECT_EQ(load_telemetry_state(dir).consent, true);
}

TEST_F(TelemetryTest, OptOutVariables) {
  struct Case {
    const char* name;
    const char* value;
    bool off;
  };
  // DISABLE_UPDATE_CHECK works by being set, so even "0" and "false" switch telemetry off. The
  // other two go by value: "0", "NO" and " False " leave it on, which shows that letter case and
  // surrounding blanks are ignored.
  const Case cases[] = {
      {"DISABLE_UPDATE_CHECK", "", true},
      {"DISABLE_UPDATE_CHECK", "0", true},
      {"DISABLE_UPDATE_CHECK", "false", true},
      {"DO_NOT_TRACK", "1", true},
      {"DO_NOT_TRACK", "true", true},
      {"DO_NOT_TRACK", "yes", true},
      {"DO_NOT_TRACK", "on", true},
      {"DO_NOT_TRACK", " False ", false},
      {"DO_NOT_TRACK", "0", false},
      {"DO_NOT_TRACK", "NO", false},
      {"DO_NOT_TRACK", "", false},
      {"VELDTORN_NO_TELEMETRY", "1", true},
      {"VELDTORN_NO_TELEMETRY", "no", false},
  };
  // Stores informed without an answer, the one state in which both getters below are true, so a
  // change in either can come only from the variable.
  enable();
  for (const auto& c : cases) {
    setenv(c.name, c.value, 1);
    EXPECT_EQ(telemetry_disabled(), c.off) << c.name << "=" << c.value;
    EXPECT_EQ(telemetry_enabled(), !c.off) << c.name << "=" << c.value;
    EXPECT_EQ(should_ask_consent(), !c.off) << c.name << "=" << c.value;
    // Cleared before the next case, or an earlier opt-out would hide a variable that has no
    // effect.
    unsetenv(c.name);
  }
}

TEST_F(TelemetryTest, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  State old;
  old.informed = true;
  ASSERT_TRUE(save_telemetry_state(dir, old));
  // A folder in the way of the rename.
  auto target = dir / "telemetry.json";
  std::filesystem::remove(target);
  // The folder is given a child so that it is not empty, and a file cannot be renamed over a
  // folder.
  std::filesystem::create_directories(target / "blocker");
  State changed;
  changed.consent = true;
  EXPECT_FALSE(save_telemetry_state(dir, changed));
  // The failed save must clean up after itself, otherwise each failure would leave another file
  // behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  EXPECT_TRUE(std::filesystem::is_directory(target));
}

// "Turn off" on a full disk: telemetry.json keeps its undecided answer, yet for
// the rest of the run nothing is collected and the banner is not offered again.
TEST_F(TelemetryTest, TurnOffThatCannotBeSavedStillHoldsForTheRun) {
  enable();
  write_file(events(), R"({"n":"app_started","t":1,"l":"x","av":"0.1.25"})"
                       "\n");
  std::string stored = read_file(dir / "telemetry.json");
  // Failed expectations in the child would not reach the parent, so each check sets its own bit in
  // the exit code: 5, for example, means that checks 1 and 4 failed.
  EXPECT_EXIT(
      {
        limit_file_size(10);
        set_telemetry_consent(false);
        int failed = 0;
        if (read_file(dir / "telemetry.json") != stored) failed |= 1;  // really not saved
        if (std::filesystem::exists(events())) failed |= 2;
        if (telemetry_enabled()) failed |= 4;
        if (should_ask_consent()) failed |= 8;
        lift_file_size_limit();  // room again: still nothing is queued
        record_event(TelemetryEvent::app_started());
        if (std::filesystem::exists(events())) failed |= 16;
        // A later answer that is saved ends the kept one.
        set_telemetry_consent(true);
        if (!telemetry_enabled() || load_telemetry_state(dir).consent != true) failed |= 32;
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bq::telemetry
