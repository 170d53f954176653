/*
 * Checks how service-account key files are recognized, copied into a keys folder and found again,
 * either in folders or through the variable GOOGLE_PLAY_JSON_KEY. The tests write real files below
 * the fixture's home and project folders, call the function and compare the returned record, path
 * or error. Import and both searches are held to the same idea of a key that the first test sets
 * out. Where names or paths collide, the order of folders or projects decides which key is kept.
 */
#include "accounts/play_key_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "accounts/key_home.hpp"

namespace bq::accounts {
namespace {

namespace fs = std::filesystem;
using bq::testing::read_file;
using bq::testing::service_account_json;
using bq::testing::TempFolder;
using bq::testing::write_file;
using PlayKeys = bq::testing::KeyHome;

TEST_F(PlayKeys, OnlyServiceAccountKeysPass) {
  struct Case {
    const char* text;
    bool key;
  };
  // Rows with \x bytes are ordinary literals, because a raw string would keep the escapes as plain
  // text.
  const Case cases[] = {
      // The signer needs both texts, so the card does not offer a key without them.
      {R"({"type":"service_account","private_key":"","client_email":"a@b"})", false},
      // A byte-order mark is read past, by the check and the signer alike.
      {"\xEF\xBB\xBF{\"type\":\"service_account\",\"private_key\":\"k\",\"client_email\":\"a@b\"}",
       true},
      // Shown with one address and signed with the other: refused instead.
      {R"({"type":"service_account","private_key":"k","client_email":"a@b","client_email":"c@d"})",
       false},
      {R"({"type":"Service_Account","private_key":"k","client_email":"a@b"})", false},
      {R"({"type":"authorized_user","private_key":"k","client_email":"a@b"})", false},
      {R"({"type":"service_account","client_email":"a@b"})", false},
      {R"({"type":"service_account","private_key":1,"client_email":"a@b"})", false},
      {R"({"type":"service_account","private_key":"k","client_email":7})", false},
      {R"(["service_account"])", false},
      {"{not json", false},
      {"{\"type\":\"service_account\",\"private_key\":\"\xff\",\"client_email\":\"a@b\"}", false},
  };
  for (const auto& c : cases) {
    write_file(home / "k.json", c.text);
    // The same file is rewritten for each row, so the text is printed to tell which row failed.
    EXPECT_EQ(check_service_account_json(home / "k.json").has_value(), c.key) << c.text;
  }
  write_file(home / "k.json", service_account_json("ci@my-app.iam.gserviceaccount.com"));
  auto key = check_service_account_json(home / "k.json");
  ASSERT_TRUE(key);
  // The whole record is compared, so an unexpected value in the last field, empty here, fails too.
  EXPECT_EQ(*key,
            (PlayKeyRecord{home / "k.json", "ci@my-app.iam.gserviceaccount.com", "my-app", ""}));
}

TEST_F(PlayKeys, ImportKeepsAPrivateCopyUnderAFreeName) {
  auto keys = home / "keys";
  auto source = home / "Downloads/my-app-1234.json";
  write_file(source, service_account_json("a@b"));
  auto kept = import_service_account_key(source, keys);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(*kept, keys / "my-app-1234.json");
  // Zeroed first: if stat fails, the mode stays 0 and the comparison with 0600 fails instead of
  // reading leftover memory.
  struct stat info {};
  ::stat(kept->c_str(), &info);
  // The mask drops the file-type bits, leaving read and write for the owner and nothing for anyone
  // else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Importing the same source again gives back the first copy rather than making a second one with
  // -2 in its name.
  EXPECT_EQ(import_service_account_key(source, keys), *kept);

  // Same file name but another key: the copy gets the next free name, and the earlier copy keeps
  // its content.
  write_file(home / "other/my-app-1234.json", service_account_json("c@d"));
  EXPECT_EQ(import_service_account_key(home / "other/my-app-1234.json", keys),
            keys / "my-app-1234-2.json");
  EXPECT_EQ(read_file(*kept), service_account_json("a@b"));

  EXPECT_EQ(import_service_account_key(*kept, keys), *kept);  // used where it lies

  // Valid JSON is not enough. The message starts with the path of the source, not of a copy in the
  // keys folder.
  write_file(home / "plain.json", "{}");
  auto refused = import_service_account_key(home / "plain.json", keys);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            (home / "plain.json").string() + " isn't a Google service-account key (JSON)");
}

TEST_F(PlayKeys, KeyFilesFoundOncePerNameAndOnlySmallLowerCaseJson) {
  auto keys = home / "keys";
  // Two files are called play.json. The address in each tells which one was kept: the one in the
  // keys folder hides the one in Downloads.
  write_file(keys / "play.json", service_account_json("keys@x"));
  write_file(home / "Downloads/play.json", service_account_json("downloads@x"));
  write_file(home / "Downloads/CAPS.JSON", service_account_json("caps@x"));
  // The 70000 padding characters alone exceed the limit of 64 KiB, which is 65536 bytes.
  write_file(home / "Downloads/big.json", service_account_json("big@x", std::string(70000, 'p')));
  write_file(home / "Downloads/package.json", R"({"name":"web"})");
  // Subfolders of Downloads are not searched, so this valid key must stay out of the result.
  write_file(home / "Downloads/nested/deep.json", service_account_json("deep@x"));
  write_file(home / "Downloads/ok.json", service_account_json("ok@x"));

  // Only the keys folder is passed in; the search adds Downloads by itself and lists its keys
  // after those of the keys folder.
  auto found = find_play_key_files(keys);
  std::vector<std::string> emails;
  for (const auto& key : found) emails.push_back(key.client_email);
  EXPECT_EQ(emails, (std::vector<std::string>{"keys@x", "ok@x"}));
  EXPECT_EQ(found[0].path, keys / "play.json");
  // Chosen by hand, the upper-case one is a key all the same; past 64 KiB no file is.
  EXPECT_FALSE(check_service_account_json(home / "Downloads/big.json"));
  EXPECT_TRUE(check_service_account_json(home / "Downloads/CAPS.JSON"));
}

TEST_F(PlayKeys, KeysOfOtherProjectsOncePerPathFirstProjectWins) {
  write_file(home / "keys/play.json", service_account_json("ci@x"));
  TempFolder first, second, relative, broken;
  write_file(first / ".env", "GOOGLE_PLAY_JSON_KEY=~/keys/play.json\n");
  // The same key file as in the first project, but written as a full path and in fastlane/.env.
  // Both spellings must lead to one entry.
  write_file(second / "fastlane/.env",
             "GOOGLE_PLAY_JSON_KEY=" + (home / "keys/play.json").string());
  // No such file lies below this project, and the one below home must not be taken in its place.
  write_file(relative / ".env", "GOOGLE_PLAY_JSON_KEY=keys/play.json\n");
  write_file(broken / ".env", "GOOGLE_PLAY_JSON_KEY=/nowhere.json\n");
  // The current project names the key too, but it is the second argument of the search and is left
  // out of the result, although it heads the list.
  write_file(project / ".env", "GOOGLE_PLAY_JSON_KEY=~/keys/play.json\n");
  auto found = find_play_keys_in_projects(
      {project.path().string(), relative.path().string(), broken.path().string(),
       first.path().string(), second.path().string()},
      project.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].project, first.path().filename().string());
  EXPECT_EQ(found[0].client_email, "ci@x");

  // The project without an .env file now gets the key from the process environment. It is listed
  // before the second project, so the shared path is reported under its name.
  set_env("GOOGLE_PLAY_JSON_KEY", (home / "keys/play.json").string());
  TempFolder plain;
  found =
      find_play_keys_in_projects({plain.path().string(), second.path().string()}, project.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].project, plain.path().filename().string());
}

}  // namespace
}  // namespace bq::accounts
