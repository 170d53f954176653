#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process.hpp"

// Runs inside a D-Bus session with a private, unlocked keyring (scripts/with-keyring).
namespace bq::platform {
namespace {

constexpr const char* service = "Brightquay test";

TEST(CredentialStore, StoresReadsOverwritesAndDeletesEntries) {
  const std::string user = "android-keystore:/tmp/upload.jks";
  ASSERT_TRUE(credential_delete(service, user));
  struct Case {
    std::string secret;
  } cases[] = {{"first"}, {"p\xC3\xA4ss w=rd \"quoted\""}, {std::string("nul\0inside", 10)}, {""}};
  for (const auto& c : cases) {
    auto stored = credential_set(service, user, c.secret);
    ASSERT_TRUE(stored) << stored.error().message;
    auto read = credential_get(service, user);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->value_or("<missing>"), c.secret);
  }

  // Another user of the same service is a separate entry.
  ASSERT_TRUE(credential_set(service, "someone else", "other"));
  ASSERT_TRUE(credential_delete(service, user));
  auto gone = credential_get(service, user);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_EQ(credential_get(service, "someone else")->value_or(""), "other");
  EXPECT_TRUE(credential_delete(service, user)) << "deleting a missing entry succeeds";
  ASSERT_TRUE(credential_delete(service, "someone else"));
}

TEST(CredentialStore, EntriesAreVisibleToSecretTool) {
  ASSERT_TRUE(credential_set(service, "tool-user", "s3cret"));
  Command lookup;
  lookup.program = "secret-tool";
  lookup.args = {"lookup", "service", service, "user", "tool-user"};
  auto found = run_capture(lookup);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_TRUE(found->success()) << found->err;
  EXPECT_EQ(found->out, "s3cret");

  // And one that secret-tool stored is ours to read.
  Command store;
  store.program = "secret-tool";
  store.args = {"store", "--label=x", "service", service, "user", "stored-by-tool"};
  store.input = "from tool";
  ASSERT_TRUE(run_capture(store)->success());
  EXPECT_EQ(credential_get(service, "stored-by-tool")->value_or(""), "from tool");

  ASSERT_TRUE(credential_delete(service, "tool-user"));
  ASSERT_TRUE(credential_delete(service, "stored-by-tool"));
  EXPECT_FALSE(run_capture(lookup)->success());
}

TEST(CredentialStore, NamesThatAreNotUtf8AreRefused) {
  auto user = std::string("android-keystore:/keys/\xFF.jks");
  EXPECT_FALSE(credential_set(service, user, "x"));
  EXPECT_FALSE(credential_get(service, user));
  EXPECT_FALSE(credential_delete(service, user));
}

// Locks the login collection of the keyring this process talks to; unlocking
// it again would need a prompt, so only a private keyring may be locked.
void lock_login_collection() {
  Command lock;
  lock.program = "gdbus";
  lock.args = {"call",
               "--session",
               "--dest=org.freedesktop.secrets",
               "--object-path=/org/freedesktop/secrets",
               "--method=org.freedesktop.Secret.Service.Lock",
               "['/org/freedesktop/secrets/collection/login']"};
  auto locked = run_capture(lock);
  ASSERT_TRUE(locked) << locked.error().message;
  ASSERT_TRUE(locked->success()) << locked->err;
}

// Run by the test below in a D-Bus session and keyring of its own.
TEST(CredentialStoreLocked, EntriesOfALockedKeyringAreErrorsNotMissing) {
  if (std::getenv("BQ_PRIVATE_KEYRING_TO_LOCK") == nullptr)
    GTEST_SKIP() << "runs only inside its own keyring";
  ASSERT_TRUE(credential_set(service, "locked-user", "kept secret"));
  lock_login_collection();

  // No prompter can answer here, so the keyring stays locked: the entry exists
  // but cannot be read, which is no "no entry".
  auto read = credential_get(service, "locked-user");
  ASSERT_FALSE(read) << "a locked entry read as " << (*read ? "a secret" : "no entry");
  EXPECT_NE(read.error().message.find("locked"), std::string::npos) << read.error().message;

  // Nor is a delete that could not remove it a success.
  auto removed = credential_delete(service, "locked-user");
  ASSERT_FALSE(removed) << "the entry was left in the store";
  EXPECT_NE(removed.error().message.find("locked"), std::string::npos) << removed.error().message;

  // An entry that does not exist is still none, locked keyring or not.
  auto missing = credential_get(service, "nobody");
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(*missing, std::nullopt);
  EXPECT_TRUE(credential_delete(service, "nobody"));
}

TEST(CredentialStore, ALockedKeyringIsAnError) {
  Command inner;
  inner.program = "dbus-run-session";
  inner.args = {"--", "bash", std::string(BQ_SOURCE_DIR) + "/scripts/with-keyring",
                // This test program again.
                std::filesystem::read_symlink("/proc/self/exe").string(),
                "--gtest_filter=CredentialStoreLocked.*"};
  inner.env_set = {{"BQ_PRIVATE_KEYRING_TO_LOCK", "1"}};
  // No display either, so that no unlock prompt can come up and wait.
  inner.env_remove = {"BQ_KEYRING_HOME", "DISPLAY", "WAYLAND_DISPLAY"};
  inner.time_limit = std::chrono::seconds(60);
  auto ran = run_capture(inner);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(ran->success()) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
}

}  // namespace
}  // namespace bq::platform
