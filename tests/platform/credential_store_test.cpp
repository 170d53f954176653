#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bq::platform
