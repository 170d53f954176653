#include "project/language_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace bq {
namespace {

std::vector<std::string> codes_of(const LanguageMap<std::string>& map) {
  std::vector<std::string> codes;
  for (const auto& [code, value] : map) codes.push_back(code);
  return codes;
}

// A copy shares what neither side changed, and a change on either side is seen
// by that side alone, whatever the change: a value, a new code, a removed one.
TEST(LanguageMap, CopiesShareMembersUntilOneSideChangesThem) {
  LanguageMap<std::string> live{{"en-US", "a"}, {"de-DE", "b"}, {"fr-FR", "c"}, {"ja", "d"}};
  const LanguageMap<std::string> snapshot = live;
  const auto& shared = std::as_const(live).find("fr-FR")->second;
  EXPECT_EQ(&shared, &snapshot.find("fr-FR")->second);

  live["de-DE"] = "changed";
  live["zh-Hans"] = "new";
  live.erase("en-US");
  EXPECT_EQ(snapshot.at("de-DE"), "b");
  EXPECT_FALSE(snapshot.contains("zh-Hans"));
  EXPECT_EQ(codes_of(snapshot), (std::vector<std::string>{"en-US", "de-DE", "fr-FR", "ja"}));
  EXPECT_EQ(codes_of(live), (std::vector<std::string>{"de-DE", "fr-FR", "ja", "zh-Hans"}));
  // Members after a removed one are still found where they now are.
  EXPECT_EQ(live.at("ja"), "d");
  EXPECT_EQ(live.at("zh-Hans"), "new");
  EXPECT_EQ(&std::as_const(live).find("fr-FR")->second, &snapshot.find("fr-FR")->second);

  // Through the snapshot's side too, and through iterators.
  LanguageMap<std::string> other = snapshot;
  for (auto& [code, value] : other) value += "!";
  other.erase(other.find("de-DE"));
  EXPECT_EQ(codes_of(other), (std::vector<std::string>{"en-US", "fr-FR", "ja"}));
  EXPECT_EQ(other.at("ja"), "d!");
  EXPECT_EQ(snapshot.at("ja"), "d");
  EXPECT_EQ(live.at("ja"), "d");

  EXPECT_NE(snapshot, live);
  LanguageMap<std::string> same{{"ja", "d"}, {"fr-FR", "c"}, {"de-DE", "b"}, {"en-US", "a"}};
  EXPECT_EQ(snapshot, same);
  other.clear();
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(snapshot.size(), 4u);
}

// The save reads its snapshot on another thread while the UI thread goes on
// changing the record: the snapshot stays as it was taken.
TEST(LanguageMap, ASnapshotStaysWholeWhileTheOriginalChangesOnAnotherThread) {
  LanguageMap<std::string> live;
  for (int i = 0; i < 2000; ++i) live[std::to_string(i)] = "v";
  for (int round = 0; round < 20; ++round) {
    const std::size_t taken = live.size();
    const LanguageMap<std::string> snapshot = live;
    std::size_t seen = 0;
    std::thread reader([&] {
      for (const auto& [code, value] : snapshot)
        if (value == "v" && snapshot.at(code) == "v") ++seen;
    });
    for (int i = 0; i < 2000; i += 7) live[std::to_string(i)] = "w";
    live.erase(std::to_string(round));
    live[std::to_string(5000 + round)] = "v";
    reader.join();
    EXPECT_EQ(seen, taken);
    for (auto& [code, value] : live) value = "v";
  }
}

}  // namespace
}  // namespace bq
