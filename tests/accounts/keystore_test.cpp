#include "accounts/keystore.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "support/temp_folder.hpp"

namespace bq::accounts {
namespace {

using bq::testing::sh;
using bq::testing::shell_quoted;
using bq::testing::TempFolder;

bool have_keyring() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

// A key made with keytool directly, as another tool would have made it.
void make_key(const std::filesystem::path& keystore, const std::string& alias,
              const std::string& password) {
  sh("BRIGHTQUAY_KSP=" + shell_quoted(password) + " keytool -genkeypair -noprompt -keystore " +
     shell_quoted(keystore.string()) + " -alias " + shell_quoted(alias) +
     " -keyalg RSA -keysize 2048 -validity 100 -dname CN=Other -storepass:env BRIGHTQUAY_KSP "
     "-keypass:env BRIGHTQUAY_KSP");
}

TEST(RunKeytool, TurnsFailuresIntoOneLine) {
  auto run = [](const std::string& script) {
    platform::Command command;
    command.program = "sh";
    command.args = {"-c", script};
    return run_keytool(command);
  };
  EXPECT_EQ(run("echo hello").value(), "hello\n");
  EXPECT_EQ(run("exit 3").error().message, "failed");
  EXPECT_EQ(run("echo '  ' >&2; echo 'keytool error: keytool error: bad thing' >&2; exit 1")
                .error()
                .message,
            "bad thing");
  EXPECT_EQ(run("echo 'from stdout'; exit 1").error().message, "from stdout");
  // keytool's progress goes to standard error, its reason to standard output.
  EXPECT_EQ(run("echo 'Generating 2,048 bit RSA key pair and self-signed certificate' >&2; "
                "echo 'keytool error: java.io.IOException: Invalid keystore format'; exit 1")
                .error()
                .message,
            "java.io.IOException: Invalid keystore format");

  platform::Command missing;
  missing.program = "/nonexistent/keytool";
  auto result = run_keytool(missing);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message.empty());
}

TEST(UploadKeyDname, DropsCommasAndBlankParts) {
  EXPECT_EQ(upload_key_dname("Ann Lee", "Acme, Inc.", "NL"), "CN=Ann Lee, O=Acme  Inc., C=NL");
  EXPECT_EQ(upload_key_dname("Ann", "  ", ""), "CN=Ann");
  EXPECT_EQ(upload_key_dname("  ", "", ""), "CN=");
  EXPECT_EQ(strip_dn_commas(" a,b, "), "a b");
}

TEST(Keystore, CreatedKeyHasTheCertificatesFingerprint) {
  TempFolder folder;
  auto keystore = folder / "nested/keys/upload.jks";
  auto certificate = create_upload_key(keystore, "tovik", "secret123", "CN=Tovik");
  ASSERT_TRUE(certificate) << certificate.error().message;
  EXPECT_EQ(*certificate, folder / "nested/keys/tovik_upload_certificate.pem");
  auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  };
  EXPECT_EQ(mode(folder / "nested"), 0700u);
  EXPECT_EQ(mode(folder / "nested/keys"), 0700u);
  EXPECT_EQ(mode(keystore), 0600u);

  auto fingerprint = key_sha256_fingerprint(keystore, "tovik", "secret123");
  ASSERT_TRUE(fingerprint) << fingerprint.error().message;
  auto from_openssl =
      sh("openssl x509 -noout -fingerprint -sha256 -in " + shell_quoted(certificate->string()));
  // "sha256 Fingerprint=AB:CD:..."
  auto expected = from_openssl.substr(from_openssl.find('=') + 1);
  expected.erase(expected.find_last_not_of("\r\n") + 1);
  EXPECT_EQ(*fingerprint, expected);
  EXPECT_EQ(fingerprint->size(), 95u);

  auto wrong = key_sha256_fingerprint(keystore, "tovik", "wrongpass");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("password was incorrect"), std::string::npos);
}

