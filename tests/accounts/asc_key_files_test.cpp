#include "accounts/asc_key_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/key_home.hpp"

namespace bq::accounts {
namespace {

namespace fs = std::filesystem;
using bq::testing::p8_text;
using bq::testing::read_file;
using bq::testing::TempFolder;
using bq::testing::write_file;
using AscKeys = bq::testing::KeyHome;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(AscKeyChecks, KeyIdsIssuerIdsAndFileNames) {
  for (auto id : {"R7KQW2MZ8D", "0123456789"}) EXPECT_TRUE(is_valid_key_id(id)) << id;
  for (auto id : {"R7KQW2MZ8", "R7KQW2MZ8DX", "r7KQW2MZ8D", "R7KQW-MZ8D", "R7KQW MZ8D"})
    EXPECT_FALSE(is_valid_key_id(id)) << id;

  for (auto id : {"3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273", "3F1C9B20-7D4E-4A61-B8C2-F25D6F9A1273"})
    EXPECT_TRUE(is_uuid(id)) << id;
  for (auto id :
       {"{3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273}", "3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273-0000",
        "3f1c9b20-7d4e-4a61-b8c-f25d6f9a1273", "3f1c9b20-7d4e-4a61-b8c2-f25d6f9a127g",
        "3f1c9b207d4e4a61b8c2f25d6f9a1273", ""})
    EXPECT_FALSE(is_uuid(id)) << id;

  EXPECT_EQ(key_id_from_file_name("/d/AuthKey_R7KQW2MZ8D.p8"), "R7KQW2MZ8D");
  for (auto name : {"authkey_R7KQW2MZ8D.p8", "AuthKey_R7KQW2MZ8D.P8", "AuthKey_R7KQW2MZ8DX.p8",
                    "AuthKey_r7KQW2MZ8D.p8", "AuthKey_R7KQW2MZ8D (1).p8"})
    EXPECT_EQ(key_id_from_file_name(name), std::nullopt) << name;
}

// A copy killed mid-write (here by the file-size limit's signal) leaves no empty
// or partial key under its final name, where the card would offer it next time.
TEST_F(AscKeys, AKilledKeyCopyLeavesNothingUnderTheKeysName) {
  auto keys = home / "keys";
  auto source = home / "Downloads/AuthKey_R7KQW2MZ8D.p8";
  write_file(source, std::string(p8_text) + std::string(4000, 'x') + "\n");
  EXPECT_EXIT(
      {
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)import_p8_key(source, "R7KQW2MZ8D", keys);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_FALSE(std::filesystem::exists(keys / "AuthKey_R7KQW2MZ8D.p8"));
  // The part-written copy the killed run left holds key bytes: the next keep of
  // that key clears it, so no stray copy outlives a key the user deletes.
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(keys))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  ASSERT_EQ(names().size(), 1u);
  EXPECT_TRUE(names()[0].starts_with(".AuthKey_R7KQW2MZ8D.p8.")) << names()[0];
  ASSERT_TRUE(import_p8_key(source, "R7KQW2MZ8D", keys));
  EXPECT_EQ(names(), std::vector<std::string>{"AuthKey_R7KQW2MZ8D.p8"});
  // A keys folder that cannot be made is named in the error.
  write_file(home / "blocked", "a file, not a folder");
  auto refused = import_p8_key(source, "R7KQW2MZ8D", home / "blocked" / "keys");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with((home / "blocked" / "keys").string() + ": "))
      << refused.error().message;
}

TEST_F(AscKeys, ImportKeepsAPrivateCopyAndNeverReplacesAnotherKey) {
  auto keys = home / "keys";
  auto source = home / "Downloads/AuthKey_R7KQW2MZ8D.p8";
  write_file(source, p8_text);

  auto kept = import_p8_key(source, "R7KQW2MZ8D", keys);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(*kept, keys / "AuthKey_R7KQW2MZ8D.p8");
  EXPECT_EQ(read_file(*kept), p8_text);
  EXPECT_EQ(mode_of(*kept), 0600u);
  EXPECT_EQ(mode_of(keys), 0700u);

  // The same key again: the same copy.
  EXPECT_EQ(import_p8_key(source, "R7KQW2MZ8D", keys), *kept);

  // Another key under that name takes a free one and leaves the first alone.
  std::string other = std::string(p8_text) + "other\n";
  write_file(home / "elsewhere/AuthKey_R7KQW2MZ8D.p8", other);
  auto second = import_p8_key(home / "elsewhere/AuthKey_R7KQW2MZ8D.p8", "R7KQW2MZ8D", keys);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, keys / "AuthKey_R7KQW2MZ8D-2.p8");
  EXPECT_EQ(read_file(*second), other);
  EXPECT_EQ(read_file(*kept), p8_text);

  // A file already in the keys folder stays where it is, whatever its name.
  write_file(keys / "mine.p8", p8_text);
  EXPECT_EQ(import_p8_key(keys / "mine.p8", "ABCDEFGHIJ", keys / "."), keys / "mine.p8");
  // A sub-folder of the keys folder is not the keys folder.
  write_file(keys / "old/AuthKey_ABCDEFGHIJ.p8", p8_text);
  EXPECT_EQ(import_p8_key(keys / "old/AuthKey_ABCDEFGHIJ.p8", "ABCDEFGHIJ", keys),
            keys / "AuthKey_ABCDEFGHIJ.p8");
}

