/*
 * Checks where the upload key's path, alias and password and the store credentials are looked up,
 * and what the status rows say about them. The fixture gives each test an empty home and project
 * folder and clears the variables involved, so a value comes from the .env files, the arguments or
 * what the test sets itself. Most upload-key tests first resolve a config and then turn it into
 * rows; the credential tests get their rows straight from the project folder.
 */
#include "accounts/upload_key.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "accounts/credential_rows.hpp"
#include "accounts/keystore.hpp"
#include "support/temp_folder.hpp"

namespace bq::accounts {
namespace {

using bq::testing::TempFolder;
using bq::testing::write_file;

// SetUp and TearDown both walk this list. A variable that a test sets must be in it, or it would
// stay set for later tests; HOME is handled apart.
const char* const variables[] = {"ANDROID_KEYSTORE_PATH",
                                 "ANDROID_KEY_ALIAS",
                                 "ANDROID_KEYSTORE_PASSWORD",
                                 "APP_STORE_CONNECT_API_KEY_KEY_ID",
                                 "APP_STORE_CONNECT_API_KEY_ISSUER_ID",
                                 "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH",
                                 "GOOGLE_PLAY_JSON_KEY"};

// A project folder and a home folder of its own, with none of the variables set
// in the process environment unless a test sets them.
class ProjectEnv : public ::testing::Test {
 protected:
  // Saves the old values as string copies before changing anything, because the pointers from
  // getenv need not outlive a change to the environment.
  void SetUp() override {
    if (const char* old = std::getenv("HOME")) m_saved.emplace_back("HOME", old);
    for (auto name : variables)
      if (const char* old = std::getenv(name)) m_saved.emplace_back(name, old);
    for (auto name : variables) ::unsetenv(name);
    ::setenv("HOME", home.path().c_str(), 1);
  }
  // Clears before restoring, so a listed variable that was unset before the test ends up unset
  // again.
  void TearDown() override {
    for (auto name : variables) ::unsetenv(name);
    for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Joins text and state so that one comparison covers both: a row "Not saved yet" that is not ok
  // becomes "Not saved yet [not ok]". Labels are left out.
  std::vector<std::string> details(const std::vector<CheckRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.detail + (row.ok ? " [ok]" : " [not ok]"));
    return out;
  }

  TempFolder home;
  TempFolder project;

