#include "stores/asc_connection_test.hpp"

#include <gtest/gtest.h>

#include "stores/asc_job_fixture.hpp"

namespace bq::stores {
namespace {

using bq::testing::AscJobFixture;
using jobs::MessageJobState;

TEST(AscConnectionTest, ReportsTheKeyAndTheAppInOneLine) {
  struct Case {
    std::string bundle_id;
    bool key_settings;
    MessageJobState status;
    std::size_t requests;
  };
  std::vector<Case> cases = {
      {"com.example.app", true,
       MessageJobState::done("Connected \u00b7 com.example.app found (app app-1)"), 1},
      {"", true, MessageJobState::done("Authenticated. Set the iOS bundle ID to check the app."),
       0},
      {"com.example.other", true,
       MessageJobState::failed(
           "App with bundle ID 'com.example.other' not found in App Store Connect"),
       1},
      {"com.example.app", false,
       MessageJobState::failed("Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle_id);
    AscJobFixture t;
    t.store.add_app("com.example.app", "app-1");
    if (!c.key_settings) t.key.write_env("");
    auto status = ui::create_signal(t.harness.scope(), MessageJobState::running("Connecting…"));
    ui::spawn(t.harness.scope(), test_asc_connection(t.key.dir(), c.bundle_id, status));
    t.harness.run_until_idle();
    EXPECT_EQ(status.peek(), c.status) << status.peek().text;
    EXPECT_EQ(t.store.requests().size(), c.requests);
    EXPECT_TRUE(t.store.violations().empty());
  }
}

}  // namespace
}  // namespace bq::stores
