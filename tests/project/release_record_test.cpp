/*
 * Adds a release to a history that already holds 100 entries and follows it from the state signal,
 * which must change at once, to the project file, which is written once the harness has run its
 * queued work.
 */
#include "project/release_record.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_folder.hpp"
#include "ui/testing.hpp"

namespace bq {
namespace {

using bq::testing::read_file;

TEST(AddReleaseRecord, PutsTheNewestFirstAndKeepsOneHundred) {
  bq::testing::TempFolder temp;
  const auto& folder = temp.path();
  ui::testing::Harness harness;
  ProjectState start;
  for (int i = 100; i >= 1; --i)  // newest first: build 100 down to the oldest, build 1
    start.releases.push_back(
        {"2025-01-01 10:00", "ios", "1.0.0", std::uint32_t(i), "Uploaded build"});
  ProjectRecord record{ui::create_signal(harness.scope(), start), folder,
                       ui::create_signal(harness.scope(), std::optional<std::string>())};

  add_release_record(record, "android", "1.2.0", 0, "Listing uploaded");

  const auto& releases = record.state.peek().releases;
  ASSERT_EQ(releases.size(), 100u);
  EXPECT_EQ(releases.front().platform, "android");
  EXPECT_EQ(releases.front().version, "1.2.0");
  // The 0 passed in is stored as it is, not replaced by a build number taken from the state.
  EXPECT_EQ(releases.front().build, 0u);
  EXPECT_EQ(releases.front().action, "Listing uploaded");
  // No time is passed to the call, so the test can pin only the shape of the stamp: date, hour and
  // minute, without seconds.
  EXPECT_THAT(releases.front().at,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"));
  EXPECT_EQ(releases[1].build, 100u);
  EXPECT_EQ(releases.back().build, 2u);  // build 1, the oldest, is gone

  // Saved at once, on the blocking pool.
  harness.run_until_idle();
  EXPECT_THAT(read_file(folder / "brightquay.json"), ::testing::HasSubstr("Listing uploaded"));
}

}  // namespace
}  // namespace bq