 private:
  // Holds only variables that were set; a missing name means there is nothing to put back.
  std::vector<std::pair<std::string, std::string>> m_saved;
};

using UploadKey = ProjectEnv;

TEST_F(UploadKey, PathFromTheProjectEnvIsExpandedAndMarked) {
  write_file(project / ".env", "ANDROID_KEYSTORE_PATH=~/keys/upload.jks\n");
  // The path in .env wins over the one passed in, while the alias falls back to the argument
  // because no file sets it.
  auto config = resolve_upload_key_config(project.path(), "/ignored.jks", "tovik");
  EXPECT_EQ(config.keystore, home / "keys/upload.jks");
  EXPECT_TRUE(config.path_from_env);
  EXPECT_EQ(config.alias, "tovik");
  EXPECT_EQ(config.password_source, PasswordSource::None);
  // The keystore row comes first, then the password row.
  EXPECT_EQ(details(upload_key_status_rows(config)),
            (std::vector<std::string>{
                "File not found: " + (home / "keys/upload.jks").string() + " [not ok]",
                "Not saved yet [not ok]"}));

  // The config is not resolved again: the rows look at the disk when they are built, so the same
  // config turns ok once the file exists.
  write_file(home / "keys/upload.jks", "keystore");
  EXPECT_EQ(upload_key_status_rows(config)[0].detail,
            (home / "keys/upload.jks").string() + " (from .env)");
  EXPECT_TRUE(upload_key_status_rows(config)[0].ok);
}

TEST_F(UploadKey, AnEmptyValueInAnEnvFileHidesTheProcessEnvironment) {
  write_file(project / ".env", "ANDROID_KEY_ALIAS=from-env\n");
  // An empty value still counts as found, so the path from the process environment is not used and
  // the argument takes over.
  write_file(project / "fastlane/.env", "ANDROID_KEYSTORE_PATH=\n");
  ::setenv("ANDROID_KEYSTORE_PATH", "/from/process.jks", 1);
  ::setenv("ANDROID_KEYSTORE_PASSWORD", "from-process", 1);
  // Blanks around the argument are cut before ~ is expanded, which gives settings.jks in the home
  // folder.
  auto config = resolve_upload_key_config(project.path(), "  ~/settings.jks ", "tovik");
  EXPECT_EQ(config.keystore, home / "settings.jks");
  // The path came from the argument in the end, so the row must not be marked as coming from .env.
  EXPECT_FALSE(config.path_from_env);
  EXPECT_EQ(config.alias, "from-env");
  // Only the process environment has the password: it still counts as an env value.
  EXPECT_EQ(config.password_source, PasswordSource::EnvFile);
  EXPECT_EQ(config.password, "from-process");
}

TEST_F(UploadKey, RowsForMissingKeystoresAndPasswords) {
  write_file(project / ".env", "ANDROID_KEYSTORE_PASSWORD=secret123\n");
  // A path of blanks counts as no path, which gives a row other than "File not found". The
  // password row does not depend on a keystore being set.
  auto config = resolve_upload_key_config(project.path(), "   ", "");
  EXPECT_FALSE(config.keystore);
  EXPECT_EQ(details(upload_key_status_rows(config)),
            (std::vector<std::string>{"Not set — choose or create one below [not ok]",
                                      "In the project's .env — the system keyring is safer [ok]"}));

  // A folder with the name of a keystore is reported like a missing file.
  std::filesystem::create_directories(home / "folder.jks");
  config = resolve_upload_key_config(project.path(), "~/folder.jks", "");
  EXPECT_EQ(upload_key_status_rows(config)[0].detail,
            "File not found: " + (home / "folder.jks").string());
}

TEST_F(UploadKey, KeysFolderDefaultsToTheHomeFolder) {
  Settings settings;
  EXPECT_EQ(keys_folder(settings), home / "keys");
  // Blanks alone mean the default folder, not a folder with a blank name.
  settings.keys_dir = "  ";
  EXPECT_EQ(keys_folder(settings), home / "keys");
  settings.keys_dir = " ~/vault ";
  EXPECT_EQ(keys_folder(settings), home / "vault");
  settings.keys_dir = "/srv/keys";
  EXPECT_EQ(keys_folder(settings), "/srv/keys");
  // A bare ~ is the home folder itself, without keys added.
  settings.keys_dir = "~";
  EXPECT_EQ(keys_folder(settings), home.path());
}

TEST_F(UploadKey, PasswordComesFromTheCredentialStore) {
  // The test stores a real entry, and the keyring is reached over the session bus, so without that
  // bus it is skipped.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a keyring";
  auto keystore = home / "keys/upload.jks";
  write_file(keystore, "keystore");
  // The entry's name is made from the full path. The config below starts from ~ and finds it only
  // because the path is expanded before the name is made.
  ASSERT_TRUE(store_keystore_password(keystore_credential_user(keystore), "stored-pw"));
  auto config = resolve_upload_key_config(project.path(), "~/keys/upload.jks", "tovik");
  EXPECT_EQ(config.password_source, PasswordSource::CredentialStore);
  EXPECT_EQ(config.password, "stored-pw");
  EXPECT_EQ(details(upload_key_status_rows(config)),
            (std::vector<std::string>{keystore.string() + " [ok]", "In the system keyring [ok]"}));
  // The same file under another spelling is another entry.
  EXPECT_EQ(
      resolve_upload_key_config(project.path(), home.path().string() + "/keys//upload.jks", "tovik")
          .password_source,
      PasswordSource::None);
}

using CredentialRows = ProjectEnv;

TEST_F(CredentialRows, NothingSetGivesFourRowsThatAreNotOk) {
  auto status = credential_status_rows(project.path());
  EXPECT_EQ(
      details(status.apple),
      (std::vector<std::string>{"APP_STORE_CONNECT_API_KEY_KEY_ID is not set [not ok]",
                                "APP_STORE_CONNECT_API_KEY_ISSUER_ID is not set [not ok]",
                                "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH is not set [not ok]"}));
  EXPECT_EQ(details(status.google),
            (std::vector<std::string>{"GOOGLE_PLAY_JSON_KEY is not set [not ok]"}));
  // The labels are checked here because details leaves them out. The private key is the third
  // Apple row.
  EXPECT_EQ(status.apple[2].label, "Private key (.p8)");
  EXPECT_EQ(status.google[0].label, "Service-account JSON");
}

TEST_F(CredentialRows, ValuesAndFilesFromTheEnvFiles) {
  // An empty object is enough for an ok row: this status looks for the file and does not check
  // that it holds a key.
  write_file(home / "keys/play.json", "{}");
  std::filesystem::create_directories(home / "keys/folder");
  // The key path uses backslashes, so it is not expanded and the row repeats it as written.
  write_file(project / ".env",
             "APP_STORE_CONNECT_API_KEY_KEY_ID=ABC123\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=\n"
             "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=~\\keys\\AuthKey.p8\n");
  write_file(project / "fastlane/.env", "GOOGLE_PLAY_JSON_KEY=~/keys/play.json\n");
  ::setenv("APP_STORE_CONNECT_API_KEY_ISSUER_ID", "from-process", 1);

  auto status = credential_status_rows(project.path());
  // The row for the key ID says only that it is set and does not show the value. The empty issuer
  // ID hides the one in the process environment.
  EXPECT_EQ(details(status.apple),
            (std::vector<std::string>{"APP_STORE_CONNECT_API_KEY_KEY_ID is set [ok]",
                                      "APP_STORE_CONNECT_API_KEY_ISSUER_ID is not set [not ok]",
                                      "File not found: ~\\keys\\AuthKey.p8 [not ok]"}));
  // A file that is found is shown with its full path, unlike a missing one, which keeps the
  // spelling of the .env file.
  EXPECT_EQ(details(status.google),
            (std::vector<std::string>{(home / "keys/play.json").string() + " [ok]"}));

  // A folder where the key file should be is no key file.
  write_file(project / "fastlane/.env", "GOOGLE_PLAY_JSON_KEY=" + (home / "keys/folder").string());
  // The .env files are read anew on each call, so the rewritten line takes effect at once.
  auto folder_row = credential_status_rows(project.path()).google[0];
  EXPECT_FALSE(folder_row.ok);
  EXPECT_EQ(folder_row.detail, (home / "keys/folder").string() + ": is a folder");
  // Unlike in keys_folder, a bare ~ does not lead to the home folder here; it is reported as a
  // missing file.
  write_file(project / "fastlane/.env", "GOOGLE_PLAY_JSON_KEY=~");
  EXPECT_EQ(credential_status_rows(project.path()).google[0].detail, "File not found: ~");
}

}  // namespace
}  // namespace bq::accounts
