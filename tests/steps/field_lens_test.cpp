/*
 * Checks that the store text lenses and the target setters change just the field or flag they are
 * aimed at. Both work on plain values in memory, so no page or project file is needed.
 */
#include "steps/field_lens.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace bq::steps {
namespace {

TEST(FieldLens, ReadsAndReplacesOneFieldOnly) {
  StoreText text;
  text.keywords = "old";
  short_description_lens.set(text, "short");
  keywords_lens.set(text, "new, words");
  EXPECT_EQ(keywords_lens.get(text), "new, words");
  EXPECT_EQ(short_description_lens.get(text), "short");
  EXPECT_EQ(description_lens.get(text), "");
}

TEST(IndexSetters, SetOneFlagAndIgnoreIndexesPastTheEnd) {
  ProjectState project;
  project.ios_targets = {true, true};
  project.android_targets = {false, false};
  project.desktop_targets = {true};

  // Each list starts with values that differ from the result, so a setter that wrote nothing or
  // hit the wrong list would show.
  set_ios_target(project, 1, false);
  set_android_target(project, 0, true);
  set_desktop_target(project, 0, false);
  EXPECT_EQ(project.ios_targets, (std::vector<bool>{true, false}));
  EXPECT_EQ(project.android_targets, (std::vector<bool>{true, false}));
  EXPECT_EQ(project.desktop_targets, (std::vector<bool>{false}));

  // At the length and beyond: nothing changes, nothing grows.
  set_ios_target(project, 2, true);
  // Index 2 is the first one outside a list of two, where an off-by-one check would fail.
  set_android_target(project, 2, true);
  set_desktop_target(project, 5, true);
  EXPECT_EQ(project.ios_targets, (std::vector<bool>{true, false}));
  EXPECT_EQ(project.android_targets, (std::vector<bool>{true, false}));
  EXPECT_EQ(project.desktop_targets, (std::vector<bool>{false}));
}

}  // namespace
}  // namespace bq::steps