TEST_F(AscKeys, ImportRefusesWhatIsNoKey) {
  auto keys = home / "keys";
  write_file(home / "enc.p8", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nabc\n");
  write_file(home / "bin.p8", "-----BEGIN PRIVATE KEY-----\xff\n");
  for (auto name : {"enc.p8", "bin.p8", "missing.p8"}) {
    auto result = import_p8_key(home / name, "R7KQW2MZ8D", keys);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              (home / name).string() + " isn't an App Store Connect key (.p8)");
  }
  EXPECT_FALSE(fs::exists(keys));
}

TEST_F(AscKeys, KeysOfOtherProjectsNewestFirstOncePerKeyId) {
  write_file(home / "keys/AuthKey_R7KQW2MZ8D.p8", p8_text);
  auto env = [&](const std::string& id) {
    return "APP_STORE_CONNECT_API_KEY_KEY_ID=" + id +
           "\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273\n"
           "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=~/keys/AuthKey_R7KQW2MZ8D.p8\n";
  };
  TempFolder newer, older, bad_id, no_file, incomplete;
  write_file(newer / "fastlane/.env", env("R7KQW2MZ8D"));
  write_file(older / ".env", env("R7KQW2MZ8D"));
  write_file(bad_id / ".env", env("r7kqw2mz8d"));
  write_file(no_file / ".env",
             "APP_STORE_CONNECT_API_KEY_KEY_ID=ABCDEFGHIJ\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=x\n"
             "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=/nowhere/AuthKey_ABCDEFGHIJ.p8\n");
  write_file(incomplete / ".env", "APP_STORE_CONNECT_API_KEY_KEY_ID=ABCDEFGHIJ\n");
  write_file(project / ".env", env("R7KQW2MZ8D"));

  std::vector<std::string> recent = {project.path().string() + "/", bad_id.path().string(),
                                     newer.path().string(),         no_file.path().string(),
                                     incomplete.path().string(),    older.path().string(),
                                     (home / "gone").string()};
  auto found = find_asc_keys_in_projects(recent, project.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key_id, "R7KQW2MZ8D");
  EXPECT_EQ(found[0].issuer_id, "3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273");
  EXPECT_EQ(found[0].key_path, home / "keys/AuthKey_R7KQW2MZ8D.p8");
  EXPECT_EQ(found[0].project, newer.path().filename().string());
}

TEST_F(AscKeys, ProcessEnvironmentNamesAKeyForProjectsWithout) {
  write_file(home / "k.p8", p8_text);
  set_env("APP_STORE_CONNECT_API_KEY_KEY_ID", "R7KQW2MZ8D");
  set_env("APP_STORE_CONNECT_API_KEY_ISSUER_ID", "3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273");
  set_env("APP_STORE_CONNECT_API_KEY_KEY_FILEPATH", (home / "k.p8").string());
  TempFolder first, second;
  auto found =
      find_asc_keys_in_projects({first.path().string(), second.path().string()}, project.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].project, first.path().filename().string());
}

TEST_F(AscKeys, KeyFilesInTheUsualFoldersOncePerKeyId) {
  auto keys = home / "keys";
  write_file(keys / "AuthKey_R7KQW2MZ8D.p8", p8_text);
  write_file(home / "Downloads/AuthKey_R7KQW2MZ8D.p8", p8_text);  // the keys folder's wins
  write_file(home / "Downloads/AuthKey_ABCDEFGHIJ.p8", "not a key");
  write_file(home / "Downloads/AuthKey_ZZZZZZZZZZ (1).p8", p8_text);
  write_file(home / ".appstoreconnect/private_keys/AuthKey_AAAAAAAAAA.p8", p8_text);
  write_file(home / "private_keys/AuthKey_BBBBBBBBBB.p8", p8_text);
  write_file(home / "private_keys/deeper/AuthKey_CCCCCCCCCC.p8", p8_text);

  auto found = find_asc_key_files(keys);
  std::vector<AscKeyFile> expected = {
      {keys / "AuthKey_R7KQW2MZ8D.p8", "R7KQW2MZ8D"},
      {home / ".appstoreconnect/private_keys/AuthKey_AAAAAAAAAA.p8", "AAAAAAAAAA"},
      {home / "private_keys/AuthKey_BBBBBBBBBB.p8", "BBBBBBBBBB"}};
  EXPECT_EQ(found, expected);
}

TEST_F(AscKeys, DownloadFolderComesFromUserDirs) {
  write_file(home / ".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  write_file(home / "Téléchargements/AuthKey_R7KQW2MZ8D.p8", p8_text);
  write_file(home / "Downloads/AuthKey_ABCDEFGHIJ.p8", p8_text);
  auto found = find_asc_key_files(home / "keys");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key_id, "R7KQW2MZ8D");

  TempFolder elsewhere;
  write_file(elsewhere / "AuthKey_ABCDEFGHIJ.p8", p8_text);
  set_env("XDG_DOWNLOAD_DIR", elsewhere.path().string());
  found = find_asc_key_files(home / "keys");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key_id, "ABCDEFGHIJ");
}

}  // namespace
}  // namespace bq::accounts
