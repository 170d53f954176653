/*
 * Checks how the config and data folders follow from HOME and the XDG variables, how a leading ~/
 * is expanded, and how colon-separated lists are split and joined. ScopedEnv sets the variables
 * for each case and puts the old values back, so the results do not depend on the environment the
 * tests start in.
 */
#include "platform/known_folders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/environment.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::platform {
namespace {

using testing::ScopedEnv;

TEST(KnownFolders, XdgFoldersWhenAbsoluteElseUnderHome) {
  ScopedEnv home("HOME", "/home/tester");
  // nullopt unsets the variable, which differs from setting it to an empty text; both, like a
  // relative path, must lead to the folder under HOME.
  struct Case {
    std::optional<std::string> config, data;
    std::string want_config, want_data;
  } cases[] = {
      {std::nullopt, std::nullopt, "/home/tester/.config", "/home/tester/.local/share"},
      {"/xdg/config", "/xdg/data", "/xdg/config", "/xdg/data"},
      {"", "", "/home/tester/.config", "/home/tester/.local/share"},
      {"relative/config", "relative/data", "/home/tester/.config", "/home/tester/.local/share"},
  };
  for (const auto& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    EXPECT_EQ(home_folder(), std::filesystem::path("/home/tester"));
    EXPECT_EQ(roaming_config_folder(), std::filesystem::path(c.want_config));
    EXPECT_EQ(local_data_folder(), std::filesystem::path(c.want_data));
  }
}

TEST(KnownFolders, ExpandHomeOnlyForATildeSlashPrefix) {
  ScopedEnv home("HOME", "/home/tester");
  struct Case {
    std::string text, want;
  } cases[] = {
      {"~/keys/upload.jks", "/home/tester/keys/upload.jks"},
      {"~/", "/home/tester/"},
      {"~", "~"},
      {"~\\keys", "~\\keys"},
      {"~other/keys", "~other/keys"},
      {"/abs/~/x", "/abs/~/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_home(c.text).string(), c.want) << c.text;
}

TEST(Environment, PathListsSplitAndJoinOnColons) {
  using ::testing::ElementsAre;
  // Empty entries are kept, even after the last colon, so this text gives four; a wholly empty
  // text gives none.
  EXPECT_THAT(split_path_list("/a::/b:"), ElementsAre("/a", "", "/b", ""));
  EXPECT_THAT(split_path_list(""), ElementsAre());
  EXPECT_EQ(join_path_list({"/a", "/b c"}), "/a:/b c");
  EXPECT_EQ(join_path_list({}), "");
  // A colon inside an entry would read back as two entries, so the whole join is refused.
  EXPECT_EQ(join_path_list({"/a", "/has:colon"}), std::nullopt);

  set_env("BQ_ENV_TEST", "value");
  EXPECT_EQ(get_env("BQ_ENV_TEST"), "value");
  unset_env("BQ_ENV_TEST");
  EXPECT_EQ(get_env("BQ_ENV_TEST"), std::nullopt);
}

}  // namespace
}  // namespace bq::platform
