#include "doctor/dioxus_toml.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace bq::doctor {
namespace {

using Problems = std::vector<std::string>;

// A fixed file must be TOML that Python's own reader accepts.
bool valid_toml(const std::string& text) {
  bq::testing::TempFolder folder;
  bq::testing::write_file(folder / "Dioxus.toml", text);
  auto command =
      "/usr/bin/python3 -c 'import sys, tomllib; tomllib.load(open(sys.argv[1], \"rb\"))' " +
      bq::testing::shell_quoted((folder / "Dioxus.toml").string()) + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(DioxusToml, ChecksAndFixesTheAndroidSection) {
  struct Case {
    const char* name;
    std::string input;
    Problems problems;
    std::string fixed;
  };
  const Case cases[] = {
      {"no android section",
       "[application]\r\nname = \"x\"\r\n",
       {},
       "[application]\nname = \"x\"\n"},
      {"old target",
       "[android]\n  target_sdk = 34\n",
       {"target_sdk = 34 — Google Play requires 36 for updates"},
       "[android]\n  target_sdk = 36\n"},
      {"current target", "[android]\ntarget_sdk = 36\n", {}, "[android]\ntarget_sdk = 36\n"},
      {"quoted and commented values are no numbers",
       "[android]\ntarget_sdk = \"34\"\ncompile_sdk = 33 # old\n",
       {},
       "[android]\ntarget_sdk = \"34\"\ncompile_sdk = 33 # old\n"},
      {"the last target decides, the fix raises both",
       "[android]\ntarget_sdk = 34\ntarget_sdk = 36",
       {},
       "[android]\ntarget_sdk = 36\ntarget_sdk = 36"},
      {"compile_sdk alone is raised without a problem",
       "[android]\ncompile_sdk = 33\n",
       {},
       "[android]\ncompile_sdk = 36\n"},
      {"old key names",
       "[android]\ntarget_sdk_version = 33\n\tmin_sdk_version = 24\n",
       {"target_sdk_version is ignored by dx 0.7 — it's target_sdk",
        "min_sdk_version is ignored by dx 0.7 — it's min_sdk"},
       "[android]\ntarget_sdk = 36\ncompile_sdk = 36\n\tmin_sdk = 24\n"},
      {"a target elsewhere means the old key only goes",
       "[bundle]\ntarget_sdk = 1\n[android]\ntarget_sdk_version = 33\n",
       {"target_sdk_version is ignored by dx 0.7 — it's target_sdk"},
       "[bundle]\ntarget_sdk = 1\n[android]\n"},
      {"two old targets",
       "[android]\ntarget_sdk_version = 33\ntarget_sdk_version = 34\n",
       {"target_sdk_version is ignored by dx 0.7 — it's target_sdk",
        "target_sdk_version is ignored by dx 0.7 — it's target_sdk"},
       "[android]\ntarget_sdk = 36\ncompile_sdk = 36\n"},
      {"permissions on one line",
       "[android]\npermissions = [\"CAMERA\"]\nextra = \"[x]\"\n",
       {"permissions = [...] is rejected by dx 0.7.10 (INTERNET is added anyway)"},
       "[android]\nextra = \"[x]\"\n"},
      {"permissions over several lines go whole",
       "[android]\npermissions = [\n  \"CAMERA\", # see ]\n  \"[odd]\",\n]\nmin_sdk = 24\n",
       {"permissions = [...] is rejected by dx 0.7.10 (INTERNET is added anyway)"},
       "[android]\nmin_sdk = 24\n"},
      {"an old key beside its new name goes",
       "[android]\nmin_sdk = 21\nmin_sdk_version = 24\n",
       {"min_sdk_version is ignored by dx 0.7 — it's min_sdk"},
       "[android]\nmin_sdk = 21\n"},
      {"permissions that are no array stay",
       "[android]\npermissions = \"CAMERA\"\n",
       {},
       "[android]\npermissions = \"CAMERA\"\n"},
      {"headers: spaces around count, inside do not",
       "  [android]  \ntarget_sdk = 30\n[ android ]\ntarget_sdk = 31\n[android] # c\ntarget_sdk = "
       "32\n",
       {"target_sdk = 30 — Google Play requires 36 for updates"},
       "  [android]  \ntarget_sdk = 36\n[ android ]\ntarget_sdk = 31\n[android] # c\ntarget_sdk = "
       "32\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_dioxus_toml(c.input), c.problems) << c.name;
    auto fixed = fix_dioxus_toml(c.input);
    EXPECT_EQ(fixed, c.fixed) << c.name;
    EXPECT_EQ(check_dioxus_toml(fixed), Problems{}) << c.name;
  }
}

TEST(DioxusToml, TheFixOfARealLookingFileIsValidToml) {
  const std::string file = R"([application]
name = "acme"
default_platform = "mobile"

[android]
# keep our identity
package = "com.acme.app"
min_sdk_version = 24
target_sdk_version = 33
compile_sdk = 33
permissions = [
    "android.permission.CAMERA",
    "android.permission.INTERNET",
]

[android.signing]
key_alias = "upload"

[web.app]
title = "Acme"
)";
  ASSERT_TRUE(valid_toml(file));
  auto fixed = fix_dioxus_toml(file);
  EXPECT_TRUE(valid_toml(fixed)) << fixed;
  EXPECT_EQ(fixed, R"([application]
name = "acme"
default_platform = "mobile"

[android]
# keep our identity
package = "com.acme.app"
min_sdk = 24
target_sdk = 36
compile_sdk = 36

[android.signing]
key_alias = "upload"

[web.app]
title = "Acme"
)");
}

}  // namespace
}  // namespace bq::doctor
