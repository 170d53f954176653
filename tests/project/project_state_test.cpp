/*
 * Checks how a project record is read from JSON text, written back, and handled by its small
 * helpers. Parsing and writing both yield a result that holds either a value or an error with a
 * message, so tests assert success before they dereference it. Records are compared whole, mostly
 * against a baseline that stands for a file with no keys. Writing is held byte for byte to the
 * output of Python's json module, so those tests need python3 on the path. Round trips then feed
 * written text back to the parser to show that nothing shifts or is lost.
 */
#include "project/project_state.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/temp_folder.hpp"

namespace bq {
namespace {

// The expected result for a file that names no known field. It starts from the new-project
// defaults and empties the two colours, because a missing colour key reads as an empty string and
// not as the new-project colour.
ProjectState missing_key_record() {
  ProjectState state = default_project_state();
  state.primary_color.clear();
  state.secondary_color.clear();
  return state;
}

TEST(ParseProjectState, MissingKeysTakeTheirOwnDefaults) {
  // Spaces, tabs, carriage returns and line feeds around or inside the braces are skipped.
  auto empty = parse_project_state(" \r\n{ }\t");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, missing_key_record());
  EXPECT_EQ(empty->locales, default_locales());
  EXPECT_EQ(empty->platform_type, PlatformType::IosAndroid);
  EXPECT_EQ(empty->ios_targets, default_ios_targets());
  EXPECT_FALSE(empty->exempt_encryption);
  EXPECT_FALSE(empty->logo_path.has_value());

  // Unknown members, repeated or nested, and names that differ in case fill no
  // field; they are kept aside, in file order, to be written back.
  auto unknown = parse_project_state(
      R"({"App_Name": "x", "extra": {"a": [1, null]}, "extra": true, "APP_NAME": 3})");
  ASSERT_TRUE(unknown) << unknown.error().message;
  using Member = OtherMembers::Member;
  // The whole list is compared, so order and repeats count: both "extra" members survive with
  // their own values, and the two spellings of the name stay separate.
  EXPECT_EQ(unknown->other_members.items(),
            (std::vector<Member>{{"App_Name", "x"},
                                 {"extra", json::Value::parse(R"({"a": [1, null]})")},
                                 {"extra", true},
                                 {"APP_NAME", 3}}));
  // With the kept members emptied, the comparison shows that none of them leaked into a known
  // field.
  unknown->other_members = {};
  EXPECT_EQ(*unknown, missing_key_record());

  // The new project differs from a file without keys only in its two colours.
  EXPECT_EQ(default_project_state().primary_color, "#3B82F6");
  EXPECT_EQ(default_project_state().secondary_color, "#FFFFFF");
}

TEST(ParseProjectState, UnreadableTextsFailAsAWhole) {
  // Each text breaks one rule, and one break fails the whole parse instead of defaulting the
  // field. Build numbers must be plain unsigned 32-bit integers: 4294967296 is one past the
  // largest, and -0, 1.0 and 1e3 are refused for their spelling although their values are whole.
  // Null is refused for a string field, pairs need exactly two strings, and platform names are
  // case-sensitive. A release without its build or its action fails too, so those are not
  // defaulted. The last entry is the sequence form with one element too many.
  const char* texts[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",
      "{} x",
      "{}{}",
      "\"text\"",
      "null",
      "{\"app_name\": \"a\",}",
      R"({"support_url": null})",
      R"({"app_name": "a", "app_name": "b"})",
      R"({"export_ios": 1})",
      R"({"export_ios": "true"})",
      R"({"version": 1})",
      R"({"ios_build_number": -1})",
      R"({"ios_build_number": -0})",
      R"({"ios_build_number": 1.0})",
      R"({"ios_build_number": 1e3})",
      R"({"ios_build_number": 4294967296})",
      R"({"android_version_code": "7"})",
      R"({"output_paths": [["6.9", "a.png", "b"]]})",
      R"({"output_paths": [["6.9"]]})",
      R"({"manual_texts": [["t", null]]})",
      R"({"locale_sources": {"fr-FR": ["a.png", 3]}})",
      R"({"locale_sources": ["a.png"]})",
      R"({"logo_path": 7})",
      R"({"platform_type": "IOS"})",
      R"({"platform_type": "Ios_Android"})",
      R"({"platform_type": {"ios": null, "android": null}})",
      R"({"platform_type": {"ios": 1}})",
      R"({"platform_type": 1})",
      R"({"store_texts": {"en-US": {"description": null}}})",
      R"({"store_texts": {"en-US": {"keywords": "a", "keywords": "b"}}})",
      R"({"store_texts": {"en-US": ["a", "b", "c", "d", "e", "f"]}})",
      R"({"store_texts": {"en-US": "text"}})",
      R"({"releases": [{"at": "2024-01-01 10:00", "platform": "ios", "version": "1.0", "action": "x"}]})",
      R"({"releases": [{"at": "a", "platform": "ios", "version": "1", "build": -1, "action": "x"}]})",
      R"({"releases": [{"at": "a", "platform": "ios", "version": "1", "build": 4294967296, "action": "x"}]})",
      R"({"releases": [["a", "ios", "1", 3]]})",
      R"({"ios_targets": [true, 0]})",
      "[[\"a\"], [], [], {}, \"\", \"\", \"\", [], \"en-US\", [\"en-US\"], [], [], null, \"\", "
      "\"\", "
      "\"\", \"\", \"\", \"ios\", true, true, [], [], [], \"\", 0, 0, true, \"\", {}, \"\", false, "
      "\"\", \"\", [], \"\", \"surplus\"]",
  };
  for (const char* text : texts) EXPECT_FALSE(parse_project_state(text)) << text;

  // Only known fields may not repeat, and the message names the field that did. The unknown member
  // between the two does not hide the repeat.
  auto duplicate = parse_project_state(R"({"app_name": "a", "x": 1, "app_name": "b"})");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, "duplicate field `app_name`");
}

