#include "accounts/key_backup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/temp_folder.hpp"

namespace bq::accounts {
namespace {

using bq::testing::read_file;
using bq::testing::sh;
using bq::testing::shell_quoted;
using bq::testing::TempFolder;
using bq::testing::write_file;

// 2024-05-01 10:30 UTC
constexpr std::time_t stamp_time = 1714559400;

void set_mtime(const std::filesystem::path& path, std::time_t seconds) {
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(seconds)));
}

class KeyBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) m_old_home = home;
    ::setenv("HOME", home.path().c_str(), 1);
  }
  void TearDown() override {
    if (m_old_home)
      ::setenv("HOME", m_old_home->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

  Settings settings_with(std::string keys_dir, std::string keystore, std::string stamp) {
    Settings settings;
    settings.keys_dir = std::move(keys_dir);
    settings.android_keystore_path = std::move(keystore);
    settings.last_backup_at = std::move(stamp);
    return settings;
  }

  TempFolder home;

 private:
  std::optional<std::string> m_old_home;
};

TEST_F(KeyBackup, KeystoreInsideTheKeysFolderIsNoSecondItem) {
  EXPECT_EQ(backup_items(settings_with("", "~/keys/upload.jks", "")),
            (std::vector<std::filesystem::path>{home / "keys"}));
  EXPECT_EQ(backup_items(settings_with(" ~/vault/ ", "~/vault/sub/upload.jks", "")),
            (std::vector<std::filesystem::path>{home / "vault/"}));
  EXPECT_EQ(backup_items(settings_with("", "~/keys2/upload.jks", "")),
            (std::vector<std::filesystem::path>{home / "keys", home / "keys2/upload.jks"}));
  EXPECT_EQ(backup_items(settings_with("", "/srv/signing/upload.jks", "")),
            (std::vector<std::filesystem::path>{home / "keys", "/srv/signing/upload.jks"}));
}

TEST_F(KeyBackup, StateFollowsTheDirectEntriesOfTheKeysFolder) {
  write_file(home / "keys/AuthKey_A.p8", "key");
  write_file(home / "keys/old/upload.jks", "old");
  set_mtime(home / "keys/AuthKey_A.p8", stamp_time);
  set_mtime(home / "keys/old", stamp_time);

  using Kind = BackupState::Kind;
  EXPECT_EQ(backup_state(settings_with("", "", "")), BackupState{});
  auto state = [&] { return backup_state(settings_with("", "", "2024-05-01 10:30")).kind; };
  EXPECT_EQ(state(), Kind::Current);

  set_mtime(home / "keys/AuthKey_A.p8", stamp_time + 59);
  EXPECT_EQ(state(), Kind::Current);
  set_mtime(home / "keys/AuthKey_A.p8", stamp_time + 61);
  EXPECT_EQ(backup_state(settings_with("", "", "2024-05-01 10:30")),
            (BackupState{Kind::KeysChanged, "2024-05-01 10:30"}));
  set_mtime(home / "keys/AuthKey_A.p8", stamp_time);

  // Inside a sub-folder only the sub-folder's own time counts.
  set_mtime(home / "keys/old/upload.jks", stamp_time + 3600);
  EXPECT_EQ(state(), Kind::Current);
  set_mtime(home / "keys/old", stamp_time + 3600);
  EXPECT_EQ(state(), Kind::KeysChanged);

  // A stamp that does not read as a time counts as current.
  for (auto stamp : {"2024-05-01", "2024-05-01 10-30", "2024-05-01 10:30:15", "2024-05 10:30",
                     "x-05-01 10:30"}) {
    SCOPED_TRACE(stamp);
    EXPECT_EQ(backup_state(settings_with("", "", stamp)), (BackupState{Kind::Current, stamp}));
  }
  EXPECT_EQ(backup_state(settings_with("", "", "+2024-05-01-extra +10:+30")).kind,
            Kind::KeysChanged);
}

TEST_F(KeyBackup, NothingOnDiskIsCurrentButCannotBeExported) {
  auto settings = settings_with("", "", "2024-05-01 10:30");
  EXPECT_EQ(newest_modification_time(backup_items(settings)), std::nullopt);
  EXPECT_EQ(backup_state(settings).kind, BackupState::Kind::Current);
  auto output = home / "backup.enc";
  EXPECT_EQ(export_encrypted_backup(backup_items(settings), output, "long enough").error().message,
            "Nothing to back up yet.");
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(KeyBackup, RefusesAShortPasswordBeforeStartingAnything) {
  write_file(home / "keys/a.p8", "key");
  auto items = backup_items(settings_with("", "", ""));
  EXPECT_EQ(export_encrypted_backup(items, home / "b.enc", "1234567").error().message,
            "Use a backup password of at least 8 characters.");
  EXPECT_FALSE(std::filesystem::exists(home / "b.enc"));
  // Eight characters, more than eight bytes.
  EXPECT_TRUE(export_encrypted_backup(items, home / "b.enc", "pässwörd"));
}

TEST_F(KeyBackup, RestoreCommandGivesBackTheKeysAndTheKeystore) {
  write_file(home / "keys/AuthKey_A.p8", "p8 key");
  write_file(home / "keys/play/service.json", "{\"private_key\": \"x\"}");
  write_file(home / "signing/upload.jks", "keystore bytes");
  auto items = backup_items(settings_with("", "~/signing/upload.jks", ""));
  ASSERT_EQ(items.size(), 2u);
  auto output = home / "brightquay-keys-2025-03-02.enc";
  auto result = export_encrypted_backup(items, output, "correct horse");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_file(output).substr(0, 8), "Salted__");
  EXPECT_EQ(read_file(output).find("p8 key"), std::string::npos);

  // The command the backup card shows, with the password given the way a script would.
  TempFolder restore;
  sh("cd " + shell_quoted(restore.path().string()) +
     " && BKP='correct horse' openssl enc -d -aes-256-cbc -pbkdf2 -pass env:BKP -in " +
     shell_quoted(output.string()) + " | tar xz");
  EXPECT_EQ(read_file(restore / "keys/AuthKey_A.p8"), "p8 key");
  EXPECT_EQ(read_file(restore / "keys/play/service.json"), "{\"private_key\": \"x\"}");
  EXPECT_EQ(read_file(restore / "upload.jks"), "keystore bytes");
  // No temporary file is left beside the backup.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 3);
}

// A keys folder or keystore that is a link to where the keys really are (an
// encrypted volume, a synced folder) is backed up by what it holds: a backup
// holding only the links would give back nothing on another machine.
TEST_F(KeyBackup, LinkedKeysAreBackedUpByTheirContent) {
  write_file(home / "vault/keys/AuthKey_A.p8", "p8 key");
  write_file(home / "Downloads/service.json", "{\"private_key\": \"x\"}");
  std::filesystem::create_symlink(home / "Downloads/service.json",
                                  home / "vault/keys/service.json");
  write_file(home / "vault/upload.jks", "keystore bytes");
  std::filesystem::create_symlink("vault/keys", home / "keys");
  std::filesystem::create_directories(home / "signing");
  std::filesystem::create_symlink("../vault/upload.jks", home / "signing/upload.jks");
  auto items = backup_items(settings_with("", "~/signing/upload.jks", ""));
  auto output = home / "backup.enc";
  auto result = export_encrypted_backup(items, output, "correct horse");
  ASSERT_TRUE(result) << result.error().message;

  TempFolder restore;
  sh("cd " + shell_quoted(restore.path().string()) +
     " && BKP='correct horse' openssl enc -d -aes-256-cbc -pbkdf2 -pass env:BKP -in " +
     shell_quoted(output.string()) + " | tar xz");
  for (auto name : {"keys", "keys/AuthKey_A.p8", "keys/service.json", "upload.jks"})
    EXPECT_FALSE(std::filesystem::is_symlink(restore / name)) << name;
  EXPECT_EQ(read_file(restore / "keys/AuthKey_A.p8"), "p8 key");
  EXPECT_EQ(read_file(restore / "keys/service.json"), "{\"private_key\": \"x\"}");
  EXPECT_EQ(read_file(restore / "upload.jks"), "keystore bytes");

  // A link to a key that is gone cannot be backed up: the export says which,
  // and the older backup stays.
  std::filesystem::remove(home / "Downloads/service.json");
  auto before = read_file(output);
  auto broken = export_encrypted_backup(items, output, "correct horse");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("Backup failed: "));
  EXPECT_NE(broken.error().message.find("keys/service.json"), std::string::npos)
      << broken.error().message;
  EXPECT_EQ(read_file(output), before);

  // Nor can a link that loops back to the folder holding it.
  std::filesystem::remove(home / "vault/keys/service.json");
  std::filesystem::create_symlink("..", home / "vault/keys/loop");
  auto looped = export_encrypted_backup(items, output, "correct horse");
  ASSERT_FALSE(looped);
  EXPECT_TRUE(looped.error().message.starts_with("Backup failed: "));
  EXPECT_GT(looped.error().message.size(), std::string_view("Backup failed: ").size());
  EXPECT_EQ(read_file(output), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 5);
}