TEST(Keystore, ListsOnlyKeyEntriesInKeytoolsOrder) {
  TempFolder folder;
  auto keystore = folder / "upload.jks";
  make_key(keystore, "first", "secret123");
  make_key(keystore, "second", "secret123");
  sh("BRIGHTQUAY_KSP=secret123 keytool -exportcert -rfc -keystore " +
     shell_quoted(keystore.string()) + " -alias first -file " +
     shell_quoted((folder / "first.pem").string()) +
     " -storepass:env BRIGHTQUAY_KSP && BRIGHTQUAY_KSP=secret123 keytool -importcert -noprompt "
     "-keystore " +
     shell_quoted(keystore.string()) + " -alias trusted -file " +
     shell_quoted((folder / "first.pem").string()) + " -storepass:env BRIGHTQUAY_KSP");

  auto aliases = list_key_aliases(keystore, "secret123");
  ASSERT_TRUE(aliases) << aliases.error().message;
  EXPECT_EQ(*aliases, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(list_key_aliases(keystore, "not-it-at-all").error().message, "Wrong keystore password");
}

TEST(Keystore, RefusesShortPasswordsAndTakenAliasesBeforeTouchingAnything) {
  TempFolder folder;
  auto keystore = folder / "missing/upload.jks";
  EXPECT_EQ(create_upload_key(keystore, "app", "12345", "CN=x").error().message,
            "The password must be at least 6 characters (keytool's minimum).");
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
  // Six characters, counted as characters: "ééé" is 6 bytes but only 3 characters.
  EXPECT_EQ(create_upload_key(keystore, "app", "ééé", "CN=x").error().message,
            "The password must be at least 6 characters (keytool's minimum).");
  // Outside ASCII: said before keytool runs, nothing made.
  EXPECT_EQ(create_upload_key(keystore, "app", "pässwörd", "CN=x").error().message,
            "The password must use ASCII characters only (keytool cannot take others).");
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));

  auto existing = folder / "upload.jks";
  make_key(existing, "app", "secret123");
  auto before = bq::testing::read_file(existing);
  EXPECT_EQ(create_upload_key(existing, "app", "secret123", "CN=x").error().message,
            "The keystore already has a key named \"app\".");
  EXPECT_EQ(create_upload_key(existing, "other", "wrong-password", "CN=x").error().message,
            "Wrong keystore password");
  EXPECT_EQ(bq::testing::read_file(existing), before);

  // A second key goes into the same keystore.
  ASSERT_TRUE(create_upload_key(existing, "other", "secret123", "CN=x"));
  EXPECT_EQ(list_key_aliases(existing, "secret123").value(),
            (std::vector<std::string>{"app", "other"}));
}

// Files may grow to `bytes` while it lives, as on a nearly full disk: writes
// beyond it fail (EFBIG) instead of raising the signal.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*previous_)(int) = SIG_DFL;
};

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// keytool rewrites a keystore in place: a disk that fills while it adds a key
// must not cost the keys already in it, nor leave half a keystore behind.
TEST(Keystore, AKeyThatCannotBeWrittenLeavesTheKeystoreAsItWas) {
  TempFolder folder;
  auto keystore = folder / "upload.jks";
  make_key(keystore, "app", "secret123");
  ::chmod(keystore.c_str(), 0640);
  const auto before = bq::testing::read_file(keystore);
  {
    FileSizeLimit full_disk(before.size() + 256);
    auto added = create_upload_key(keystore, "second", "secret123", "CN=x");
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message.find("File too large"), std::string::npos)
        << added.error().message;
  }
  // Compared whole, not printed: the bytes are a keystore.
  EXPECT_TRUE(bq::testing::read_file(keystore) == before) << "the keystore was changed";
  EXPECT_EQ(list_key_aliases(keystore, "secret123").value_or(std::vector<std::string>{}),
            std::vector<std::string>{"app"});
  EXPECT_EQ(entry_names(folder.path()), std::vector<std::string>{"upload.jks"});

  // A new keystore that cannot be written whole does not appear at all, so the
  // next attempt is not refused as a broken keystore.
  auto fresh = folder / "keys/new.jks";
  {
    FileSizeLimit full_disk(1024);
    ASSERT_FALSE(create_upload_key(fresh, "app", "secret123", "CN=x"));
  }
  EXPECT_EQ(entry_names(folder / "keys"), std::vector<std::string>{});
  ASSERT_TRUE(create_upload_key(fresh, "app", "secret123", "CN=x"));
  EXPECT_EQ(list_key_aliases(fresh, "secret123").value(), std::vector<std::string>{"app"});

  // Added when the disk has room: the keystore keeps its mode.
  ASSERT_TRUE(create_upload_key(keystore, "second", "secret123", "CN=x"));
  EXPECT_EQ(list_key_aliases(keystore, "secret123").value(),
            (std::vector<std::string>{"app", "second"}));
  struct stat info {};
  ::stat(keystore.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A run killed while the keystore is being copied for keytool (here by the
// file-size limit's signal) leaves the keystore whole; the next key creation
// clears the copy that run left behind.
TEST(Keystore, AKilledKeyCreationLeavesTheKeystoreWholeAndItsCopyIsCleared) {
  TempFolder folder;
  auto keystore = folder / "upload.jks";
  make_key(keystore, "app", "secret123");
  const auto before = bq::testing::read_file(keystore);
  EXPECT_EXIT(
      {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)create_upload_key(keystore, "second", "secret123", "CN=x");
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_TRUE(bq::testing::read_file(keystore) == before) << "the keystore was changed";
  auto names = entry_names(folder.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with(".upload.jks.") && names[0].ends_with(".tmp")) << names[0];

  // A work folder of a process that still runs is not touched.
  std::filesystem::create_directory(folder / ".upload.jks.1.tmp");
  ASSERT_TRUE(create_upload_key(keystore, "second", "secret123", "CN=x"));
  EXPECT_EQ(entry_names(folder.path()),
            (std::vector<std::string>{".upload.jks.1.tmp", "second_upload_certificate.pem",
                                      "upload.jks"}));
}

// A keystore reached through a symbolic link gets the key where the link points,
// and the link stays a link.
TEST(Keystore, AKeyAddedThroughALinkGoesIntoTheLinkedKeystore) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "signing");
  std::filesystem::create_directories(folder / "keys");
  auto real = folder / "signing/release.jks";
  make_key(real, "app", "secret123");
  auto link = folder / "keys/upload.jks";
  std::filesystem::create_symlink("../signing/release.jks", link);
  ASSERT_TRUE(create_upload_key(link, "second", "secret123", "CN=x"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(list_key_aliases(real, "secret123").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"app", "second"}));
  EXPECT_EQ(entry_names(folder / "signing"), std::vector<std::string>{"release.jks"});
}

TEST(Keystore, FindsCandidatesButNotTheDebugKeystore) {
  TempFolder folder;
  for (auto name :
       {"upload.jks", "release.keystore", "debug.keystore", "UPLOAD.JKS", "notes.txt", ".jks"})
    bq::testing::write_file(folder / name, "x");
  std::filesystem::create_directories(folder / "folder.jks");
  auto found = find_keystore_candidates({folder / "absent", folder.path()});
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::filesystem::path>{folder / "release.keystore",
                                                       folder / "upload.jks"}));
}

class PasswordStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_keyring()) GTEST_SKIP() << "needs a D-Bus session with a keyring";
  }
};

TEST_F(PasswordStore, SavesOnlyAPasswordThatOpensTheKeystore) {
  TempFolder folder;
  auto keystore = folder / "upload.jks";
  make_key(keystore, "first", "secret123");
  auto user = keystore_credential_user(keystore);
  EXPECT_EQ(user, "android-keystore:" + keystore.string());

  EXPECT_EQ(save_keystore_password_task(keystore, "wrong-one", "first").error().message,
            "Wrong keystore password");
  EXPECT_EQ(read_keystore_password(user), std::nullopt);

  EXPECT_EQ(save_keystore_password_task(keystore, "secret123", "tovik").value(),
            "Saved, but the keystore has no \"tovik\" key (first). Create one below or change "
            "the alias.");
  EXPECT_EQ(read_keystore_password(user), "secret123");
  EXPECT_EQ(save_keystore_password_task(keystore, "secret123", "first").value(),
            "Saved — the keystore has \"first\"");

  // Another program sees the same entry in the Secret Service.
  auto looked_up = sh("secret-tool lookup service Brightquay user " + shell_quoted(user));
  EXPECT_EQ(looked_up, "secret123");
}

TEST_F(PasswordStore, CreatingAKeyStoresItsPassword) {
  TempFolder folder;
  auto keystore = folder / "keys/upload.jks";
  auto message = create_upload_key_task(keystore, "tovik", "secret123", "CN=Tovik");
  ASSERT_TRUE(message) << message.error().message;
  auto fingerprint = key_sha256_fingerprint(keystore, "tovik", "secret123").value();
  EXPECT_EQ(*message, "Created \"tovik\" · SHA-256 " + fingerprint + " · certificate: " +
                          (folder / "keys/tovik_upload_certificate.pem").string() +
                          " — for an app already on Play, upload it under App integrity → "
                          "Request upload key reset; for a new app, the first upload registers "
                          "it.");
  EXPECT_EQ(read_keystore_password(keystore_credential_user(keystore)), "secret123");
}

}  // namespace
}  // namespace bq::accounts