TEST(ParseProjectState, ReadableValues) {
  // Pairs a text that must parse with a check on the record it gives. The checks return void
  // because the ASSERT macros leave a function with a bare return; a failed one ends only that
  // check, not the loop over the cases.
  struct Case {
    const char* text;
    std::function<void(const ProjectState&)> check;
  };
  const Case cases[] = {
      {R"({"logo_path": null})", [](const ProjectState& s) { EXPECT_FALSE(s.logo_path); }},
      {R"({"logo_path": ""})",
       [](const ProjectState& s) { EXPECT_EQ(s.logo_path, std::optional<std::string>("")); }},
      {R"({"ios_build_number": 4294967295, "android_version_code": 0})",
       [](const ProjectState& s) { EXPECT_EQ(s.ios_build_number, 4294967295u); }},
      {R"({"ios_targets": []})", [](const ProjectState& s) { EXPECT_TRUE(s.ios_targets.empty()); }},
      {R"({"output_paths": [["iPhone 6.9", "/tmp/a.png"]]})",
       [](const ProjectState& s) {
         // The size is asserted first, since indexing an empty vector is undefined.
         ASSERT_EQ(s.output_paths.size(), 1u);
         EXPECT_EQ(s.output_paths[0], TextPair("iPhone 6.9", "/tmp/a.png"));
       }},
      {R"({"locale_sources": {"fr-FR": ["one.png"], "fr-FR": ["two.png"]}})",
       [](const ProjectState& s) {
         // Inside a map the last of two equal languages wins, in contrast to a repeated field
         // name, which fails the parse.
         EXPECT_EQ(s.locale_sources.at("fr-FR"), std::vector<std::string>{"two.png"});
       }},
      {R"({"play_track": "nightly", "play_release_status": "halted"})",
       [](const ProjectState& s) {
         // Both values are taken as free text, so a word outside any known set is still kept as it
         // stands.
         EXPECT_EQ(s.play_track, "nightly");
         EXPECT_EQ(s.play_release_status, "halted");
       }},
      {R"({"bundle_id": "com.acme.old"})",
       [](const ProjectState& s) { EXPECT_EQ(s.bundle_id, "com.acme.old"); }},
      {R"({"platform_type": "desktop"})",
       [](const ProjectState& s) { EXPECT_EQ(s.platform_type, PlatformType::Desktop); }},
      {R"({"platform_type": {"android": null}})",
       [](const ProjectState& s) { EXPECT_EQ(s.platform_type, PlatformType::Android); }},
      {R"({"store_texts": {"de-DE": {"keywords": "k", "other": [1]}, "fr-FR": ["d", "k"]}})",
       [](const ProjectState& s) {
         // The object form leaves absent texts empty and sets unknown members aside. The sequence
         // form may be short: two values fill description and keywords, and the other three stay
         // empty. Six values would be one too many.
         StoreText de{"", "k", "", "", ""};
         de.other_members = OtherMembers({{"other", json::Value::array({1})}});
         EXPECT_EQ(s.store_texts.at("de-DE"), de);
         EXPECT_EQ(s.store_texts.at("fr-FR"), (StoreText{"d", "k", "", "", ""}));
       }},
      {R"({"releases": [{"action": "Listing uploaded", "build": 0, "version": "1.0",
                        "platform": "android", "at": "2024-05-01 09:30", "note": 1},
                       ["2024-04-01 08:00", "ios", "0.9", 12, "Uploaded build"]]})",
       [](const ProjectState& s) {
         // Members of a release may come in any order, as in the first entry. The second is the
         // sequence form, which must follow the order at, platform, version, build, action. Both
         // forms can be mixed in one list.
         ASSERT_EQ(s.releases.size(), 2u);
         ReleaseRecord listing{"2024-05-01 09:30", "android", "1.0", 0, "Listing uploaded"};
         listing.other_members = OtherMembers({{"note", 1}});
         EXPECT_EQ(s.releases[0], listing);
         EXPECT_EQ(s.releases[1],
                   (ReleaseRecord{"2024-04-01 08:00", "ios", "0.9", 12, "Uploaded build"}));
       }},
      // The sequence form: field values in declaration order, the rest defaulted.
      {R"([["shot.png"]])",
       [](const ProjectState& s) {
         // The baseline applies to the sequence form as well, so colours left out of a short
         // sequence are empty too.
         ProjectState expected = missing_key_record();
         expected.source_paths = {"shot.png"};
         EXPECT_EQ(s, expected);
       }},
  };
  for (const auto& c : cases) {
    auto read = parse_project_state(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    c.check(*read);
  }
}

