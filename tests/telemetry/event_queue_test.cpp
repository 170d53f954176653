/*
 * Follows telemetry events through their queue, a text file with one JSON object per line:
 * recording appends to it, taking a batch reads from its front, and dropping removes what was
 * sent. The fixture supplies the folder and the queue's path, and many tests write the file by
 * hand to get exact sizes, ages or damage. Taking a batch leaves the valid events in the file, so
 * they go only once drop_sent_events is called. Lines that cannot be read must never block or
 * swallow the good ones around them.
 */
#include "telemetry/event_queue.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/time.hpp"
#include "test_env.hpp"

namespace bq::telemetry {
namespace {

using testing::lift_file_size_limit;
using testing::limit_file_size;
using testing::read_file;
using testing::TelemetryTest;
using testing::write_file;

const std::string install_id = "0123456789abcdef0123456789abcdef";

// A queued line whose compact text is exactly `length` bytes.
std::string line_of_length(std::size_t length, std::uint64_t t) {
  // The same line with an empty "l", to measure how much filler is needed. With a ten-digit t it
  // has 55 bytes, so a length of 80 takes 25 letters. A length below the base would make the
  // unsigned subtraction wrap.
  std::string base = R"({"n":"app_started","t":)" + std::to_string(t) + R"(,"l":"","av":"0.1.25"})";
  EXPECT_GE(length, base.size());
  std::string l(length - base.size(), 'a');
  return R"({"n":"app_started","t":)" + std::to_string(t) + R"(,"l":")" + l + R"(","av":"0.1.25"})";
}

// A newline at the end adds no empty line, and a last line without one is still returned.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class QueueTest : public TelemetryTest {
 protected:
  // Saves an installation that already exists, so record_event adds just its own line and no
  // app_installed before it.
  void with_identity() {
    State state;
    state.informed = true;
    state.install_id = install_id;
    state.first_seen = "2026-01-01";
    ASSERT_TRUE(save_telemetry_state(dir, state));
  }
  // A fixed time handed to take_event_batch, so that ages come out exact; record_event takes no
  // time from the test.
  std::uint64_t now = 2'000'000'000;
};

TEST_F(QueueTest, FirstEventMakesTheInstallationAndQueuesAppInstalledAhead) {
  enable();
  record_event(TelemetryEvent::update_offered("0.2.0"));

  auto lines = lines_of(read_file(events()));
  ASSERT_EQ(lines.size(), 2u);
  std::smatch first, second;
  std::regex installed(
      R"re(\{"n":"app_installed","t":(\d+),"l":"([0-9a-f]{32})","av":"0\.1\.25"\})re");
  std::regex offered(
      R"re(\{"n":"update_offered","t":(\d+),"l":"([0-9a-f]{32})","av":"0\.1\.25","p":\{"to":"0\.2\.0"\}\})re");
  // Fatal checks, because the captures below are empty without a match.
  ASSERT_TRUE(std::regex_match(lines[0], first, installed)) << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], second, offered)) << lines[1];
  // Both lines come from one call, so they share the time and the launch id.
  EXPECT_EQ(first[1], second[1]);
  EXPECT_EQ(first[2], second[2]);
  EXPECT_EQ(first[2], launch_id());

  State state = load_telemetry_state(dir);
  EXPECT_TRUE(std::regex_match(state.install_id, std::regex("[0-9a-f]{32}")));
  // The installation id is kept across events and must not be the launch id, which is already
  // written in the queued lines.
  EXPECT_NE(state.install_id, launch_id());
  EXPECT_EQ(state.first_seen, core::utc_date(std::stoull(first[1].str())));

  record_event(TelemetryEvent::app_started());  // same installation: one more line
  EXPECT_EQ(lines_of(read_file(events())).size(), 3u);
  EXPECT_EQ(load_telemetry_state(dir).install_id, state.install_id);
}

TEST_F(QueueTest, NothingIsQueuedWhileCollectionIsOff) {
  record_event(TelemetryEvent::app_started());  // not informed yet
  // Consent alone is not enough: with DO_NOT_TRACK set the event is still dropped, and no
  // installation id is made.
  set_telemetry_consent(true);
  setenv("DO_NOT_TRACK", "1", 1);
  record_event(TelemetryEvent::app_started());
  EXPECT_FALSE(std::filesystem::exists(events()));
  EXPECT_TRUE(load_telemetry_state(dir).install_id.empty());
}

