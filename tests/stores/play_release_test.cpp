/*
 * Checks the separate steps of a release on plain text and JSON, without a server or an event
 * loop. They cover the release notes, the version code in the build file, the highest code on the
 * tracks and the refusal it leads to, the code in the upload's answer, and the body that sets the
 * track. Much of it concerns odd input, which is skipped or reported as missing.
 */
#include "stores/play_release.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::stores {
namespace {

using Json = nlohmann::ordered_json;

// Order follows the language list, not the map. ar-SA holds only white space, the wide U+3000
// included, and fr-FR has no text, so both drop out and three notes remain.
TEST(PlayReleaseNotes, WhatsNewInPlayCodesInLanguageOrderCutAt500Characters) {
  LanguageMap<StoreText> texts;
  texts["en-US"].whats_new = "  Faster sync\n";
  texts["ar-SA"].whats_new = " \u3000\n ";
  texts["zh-Hans"].whats_new = std::string(600, 'x');
  // Each of these characters takes four bytes in UTF-8. 501 of them are cut to 500, which is 2000
  // bytes, so the limit counts characters and never splits one.
  std::string wide;
  for (int i = 0; i < 501; ++i) wide += "\U0001F600";
  texts["hi"].whats_new = wide;
  auto notes = play_release_notes({"en-US", "ar-SA", "zh-Hans", "fr-FR", "hi"}, texts);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], (ReleaseNote{"en-US", "Faster sync"}));
  EXPECT_EQ(notes[1].language, "zh-CN");
  EXPECT_EQ(notes[1].text, std::string(500, 'x'));
  EXPECT_EQ(notes[2].language, "hi-IN");
  EXPECT_EQ(notes[2].text.size(), 500u * 4);

  EXPECT_EQ(release_notes_json(notes).front(),
            Json::parse(R"({"language":"en-US","text":"Faster sync"})"));
  EXPECT_EQ(release_notes_json({}), Json::array());
}

// Quotes and a plus sign are accepted around the number, but anything after it, such as a comment,
// makes the line unreadable and gives nullopt.
TEST(PlayRelease, TheLocalVersionCodeIsAPlainNumberOnItsOwnLine) {
  EXPECT_EQ(local_version_code("android {\n    versionCode = 7\n}\n"), 7u);
  EXPECT_EQ(local_version_code("versionCode = \"12\""), 12u);
  EXPECT_EQ(local_version_code("versionCode = +3"), 3u);
  EXPECT_EQ(local_version_code("versionCode = 7 // bumped"), std::nullopt);
  EXPECT_EQ(local_version_code("versionCode = -1"), std::nullopt);
  // One more than the largest 32-bit value, 4294967295.
  EXPECT_EQ(local_version_code("versionCode = 4294967296"), std::nullopt);
  EXPECT_EQ(local_version_code("versionName = \"1.0\""), std::nullopt);
  EXPECT_EQ(local_version_code(""), std::nullopt);
}

TEST(PlayRelease, TheHighestCodeOnAnyTrackWinsAndTheFirstMetAmongEquals) {
  // 9 stands on beta as a number and on internal as a string, and beta comes first. Text, negative
  // numbers, fractions and empty strings are passed over, as is a track without releases.
  auto answer = Json::parse(R"({"kind":"androidpublisher#tracksListResponse","tracks":[
      {"track":"production","releases":[{"status":"completed","versionCodes":["5"]}]},
      {"track":"beta","releases":[{"versionCodes":["abc","-3","",9]}]},
      {"track":"internal","releases":[{"versionCodes":["9", 2.5, -1]}]},
      {"track":"alpha"}]})");
  EXPECT_EQ(highest_track_code(answer), (TrackCode{9, "beta"}));
  EXPECT_EQ(highest_track_code(Json::parse(R"({"tracks":[{"track":"internal","releases":[]}]})")),
            std::nullopt);
  EXPECT_EQ(highest_track_code(Json::parse("{}")), std::nullopt);
  // A track without a name still counts; its name is left empty.
  EXPECT_EQ(
      highest_track_code(Json::parse(R"({"tracks":[{"releases":[{"versionCodes":["3"]}]}]})")),
      (TrackCode{3, ""}));

  EXPECT_EQ(version_code_refusal(8, {9, "beta"}),
            "This AAB's versionCode 8 isn't higher than 9, already on the beta track — raise it in "
            "the Version step and rebuild.");
}

TEST(PlayRelease, TheUploadAnswerGivesTheVersionCodeAsNumberOrString) {
  EXPECT_EQ(uploaded_version_code(Json::parse(R"({"versionCode":12,"sha1":"x"})")).value(), 12u);
  EXPECT_EQ(uploaded_version_code(Json::parse(R"({"versionCode":"12"})")).value(), 12u);
  // This is 2^32 + 12, and only the low 32 bits are kept. local_version_code differs: it rejects a
  // number that large.
  EXPECT_EQ(uploaded_version_code(Json::parse(R"({"versionCode":"4294967308"})")).value(), 12u);
  auto missing = uploaded_version_code(Json::parse(R"({"sha256":"ab"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, R"(No versionCode in {"sha256":"ab"})");
  EXPECT_FALSE(uploaded_version_code(Json::parse(R"({"versionCode":"12a"})")));
  EXPECT_FALSE(uploaded_version_code(Json::parse(R"({"versionCode":-1})")));
}

TEST(PlayRelease, TheTrackBodyHoldsOneReleaseOfTheBundle) {
  auto body = track_update_body("internal", "1.2.0 (12)", 12, "draft", {{"en-US", "Hi"}});
  // Comparing the dumped text pins the order of the keys and the code being sent as a string.
  EXPECT_EQ(body.dump(),
            R"x({"track":"internal","releases":[{"name":"1.2.0 (12)","versionCodes":["12"],)x"
            R"x("status":"draft","releaseNotes":[{"language":"en-US","text":"Hi"}]}]})x");
  // Without notes the field is an empty array; it is neither left out nor null.
  EXPECT_EQ(track_update_body("beta", "n", 1, "completed", {})["releases"][0]["releaseNotes"],
            Json::array());
}

}  // namespace
}  // namespace bq::stores
