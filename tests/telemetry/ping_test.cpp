#include "telemetry/ping.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <map>

#include "core/base64.hpp"
#include "test_env.hpp"

namespace bq::telemetry {
namespace {

using testing::lift_file_size_limit;
using testing::limit_file_size;
using testing::LoopbackServer;
using testing::read_file;
using testing::TelemetryTest;
using testing::write_file;

const std::string install_id = "0123456789abcdef0123456789abcdef";

std::string architecture() {
  utsname name{};
  uname(&name);
  return name.machine;
}

TEST(FormatUtcTimestamp, GregorianUtc) {
  EXPECT_EQ(format_utc_timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(1798761599), "2026-12-31T23:59:59Z");
}

TEST(PingObject, KeysAreSortedAtEveryLevel) {
  Line started{"app_started", 7, "L", "0.1.25", json::Value::object()};
  Line offered{"update_offered", 8, "L", "0.1.25", json::Value::object()};
  offered.p["to"] = "0.2.0";
  offered.p["a"] = 1;
  Batch batch{{started, offered}, install_id};
  EXPECT_EQ(ping_object_text(batch, 0),
            R"({"app":"brightquay","arch":")" + architecture() +
                R"(","events":[{"av":"0.1.25","l":"L","n":"app_started","t":7},)"
                R"({"av":"0.1.25","l":"L","n":"update_offered","p":{"a":1,"to":"0.2.0"},"t":8}],)"
                R"("install_id":")" +
                install_id + R"(","os":"linux","sent_at":"1970-01-01T00:00:00Z","v":1})");
}