TEST(SafeVersionText, KeepsOnlyShortPlainVersions) {
  EXPECT_EQ(safe_version_text("1.2.3-beta"), "1.2.3-beta");
  EXPECT_EQ(safe_version_text("v0.2.0"), "v0.2.0");
  EXPECT_EQ(safe_version_text(std::string(20, '1')), std::string(20, '1'));
  // The limit is 20 characters, so 21 fail. A space, a plus sign, a non-ASCII letter and empty
  // text also give "unknown".
  for (const std::string& bad :
       std::vector<std::string>{"", "1.2 3", "1.2+3", std::string(21, '1'), "é"})
    EXPECT_EQ(safe_version_text(bad), "unknown") << bad;
}

TEST_F(QueueTest, SizeCapDropsEventsAtTheLimit) {
  with_identity();
  // The size is checked before the append, not after it: one byte under the cap still lets a whole
  // line in, so the file can end up above the cap.
  write_file(events(), std::string(queue_size_cap - 1, 'x'));
  record_event(TelemetryEvent::app_started());
  auto size = std::filesystem::file_size(events());
  EXPECT_GT(size, queue_size_cap);  // accepted at 262,143 bytes

  write_file(events(), std::string(queue_size_cap, 'x'));
  record_event(TelemetryEvent::app_started());
  EXPECT_EQ(std::filesystem::file_size(events()), queue_size_cap);
}

TEST_F(QueueTest, NewInstallationAtTheCapKeepsItsIdentity) {
  enable();
  write_file(events(), std::string(queue_size_cap, 'x'));
  record_event(TelemetryEvent::app_started());
  EXPECT_EQ(std::filesystem::file_size(events()), queue_size_cap);
  // The events were dropped, but the new id must be saved all the same.
  EXPECT_FALSE(load_telemetry_state(dir).install_id.empty());
}

// The names of the queued events, or "invalid" for a line that does not read.
std::vector<std::string> queued_names(const std::string& text) {
  std::vector<std::string> names;
  for (const auto& line : lines_of(text)) {
    auto read = parse_line(line);
    names.push_back(read ? read->n : "invalid");
  }
  return names;
}

