/*
 * Adds one release to a project that already holds a hundred and checks the new order, the entry
 * dropped and the file saved to disk.
 */
#include "jobs/release_record.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "ui/testing.hpp"

namespace bq::jobs {
namespace {

// A file that cannot be opened gives an empty string, so a missing save shows up as a failed match
// on the text.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AddReleaseRecord, PutsTheNewestFirstAndKeepsOneHundred) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // folder.
  auto folder =
      std::filesystem::temp_directory_path() / ("bq-releases-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ui::testing::Harness harness;
  // The list starts full, so a single addition is enough to push one entry out.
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
  EXPECT_EQ(releases.front().build, 0u);
  EXPECT_EQ(releases.front().action, "Listing uploaded");
  // The time is that of the run, so only its shape can be checked.
  EXPECT_THAT(releases.front().at,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"));
  EXPECT_EQ(releases[1].build, 100u);
  EXPECT_EQ(releases.back().build, 2u);  // build 1, the oldest, is gone

  // Saved at once.
  EXPECT_THAT(read_text(folder / "brightquay.json"), ::testing::HasSubstr("Listing uploaded"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace bq::jobs