TEST(ParseProjectState, ManyReleasesReadInFull) {
  std::string text = R"({"releases": [)";
  // Doubled braces are fmt's escape for a single one. The comma goes before every entry but the
  // first, so i = 0 adds {"at": ... "build": 0 ...} and i = 1 adds the same with a leading comma
  // and build 1.
  for (int i = 0; i < 150; ++i)
    text += fmt::format(
        R"({}{{"at": "a", "platform": "ios", "version": "1", "build": {}, "action": "x"}})",
        i ? "," : "", i);
  text += "]}";
  auto read = parse_project_state(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->releases.size(), 150u);
}

// Evaluates a Python literal in a real interpreter and returns its JSON dump with an indent of
// two. Non-ASCII text stays unescaped, and sys.stdout.write adds no final newline, so the result
// can be compared byte for byte. The folder stays in scope until pclose has waited for the script
// to end.
std::string python_dump(const std::string& literal) {
  testing::TempFolder folder;
  auto script = folder / "dump.py";
  testing::write_file(script, "import json, sys\nsys.stdout.write(json.dumps(" + literal +
                                  ", indent=2, ensure_ascii=False))\n");
  std::string out;
  FILE* pipe = ::popen(("python3 " + script.string()).c_str(), "r");
  char buffer[4096];
  while (auto got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  // A non-zero status, from a missing interpreter or a literal that Python rejects, fails the test
  // here and not only through a puzzling text difference later.
  EXPECT_EQ(::pclose(pipe), 0);
  return out;
}

// The values are picked to exercise the encoder: quotes, a tab, a newline, a backslash, a control
// character, accented letters and an emoji, together with empty lists, empty strings and the
// largest 32-bit build number.
TEST(WriteProjectState, BytesEqualPythonsPrettyDump) {
  ProjectState state = default_project_state();
  state.source_paths = {};
  state.locale_sources = {{"fr-FR", {"/shots/é 1.png", "/shots/2.png"}}};
  state.manual_texts = {{"Welcome", "Start \"here\""}};
  state.locale_texts = {{"fr-FR", {{"Bonjour", "Tab\there\nand\\"}}}};
  state.theme_history = {"neon 🌃"};
  state.locales = {"en-US", "fr-FR"};
  state.output_paths = {{"iPhone 6.9", "/out/a.png"}};
  state.app_name = "Tovik \u2013 Notes";
  state.bundle_id = "com.old.id";  // read, never written
  state.ios_bundle_id = "com.acme.tovik";
  state.platform_type = PlatformType::Ios;
  state.android_targets = {false, true};
  state.ios_build_number = 4294967295u;
  state.store_texts = {{"en-US", StoreText{"", "notes,todo", "", "", ""}}};
  state.releases = {{"2024-05-01 09:30", "ios", "1.2.0", 7, "Uploaded build"}};
  state.android_key_alias = "\x01";

  const std::string expected = python_dump(R"({
  "source_paths": [], "locale_sources": {"fr-FR": ["/shots/é 1.png", "/shots/2.png"]},
  "manual_texts": [["Welcome", 'Start "here"']],
  "locale_texts": {"fr-FR": [["Bonjour", "Tab\there\nand\\"]]},
  "primary_color": "#3B82F6", "secondary_color": "#FFFFFF", "theme_prompt": "",
  "theme_history": ["neon 🌃"], "locale": "en-US", "locales": ["en-US", "fr-FR"],
  "generated_urls": [], "output_paths": [["iPhone 6.9", "/out/a.png"]], "logo_path": None,
  "app_name": "Tovik \u2013 Notes", "project_slug": "", "ios_bundle_id": "com.acme.tovik",
  "android_bundle_id": "", "platform_type": "ios", "export_ios": True, "export_android": True,
  "ios_targets": [True, True, True, True], "android_targets": [False, True],
  "desktop_targets": [True, True, True], "version": "", "ios_build_number": 4294967295,
  "android_version_code": 0, "auto_increment_build": True, "provisioning_profile": "",
  "store_texts": {"en-US": {"description": "", "keywords": "notes,todo", "promo_text": "",
                            "whats_new": "", "short_description": ""}},
  "support_url": "", "exempt_encryption": False, "play_track": "internal",
  "play_release_status": "draft",
  "releases": [{"at": "2024-05-01 09:30", "platform": "ios", "version": "1.2.0", "build": 7,
                "action": "Uploaded build"}],
  "android_key_alias": "\x01"})");
  auto written = write_project_state(state);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, expected);

  // What was written reads back as the same record, less the old identifier.
  auto back = parse_project_state(*written);
  ASSERT_TRUE(back) << back.error().message;
  state.bundle_id.clear();
  EXPECT_EQ(*back, state);
}

