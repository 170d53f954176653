/*
 * Tests the decisions behind a listing upload one by one, without a server: which images belong to
 * a language, which of them may be sent, how many are allowed, whether there is any store text,
 * and what the request body looks like. The inputs are plain label and path pairs, where the label
 * carries platform, kind and language tag. Only the check for existing files touches the disk,
 * through a temporary folder.
 */
#include "stores/play_listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace bq::stores {
namespace {

using bq::testing::TempFolder;
using bq::testing::write_file;

// The blanks around " My App " stay, so this function does no trimming; a caller that wants
// trimmed text has to do it first.
TEST(PlayListing, TheBodyIsCompactWithItsMembersInAlphabeticalOrder) {
  EXPECT_EQ(
      listing_body("Long \"text\"", "zh-CN", "Short", " My App "),
      R"({"fullDescription":"Long \"text\"","language":"zh-CN","shortDescription":"Short","title":" My App "})");
}

TEST(PlayListing, ImagesArePickedByLanguageTagWithTheUntaggedOnesAsFallback) {
  const std::vector<TextPair> images = {
      {"Android Phone [en-US] #1", "/p/en1.png"},
      {"Android Feature [en-US] #1", "/p/enf.png"},
      {"Android Phone [zh-Hans] #1", "/p/zh1.png"},
      {"iOS iPhone 6.9\" Display [fr-FR] #1", "/p/i.png"},
      {"Android Phone #1", "/p/old1.png"},
      {"Android Feature #1", "/p/oldf.png"},
      {"Android Phone [en-US] #2", "/p/en2.png"},
  };
  // Paths keep the order of the input list, so #2 follows #1 although other images stand between
  // them.
  EXPECT_EQ(images_for_language(images, "en-US"),
            (LanguageImages{{"/p/en1.png", "/p/en2.png"}, {"/p/enf.png"}}));
  // A tagged phone screenshot keeps the untagged feature graphic away too.
  EXPECT_EQ(images_for_language(images, "zh-Hans"), (LanguageImages{{"/p/zh1.png"}, {}}));
  // The iOS image tagged fr-FR does not count as an image of that language, so both untagged
  // Android images step in.
  EXPECT_EQ(images_for_language(images, "fr-FR"),
            (LanguageImages{{"/p/old1.png"}, {"/p/oldf.png"}}));
  EXPECT_EQ(keep_phone_screenshots(images, "[en-US]"),
            (std::vector<std::string>{"/p/en1.png", "/p/en2.png"}));
}

TEST(PlayListing, OnlyExportedAndroidImagesThatStillExistAreSent) {
  TempFolder folder;
  write_file(folder / "phone.png", "png");
  EXPECT_TRUE(is_play_listing_image({"Android Phone [en-US] #1", (folder / "phone.png").string()}));
  // The folder's own path is accepted, which shows that the check asks whether the path exists,
  // not what kind of entry it is.
  EXPECT_TRUE(is_play_listing_image({"Android Feature [en-US] #1", folder.path().string()}));
  EXPECT_FALSE(is_play_listing_image({"Android Phone [en-US] #2", (folder / "gone.png").string()}));
  EXPECT_FALSE(is_play_listing_image(
      {"iOS iPad Pro (12.9-inch) [en-US] #1", (folder / "phone.png").string()}));
  // The label is matched with regard to case, so a lowercase "android phone" is not recognised
  // even though its file exists.
  EXPECT_FALSE(
      is_play_listing_image({"android phone [en-US] #1", (folder / "phone.png").string()}));
}

TEST(PlayListing, MoreImagesThanGooglePlayTakesAreRefusedNamingTheLanguageAndTheLimit) {
  // Exactly at both limits, 8 phone screenshots and 1 feature graphic, the check passes; the ninth
  // screenshot then tips it over.
  LanguageImages images{std::vector<std::string>(8, "/p.png"), {"/f.png"}};
  EXPECT_TRUE(check_image_limits("en-US", images));
  images.phone.push_back("/p9.png");
  auto phones = check_image_limits("en-US", images);
  ASSERT_FALSE(phones);
  EXPECT_EQ(phones.error().message, "[en-US] 9 phone screenshots: Google Play takes at most 8.");
  auto features = check_image_limits("de-DE", {{}, {"/a.png", "/b.png"}});
  ASSERT_FALSE(features);
  EXPECT_EQ(features.error().message, "[de-DE] 2 feature graphic: Google Play takes at most 1.");
}

TEST(PlayListing, StoreTextMeansANonBlankDescriptionInALanguageOfTheList) {
  LanguageMap<StoreText> texts;
  texts["en-US"].short_description = "Only short";
  texts["fr-FR"].description = "Longue";
  // The fr-FR description exists but is not in the list given, and en-US has only a short
  // description, so neither counts.
  EXPECT_FALSE(has_store_text({"en-US"}, texts));
  EXPECT_TRUE(has_store_text({"en-US", "fr-FR"}, texts));
  EXPECT_FALSE(has_store_text({}, texts));
  texts["en-US"].description = " \n ";
  EXPECT_FALSE(has_store_text({"en-US"}, texts));
}

}  // namespace
}  // namespace bq::stores
