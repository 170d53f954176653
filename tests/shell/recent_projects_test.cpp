/*
 * Checks the pure path helpers behind the recent list: adding a folder, comparing two spellings
 * and taking a display name. They work on the path text, so none of these folders has to exist.
 */
#include "shell/recent_projects.hpp"

#include <gtest/gtest.h>

namespace bq::shell {
namespace {

using List = std::vector<std::string>;

TEST(RecentProjects, OpeningMovesToTheFrontAndKeepsEight) {
  EXPECT_EQ(with_recent_project({"/a", "/b", "/c", "/d"}, "/c"), (List{"/c", "/a", "/b", "/d"}));
  EXPECT_EQ(with_recent_project({}, "/a"), (List{"/a"}));

  List eight{"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"};
  EXPECT_EQ(with_recent_project(eight, "/9"),
            (List{"/9", "/1", "/2", "/3", "/4", "/5", "/6", "/7"}));
  // A hand-edited longer list is cut too.
  List ten{"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10"};
  // "/10" moves to the front and the rest is cut, leaving "/10" and "/1" to "/7".
  EXPECT_EQ(with_recent_project(ten, "/10").size(), max_recent_projects);
}

TEST(RecentProjects, SpellingsOfOneFolderCountOnce) {
  // Both stored spellings give way to the newly opened one, which is kept as given.
  EXPECT_EQ(with_recent_project({"/home/me/app/", "/other", "/home//me/./app"}, "/home/me/app"),
            (List{"/home/me/app", "/other"}));
  EXPECT_TRUE(same_folder("/a/b", "/a/b/"));
  EXPECT_FALSE(same_folder("/a/b", "/a/B"));
  EXPECT_FALSE(same_folder("/a/b", "a/b"));
  EXPECT_FALSE(same_folder("/a/b", "/a/b/.."));
}

TEST(RecentProjects, FolderNameIsTheLastComponent) {
  EXPECT_EQ(folder_name("/home/me/My App"), "My App");
  EXPECT_EQ(folder_name("/home/me/app/"), "app");
  EXPECT_EQ(folder_name("/"), "");
}

}  // namespace
}  // namespace bq::shell