// An append cut off by a full disk, and the cut-off line that a run killed
// mid-append (or a lost write) leaves: the next event still gets a line of
// its own.
TEST_F(QueueTest, ACutOffAppendDoesNotSwallowTheNextEvent) {
  with_identity();
  std::string kept = line_of_length(80, now) + "\n";
  write_file(events(), kept);
  // Runs in a child process, so the file size limit cannot reach the other tests; the child
  // reports through its exit code. The kept line has 81 bytes and the limit is 121, so the append
  // stops after 40. No "invalid" may appear between the names, which means the partial line was
  // taken out again.
  EXPECT_EXIT(
      {
        limit_file_size(kept.size() + 40);  // room for half a line
        record_event(TelemetryEvent::app_started());
        lift_file_size_limit();
        record_event(TelemetryEvent::update_offered("0.2.0"));
        auto names = queued_names(read_file(events()));
        std::_Exit(names == std::vector<std::string>{"app_started", "update_offered"} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  // Here the damage is already in the file and lacks its newline. The next event must start on a
  // new line, leaving the fragment as one invalid line instead of being glued to it.
  write_file(events(), kept + R"({"n":"app_started","t":17)");
  record_event(TelemetryEvent::update_offered("0.2.0"));
  EXPECT_EQ(queued_names(read_file(events())),
            (std::vector<std::string>{"app_started", "invalid", "update_offered"}));
}

TEST_F(QueueTest, ExpiredAndInvalidLinesAreRemovedAtBatchTime) {
  with_identity();
  // An event exactly at the maximum age is kept; one second more and it is expired.
  std::string oldest_kept = line_of_length(80, now - max_event_age_s);
  std::string expired = line_of_length(80, now - max_event_age_s - 1);
  std::string valid = line_of_length(80, now);
  write_file(events(), expired + "\n" + oldest_kept + "\nnot json\n" +
                           R"({"n":"x","t":-1,"l":"","av":""})" + "\n" + valid + "\n");

  auto batch = take_event_batch(dir, now);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->lines.size(), 2u);
  EXPECT_EQ(batch->lines[0].t, now - max_event_age_s);
  EXPECT_EQ(batch->install_id, install_id);
  // The file itself was rewritten too, without the expired line, the text that is not JSON and the
  // line with a negative time.
  EXPECT_EQ(read_file(events()), oldest_kept + "\n" + valid + "\n");
}

TEST_F(QueueTest, BlankLinesAloneDoNotRewriteTheQueue) {
  with_identity();
  // Key order that a rewrite would change.
  std::string text = R"({"av":"0.1.25","n":"app_started","l":"x","t":5})"
                     "\n\n  \r\n";
  write_file(events(), text);
  auto batch = take_event_batch(dir, 10);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->lines.size(), 1u);
  // Blank lines are skipped but don't count as damage, so the bytes stay as they were. A rewrite
  // would show in the order of the keys.
  EXPECT_EQ(read_file(events()), text);
}

TEST_F(QueueTest, BatchesRespectTheByteBudget) {
  with_identity();
  std::string text;
  for (int i = 0; i < 250; ++i) text += line_of_length(100, now) + "\n";
  write_file(events(), text);
  // Each line counts with its newline, and a 40th would bring the batch to 4,040 bytes, over the
  // budget. With 250 lines queued, the budget sets the limit and not the supply.
  EXPECT_EQ(take_event_batch(dir, now)->lines.size(), 39u);  // 39 x 101 = 3,939
}

TEST_F(QueueTest, OversizedFirstEventFormsABatchOfOne) {
  with_identity();
  write_file(events(), line_of_length(5000, now) + "\n" + line_of_length(80, now) + "\n");
  // The first event is taken even when it alone is over the budget, or it would block the queue
  // for good; nothing is added after it.
  EXPECT_EQ(take_event_batch(dir, now)->lines.size(), 1u);
}

TEST_F(QueueTest, EventsWithoutAnInstallationIdWait) {
  enable();
  write_file(events(), line_of_length(80, now) + "\n");
  // No event was recorded through record_event, so there is no id to send with; the queued line
  // has to wait and not be lost.
  EXPECT_FALSE(take_event_batch(dir, now));
  EXPECT_TRUE(std::filesystem::exists(events()));
}

TEST_F(QueueTest, UnreadableQueueGivesNoBatchAndStays) {
  with_identity();
  // These bytes are not valid UTF-8.
  write_file(events(), "\xff\xfe\n");
  EXPECT_FALSE(take_event_batch(dir, now));
  EXPECT_FALSE(drop_sent_events(dir, 1));  // they may still be queued
  EXPECT_EQ(read_file(events()), "\xff\xfe\n");
}

TEST_F(QueueTest, DroppingSentEventsRemovesThemFromTheFront) {
  with_identity();
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 5; ++i) {
    // Each line has its own length, from 60 to 64 bytes, so the comparison shows exactly which
    // ones are left.
    lines.push_back(line_of_length(60 + i, now));
    text += lines.back() + "\n";
  }
  write_file(events(), text + "garbage\n");
  drop_sent_events(dir, 3);
  // Three events go from the front, and the rewrite also leaves out the garbage line.
  EXPECT_EQ(read_file(events()), lines[3] + "\n" + lines[4] + "\n");
  EXPECT_TRUE(drop_sent_events(dir, 2));
  // Once the last event is dropped the file is removed, not left empty.
  EXPECT_FALSE(std::filesystem::exists(events()));
  EXPECT_TRUE(drop_sent_events(dir, 1));  // no queue: nothing left to remove
}

TEST(EventLine, ClockBeforeTheEpochNeverExpires) {
  Line line = event_line(TelemetryEvent::app_started(), 0);
  EXPECT_EQ(*line_to_json_text(line),
            R"({"n":"app_started","t":0,"l":")" + launch_id() + R"(","av":"0.1.25"})");
  // A time of 0 must survive writing and reading as a real value, not be taken for a missing one.
  auto read = parse_line(*line_to_json_text(line));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->t, 0u);
}

TEST(EventLine, ReadingRejectsMissingAndMistypedKeys) {
  // In order: no "n", no "t", a fractional time, a time as text, a "p" that is not an object, a
  // repeated key, and no text at all.
  const char* bad[] = {
      R"({"t":1,"l":"","av":""})",
      R"({"n":"a","l":"","av":""})",
      R"({"n":"a","t":1.5,"l":"","av":""})",
      R"({"n":"a","t":"1","l":"","av":""})",
      R"({"n":"a","t":1,"l":"","av":"","p":[]})",
      R"({"n":"a","n":"b","t":1,"l":"","av":""})",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_line(text)) << text;
  // Spaces around the object, an unknown key and the largest 64-bit time are all accepted.
  EXPECT_TRUE(parse_line(R"( {"n":"a","t":18446744073709551615,"l":"","av":"","x":1} )"));
}

}  // namespace
}  // namespace bq::telemetry