TEST(WriteProjectState, RefusesAPathThatIsNotText) {
  ProjectState state = default_project_state();
  // The byte 0xFF never occurs in UTF-8, so this path has no JSON form. The whole write fails
  // instead of replacing or dropping the byte.
  state.output_paths = {{"iPhone", "/out/\xFF.png"}};
  EXPECT_FALSE(write_project_state(state));
}

// The language maps keep the order of the file through any number of reads and
// writes, a new language goes last, and a removed one leaves the rest in place.
TEST(WriteProjectState, LanguageMapsKeepTheOrderThatWasRead) {
  // Lists the keys of one member in document order. It uses EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  auto keys_of = [](const std::string& text, const char* map) {
    auto document = json::parse(text);
    EXPECT_TRUE(document) << text;
    std::vector<std::string> keys;
    for (const auto& [key, value] : (*document)[map].items()) keys.push_back(key);
    return keys;
  };
  // The languages are deliberately unsorted: an alphabetical map would give a, b, en-US, zh-Hans
  // and fail the check.
  const std::string file = R"({"locale_sources": {"zh-Hans": [], "b": [], "a": [], "en-US": []},)"
                           R"( "store_texts": {"fr-FR": {}, "de-DE": {}, "ar-SA": {}}})";
  auto state = parse_project_state(file);
  ASSERT_TRUE(state);
  for (int round = 0; round < 3; ++round) {
    auto written = write_project_state(*state);
    ASSERT_TRUE(written);
    EXPECT_EQ(keys_of(*written, "locale_sources"),
              (std::vector<std::string>{"zh-Hans", "b", "a", "en-US"}));
    EXPECT_EQ(keys_of(*written, "store_texts"),
              (std::vector<std::string>{"fr-FR", "de-DE", "ar-SA"}));
    // The next round starts from the text just written, so a change of order in either direction
    // would show up.
    state = parse_project_state(*written);
    ASSERT_TRUE(state);
  }

  // From fr-FR, de-DE, ar-SA, the subscript appends the missing ja, the erase closes the gap left
  // by de-DE, and editing fr-FR does not move it. That leaves fr-FR, ar-SA, ja.
  state->store_texts["ja"].description = "new";
  state->store_texts.erase("de-DE");
  state->store_texts["fr-FR"].keywords = "kept in place";
  auto written = write_project_state(*state);
  ASSERT_TRUE(written);
  EXPECT_EQ(keys_of(*written, "store_texts"), (std::vector<std::string>{"fr-FR", "ar-SA", "ja"}));

  // Order is how the record is written, not part of what it holds.
  LanguageMap<StoreText> one{{"a", {}}, {"b", {}}}, other{{"b", {}}, {"a", {}}};
  EXPECT_EQ(one, other);
  // The keys still match, so the difference comes from the value alone.
  other["a"].description = "x";
  EXPECT_NE(one, other);
}

