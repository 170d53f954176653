/*
 * Checks the [android] settings of a Dioxus.toml and their repair as text edits. Each table row
 * gives an input, the problems reported for it and the repaired text, which has to be valid TOML
 * with no problems left. Edits touch just the affected keys: comments, indents and line ends
 * around them stay. The last tests read the target API number alone and repair a longer file.
 */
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
  // Letting tomllib parse the file keeps the answer independent of the code under test. The exit
  // status is 0 only if Python starts and the parse succeeds, so these tests need a
  // /usr/bin/python3 that has tomllib.
  auto command =
      "/usr/bin/python3 -c 'import sys, tomllib; tomllib.load(open(sys.argv[1], \"rb\"))' " +
      bq::testing::shell_quoted((folder / "Dioxus.toml").string()) + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(DioxusToml, ChecksAndFixesTheAndroidTable) {
  const std::string compile_33 = "compile_sdk = 33 — building for target_sdk 36 needs 36";
  const std::string old_target = "target_sdk_version is ignored by dx 0.7 — it's target_sdk";
  const std::string old_min = "min_sdk_version is ignored by dx 0.7 — it's min_sdk";
  const std::string permissions =
      "permissions = [...] is rejected by dx 0.7.10 (INTERNET is added anyway)";
  struct Case {
    const char* name;
    std::string input;
    // In the order the checker reports them, which the comparison includes.
    Problems problems;
    // Empty when the input is not TOML and the fix has to fail.
    std::string fixed;
  };
  // An old target_sdk_version becomes target_sdk = 36 whatever number it held, and that rename
  // also adds compile_sdk = 36 after it if the table has none. Where the right name is already
  // there, the old key is dropped instead of renamed, as TOML forbids the same key twice:
  // "target_sdk" = 30 beside target_sdk_version = 33 leaves one "target_sdk" = 36.
  const Case cases[] = {
      {"no android table, CR LF kept",
       "[application]\r\nname = \"x\"\r\n",
       {},
       "[application]\r\nname = \"x\"\r\n"},
      {"old target",
       "[android]\n  target_sdk = 34\n",
       {"target_sdk = 34 — Google Play requires 36 for updates"},
       "[android]\n  target_sdk = 36\n"},
      {"current target", "[android]\ntarget_sdk = 36\n", {}, "[android]\ntarget_sdk = 36\n"},
      {"a quoted number is no number",
       "[android]\ntarget_sdk = \"34\"\n",
       {},
       "[android]\ntarget_sdk = \"34\"\n"},
      {"comments after the header and the value",
       "[ android ] # dx reads this\ntarget_sdk = 30 # raise me\r\ncompile_sdk = 33\r\n",
       {compile_33, "target_sdk = 30 — Google Play requires 36 for updates"},
       "[ android ] # dx reads this\ntarget_sdk = 36 # raise me\r\ncompile_sdk = 36\r\n"},
      {"compile_sdk alone",
       "[android]\ncompile_sdk = 33",
       {compile_33},
       "[android]\ncompile_sdk = 36"},
      {"old key names, line ends and indents kept",
       "[android]\ntarget_sdk_version = 33\r\n\tmin_sdk_version = 24 # lowest\n",
       {old_target, old_min},
       "[android]\ntarget_sdk = 36\r\ncompile_sdk = 36\r\n\tmin_sdk = 24 # lowest\n"},
      {"a target in another table does not count",
       "[bundle]\ntarget_sdk = 1\n[android]\ntarget_sdk_version = 33\n",
       {old_target},
       "[bundle]\ntarget_sdk = 1\n[android]\ntarget_sdk = 36\ncompile_sdk = 36\n"},
      {"quoted keys are the same keys",
       "[android]\n\"target_sdk\" = 30\ntarget_sdk_version = 33\n'min_sdk' = 21\nmin_sdk_version = "
       "24\n",
       {old_target, old_min, "target_sdk = 30 — Google Play requires 36 for updates"},
       "[android]\n\"target_sdk\" = 36\n'min_sdk' = 21\n"},
      {"permissions over several lines go whole",
       "[android]\npermissions = [\n  \"CAMERA\", # see ]\n  \"[odd]\",\n]\nmin_sdk = 24\n",
       {permissions},
       "[android]\nmin_sdk = 24\n"},
      {"permissions that are no array stay",
       "[android]\npermissions = \"CAMERA\"\n",
       {},
       "[android]\npermissions = \"CAMERA\"\n"},
      {"a multi-line string that looks like TOML is a string",
       "[application]\nnotes = \"\"\"\n[android]\npermissions = [\ntarget_sdk = "
       "1\n\"\"\"\n[android]\n"
       "permissions = [\"CAMERA\"]\ntarget_sdk = 36\n[web]\ntitle = 'é'\n",
       {permissions},
       "[application]\nnotes = \"\"\"\n[android]\npermissions = [\ntarget_sdk = "
       "1\n\"\"\"\n[android]\n"
       "target_sdk = 36\n[web]\ntitle = 'é'\n"},
      {"rows of a nested array are no headers",
       "[android]\nabis = [\n  [\"arm64\"],\n  [\"x86\"],\n]\ntarget_sdk = 30\n",
       {"target_sdk = 30 — Google Play requires 36 for updates"},
       "[android]\nabis = [\n  [\"arm64\"],\n  [\"x86\"],\n]\ntarget_sdk = 36\n"},
      {"not TOML: nothing is changed",
       "[ android ]\nlabel = \"ü → ä\"; \n",
       {"Dioxus.toml is not valid TOML: Error while parsing key-value pair: expected a comment "
        "or whitespace, saw ';' (line 2, column 16)"},
       ""},
      {"dotted keys",
       "android.target_sdk_version = 33 # old\nandroid.\"min_sdk_version\" = 24\n",
       {old_target, old_min},
       "android.target_sdk = 36 # old\nandroid.compile_sdk = 36\nandroid.min_sdk = 24\n"},
      {"an inline table",
       "android = { permissions = [\"A\"], target_sdk_version = 31, label = \"ß\" }\n",
       {permissions, old_target},
       "android = { target_sdk = 36, compile_sdk = 36, label = \"ß\" }\n"},
      {"an inline table's last pair",
       "android = { min_sdk = 21, min_sdk_version = 24 }\n",
       {old_min},
       "android = { min_sdk = 21 }\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_dioxus_toml(c.input), c.problems) << c.name;
    auto fixed = fix_dioxus_toml(c.input);
    if (c.fixed.empty()) {
      // The ASSERT_ macros leave the whole test, not just this row, since the lines after them
      // read the error or the value and need the right outcome.
      ASSERT_FALSE(fixed) << c.name;
      EXPECT_EQ(fixed.error().message, c.problems.front()) << c.name;
      continue;
    }
    ASSERT_TRUE(fixed) << c.name << ": " << fixed.error().message;
    EXPECT_EQ(*fixed, c.fixed) << c.name;
    EXPECT_TRUE(valid_toml(*fixed)) << c.name;
    // Running the check on the result shows that one pass is enough, for example that a renamed
    // key doesn't then fail for its value.
    EXPECT_EQ(check_dioxus_toml(*fixed), Problems{}) << c.name;
  }
}

TEST(DioxusToml, TheTargetApiIsTheParsedNumber) {
  EXPECT_EQ(dioxus_target_sdk("[android]\ntarget_sdk = 34 # old\n"), 34u);
  // Quotes don't change a key and TOML allows a plus sign, so this is 35.
  EXPECT_EQ(dioxus_target_sdk("[android]\n\"target_sdk\" = +35\n"), 35u);
  // [android.x] is a table of its own, -1 is no API level, and a header without its closing
  // bracket is not TOML, so these have no target.
  EXPECT_EQ(dioxus_target_sdk("[android.x]\ntarget_sdk = 34\n"), std::nullopt);
  EXPECT_EQ(dioxus_target_sdk("[android]\ntarget_sdk = -1\n"), std::nullopt);
  EXPECT_EQ(dioxus_target_sdk("[android\ntarget_sdk = 34\n"), std::nullopt);
}

TEST(DioxusToml, TheFixOfARealLookingFileIsValidToml) {
  // compile_sdk is present here, so 33 is raised in place and no second line is added. The
  // multi-line permissions array goes whole, and the tables after it stay as they were.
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
  ASSERT_TRUE(fixed) << fixed.error().message;
  EXPECT_TRUE(valid_toml(*fixed)) << *fixed;
  EXPECT_EQ(*fixed, R"([application]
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