class FailingTools : public KeyBackup {
 protected:
  void SetUp() override {
    KeyBackup::SetUp();
    if (const char* path = std::getenv("PATH")) m_old_path = path;
    write_file(home / "keys/a.p8", "key");
  }
  void TearDown() override {
    ::setenv("PATH", m_old_path.c_str(), 1);
    KeyBackup::TearDown();
  }
  void use_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  TempFolder bin;
  std::string m_old_path;
};

TEST_F(FailingTools, AFailedExportKeepsTheOlderBackup) {
  write_file(bin / "openssl",
             "#!/bin/sh\ncat >/dev/null\necho 'bad things happened' >&2\nexit 1\n");
  ::chmod((bin / "openssl").c_str(), 0755);
  use_path(bin.path().string() + ":" + m_old_path);
  auto output = home / "backup.enc";
  write_file(output, "older backup");

  auto result =
      export_encrypted_backup(backup_items(settings_with("", "", "")), output, "password1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Backup failed: bad things happened");
  EXPECT_EQ(read_file(output), "older backup");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 2);
}

TEST_F(FailingTools, AMissingProgramGivesTheSystemsWords) {
  auto tar = sh("command -v tar");
  tar.pop_back();  // the line feed
  std::filesystem::create_symlink(tar, bin / "tar");
  use_path(bin.path().string());
  auto output = home / "backup.enc";
  auto result =
      export_encrypted_backup(backup_items(settings_with("", "", "")), output, "password1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "program not found: openssl");
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
}

}  // namespace
}  // namespace bq::accounts