TEST(PingAddress, CarriesTheObjectAsUnpaddedBase64Url) {
  std::string object = R"({"a":"??>>"})";
  std::string address = ping_address("https://m.example/ping", object);
  ASSERT_TRUE(address.starts_with("https://m.example/ping?b="));
  std::string b = address.substr(address.find("b=") + 2);
  EXPECT_EQ(b.find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(*core::base64url_decode(b), object);
  EXPECT_TRUE(ping_address("https://m.example/ping?k=1", object)
                  .starts_with("https://m.example/ping?k=1&b="));
}

class SendCycleTest : public TelemetryTest {
 protected:
  void queue(int count) {
    State state;
    state.consent = true;
    state.install_id = install_id;
    ASSERT_TRUE(save_telemetry_state(dir, state));
    std::string text;
    for (int i = 0; i < count; ++i)
      text += R"({"n":"app_started","t":)" + std::to_string(core_now()) +
              R"(,"l":"x","av":"0.1.25"})"
              "\n";
    write_file(events(), text);
  }
  static std::uint64_t core_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }
  std::size_t queued() {
    if (!std::filesystem::exists(events())) return 0;
    auto text = read_file(events());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(SendCycleTest, SendsAtMostTenBatchesPerCycle) {
  queue(2500);
  std::vector<std::string> sent;
  send_cycle("https://m.example/ping", [&](const std::string& address) {
    sent.push_back(address);
    return true;
  });
  ASSERT_EQ(sent.size(), 10u);
  std::size_t per_batch = (2500 - queued()) / 10;
  EXPECT_GT(per_batch, 1u);
  EXPECT_EQ(queued(), 2500 - 10 * per_batch);
  // One cycle: the same sent_at in every ping.
  auto sent_at = [](const std::string& address) {
    auto object = *core::base64url_decode(address.substr(address.find("b=") + 2));
    return nlohmann::json::parse(object).at("sent_at").get<std::string>();
  };
  EXPECT_EQ(sent_at(sent.front()), sent_at(sent.back()));
}

TEST_F(SendCycleTest, FailedPingEndsTheCycleAndKeepsTheQueue) {
  queue(5);
  std::string before = read_file(events());
  int calls = 0;
  send_cycle("https://m.example/ping", [&](const std::string&) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(read_file(events()), before);
}

TEST_F(SendCycleTest, OptedOutOrTurnedOffSendsNothing) {
  queue(5);
  int calls = 0;
  auto count = [&](const std::string&) { return ++calls, true; };
  setenv("DO_NOT_TRACK", "1", 1);
  send_cycle("https://m.example/ping", count);
  unsetenv("DO_NOT_TRACK");
  EXPECT_EQ(queued(), 5u);
  set_telemetry_consent(false);
  send_cycle("https://m.example/ping", count);
  EXPECT_EQ(calls, 0);
}

// A full disk: the server took the batch but the queue could not be rewritten
// without it. The same events are not sent again while the removal keeps
// failing, and once there is room they are removed and the rest follows.
using TimesSent = std::map<std::string, int>;

TEST_F(SendCycleTest, SentEventsThatCannotBeRemovedAreNotSentAgain) {
  queue(0);
  // An expired event ahead of them, which the full disk keeps in the file too.
  std::string text = R"({"n":"app_started","t":1,"l":"expired","av":"0.1.25"})"
                     "\n";
  for (int i = 0; i < 100; ++i)
    text += R"({"n":"app_started","t":)" + std::to_string(core_now()) + R"(,"l":"e)" +
            std::to_string(i) + R"(","av":"0.1.25"})" + "\n";
  write_file(events(), text);
  EXPECT_EXIT(
      {
        TimesSent times_sent;
        auto count = [&](const std::string& address) {
          auto object = nlohmann::json::parse(
              *core::base64url_decode(address.substr(address.find("b=") + 2)));
          for (const auto& event : object["events"]) ++times_sent[event["l"]];
          return true;
        };
        limit_file_size(1000);  // far below the queue's size
        send_cycle("https://m.example/ping", count);
        send_cycle("https://m.example/ping", count);  // still full
        int failed = 0;
        if (times_sent.empty() || times_sent.size() >= 100) failed |= 1;  // one batch went out
        lift_file_size_limit();
        send_cycle("https://m.example/ping", count);
        if (times_sent.size() != 100 || times_sent.count("expired")) failed |= 2;
        for (const auto& entry : times_sent)
          if (entry.second != 1) failed |= 4;
        if (std::filesystem::exists(events())) failed |= 8;
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

// The queue that held them was deleted meanwhile ("Turn off") and a new one
// begun: its events are not taken for the ones still to be removed.
TEST_F(SendCycleTest, AQueueReplacedMeanwhileLosesNothing) {
  queue(100);
  EXPECT_EXIT(
      {
        int calls = 0;
        TimesSent times_sent;
        auto count = [&](const std::string& address) {
          ++calls;
          auto object = nlohmann::json::parse(
              *core::base64url_decode(address.substr(address.find("b=") + 2)));
          for (const auto& event : object["events"]) ++times_sent[event["l"]];
          return true;
        };
        limit_file_size(1000);
        send_cycle("https://m.example/ping", count);
        lift_file_size_limit();
        set_telemetry_consent(false);
        set_telemetry_consent(true);
        std::string text;
        for (int i = 0; i < 3; ++i)
          text += R"({"n":"app_started","t":)" + std::to_string(core_now()) + R"(,"l":"new)" +
                  std::to_string(i) + R"(","av":"0.1.25"})" + "\n";
        write_file(events(), text);
        send_cycle("https://m.example/ping", count);
        int failed = calls == 2 ? 0 : 1;
        for (const char* id : {"new0", "new1", "new2"})
          if (times_sent[id] != 1) failed |= 2;
        if (std::filesystem::exists(events())) failed |= 4;
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SendCycleTest, RealPingOverLoopback) {
  queue(3);
  LoopbackServer server;
  int status = 204;
  server.server.Get("/ping", [&](const httplib::Request&, httplib::Response& response) {
    response.status = status;
  });
  server.start();

  status = 500;
  send_cycle(server.url() + "/ping");
  EXPECT_EQ(queued(), 3u);
  status = 204;
  send_cycle(server.url() + "/ping");
  EXPECT_EQ(queued(), 0u);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].get_header_value("User-Agent"), "brightquay/0.1.25 (telemetry)");
  auto object = nlohmann::json::parse(*core::base64url_decode(requests[1].get_param_value("b")));
  EXPECT_EQ(object["events"].size(), 3u);
  EXPECT_EQ(object["install_id"], install_id);
  EXPECT_EQ(object["os"], "linux");
}

}  // namespace
}  // namespace bq::telemetry