TEST(ImageTexts, LookupsCopyAndPaddingOnlyGrows) {
  ProjectState state = default_project_state();
  // Looking up an unknown language gives an empty list and must not add an entry, which the two
  // checks on the maps confirm.
  EXPECT_TRUE(source_images_of(state, "fr-FR").empty());
  EXPECT_TRUE(image_texts_of(state, "fr-FR").empty());
  EXPECT_TRUE(state.locale_sources.empty());
  EXPECT_TRUE(state.locale_texts.empty());

  // Padding, unlike a lookup, creates the language entry even when no pairs are asked for.
  pad_image_texts(state, "fr-FR", 0);
  ASSERT_TRUE(state.locale_texts.contains("fr-FR"));
  EXPECT_TRUE(state.locale_texts["fr-FR"].empty());

  state.locale_texts["de-DE"] = {{"a", "b"}, {"c", "d"}};
  // The count is a minimum size: two pairs grow to four with empty ones at the end. Asking for one
  // afterwards removes nothing, so typed texts are never cut off.
  pad_image_texts(state, "de-DE", 4);
  EXPECT_EQ(state.locale_texts["de-DE"],
            (std::vector<TextPair>{{"a", "b"}, {"c", "d"}, {"", ""}, {"", ""}}));
  pad_image_texts(state, "de-DE", 1);
  EXPECT_EQ(state.locale_texts["de-DE"].size(), 4u);
}

TEST(IsValidVersion, OneToThreePartsOfDigits) {
  // Each part holds one to nine digits and may have leading zeros. 999999999 passes with nine
  // digits, while 1234567890 fails with ten.
  for (const char* good : {"1", "1.2", "1.2.3", "007.0.123456789", "999999999"})
    EXPECT_TRUE(is_valid_version(good)) << good;
  // Empty parts, a fourth part, signs, spaces and letters are all refused. The last entry ends in
  // an Arabic-Indic digit, which shows that only ASCII digits count.
  for (const char* bad : {"", ".1", "1.", "1..2", "1.2.3.4", "1234567890", "+1", "-1", " 1.0",
                          "1.0 ", "1.0a", "v1", "1.٣"})
    EXPECT_FALSE(is_valid_version(bad)) << bad;
}

// Desktop targets neither mobile system and IosAndroid targets both, so one answer can never be
// derived by negating the other.
TEST(PlatformType, TargetsFollowTheNumber) {
  EXPECT_FALSE(targets_ios(PlatformType::Desktop));
  EXPECT_FALSE(targets_android(PlatformType::Desktop));
  EXPECT_TRUE(targets_ios(PlatformType::Ios));
  EXPECT_FALSE(targets_android(PlatformType::Ios));
  EXPECT_FALSE(targets_ios(PlatformType::Android));
  EXPECT_TRUE(targets_android(PlatformType::Android));
  EXPECT_TRUE(targets_ios(PlatformType::IosAndroid));
  EXPECT_TRUE(targets_android(PlatformType::IosAndroid));
}

}  // namespace
}  // namespace bq
