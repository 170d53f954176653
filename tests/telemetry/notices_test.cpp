/*
 * Exercises notices from the parsing of their JSON up to the call that decides what to show, and
 * the file that remembers dismissed ids. The fixture serves two addresses on a loopback server,
 * one for the product and one shared by the maker. Its handlers read the fixture's members when a
 * request comes in, so a test changes the answer by assigning to them, even between two calls. The
 * base fixture supplies the private data folder that dismissals are written to, so it has to be
 * set up before a notice is looked for.
 */
#include "telemetry/notices.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace bq::telemetry {
namespace {

using testing::LoopbackServer;
using testing::read_file;
using testing::TelemetryTest;
using testing::write_file;

TEST(NoticeReading, Rules) {
  auto full = parse_notice(
      R"({"id":"n1","text":"Hi","link_text":null,"url":"https://x","apps":null,"extra":{}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->url, "https://x");
  EXPECT_FALSE(full->link_text);
  EXPECT_FALSE(full->apps);

  // One broken rule per line: id and text are both required and must be strings, apps must be a
  // list of strings, a repeated key is refused, and nothing may follow the object.
  const char* bad[] = {
      R"({"id":"n1"})",
      R"({"text":"x"})",
      R"({"id":1,"text":"x"})",
      R"({"id":"n1","text":"x","apps":"brightquay"})",
      R"({"id":"n1","text":"x","apps":[1]})",
      R"({"id":"n1","text":"x","text":"y"})",
      R"({"id":"n1","text":"x"}{})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_notice(text)) << text;
}

TEST(FillAppName, ReplacesEveryMarkerOnce) {
  EXPECT_EQ(fill_app_name("{app} is new"), "Brightquay is new");
  EXPECT_EQ(fill_app_name("{app}{app}"), "BrightquayBrightquay");
  EXPECT_EQ(fill_app_name("{ app } {App}"), "{ app } {App}");
  // The inner marker alone is replaced, so one brace stays on either side.
  EXPECT_EQ(fill_app_name("{{app}}"), "{Brightquay}");
}

class NoticeTest : public TelemetryTest {
 protected:
  // The base comes first because it prepares the environment that the lookups read. The routes are
  // registered before start() so that the first request already finds them.
  void SetUp() override {
    TelemetryTest::SetUp();
    server.server.Get("/downloads/brightquay/notice.json",
                      [this](const httplib::Request&, httplib::Response& response) {
                        response.status = product_status;
                        response.set_content(product, "application/json");
                      });
    server.server.Get("/downloads/notice.json",
                      [this](const httplib::Request&, httplib::Response& response) {
                        response.set_content(maker_wide, "application/json");
                      });
    server.start();
  }

  LoopbackServer server;
  int product_status = 200;
  std::string product;
  std::string maker_wide = R"({"id":"all","text":"For all"})";
};

TEST_F(NoticeTest, ProductNoticeWithAppNameFilled) {
  product =
      R"({"id":"p1","text":"{app} 2 is out","url":"https://maker.example/n","apps":["other","brightquay"]})";
  auto notice = find_notice_to_show(server.url());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text, "Brightquay 2 is out");
  EXPECT_EQ(notice->url, "https://maker.example/n");
  // A single request: a usable product notice ends the search before the maker-wide address is
  // asked.
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/downloads/brightquay/notice.json"});
  EXPECT_EQ(server.requests()[0].get_header_value("User-Agent"), "brightquay/0.1.25 (notice)");
}

TEST_F(NoticeTest, FallsBackToTheMakerWideNoticeWhenTheProductsFails) {
  // The first pair fails by its status, the second answers 200 but lacks the required text. Both
  // must lead to the maker-wide notice.
  for (auto [status, body] :
       {std::pair{404, std::string("{}")}, std::pair{200, std::string(R"({"id":"p1"})")}}) {
    product_status = status;
    product = body;
    auto notice = find_notice_to_show(server.url());
    ASSERT_TRUE(notice) << status;
    EXPECT_EQ(notice->id, "all");
  }
}

TEST_F(NoticeTest, NoticesForOtherAppsAreNotShown) {
  // Names are compared with their letter case, so "Brightquay" does not match "brightquay". A
  // notice without apps, as in the dismissal test, is for everyone.
  for (const char* apps : {R"(["other"])", "[]", R"(["Brightquay"])"}) {
    product = std::string(R"({"id":"p1","text":"x","apps":)") + apps + "}";
    EXPECT_FALSE(find_notice_to_show(server.url())) << apps;
  }
  // The maker-wide notice is only tried when the product's failed.
  for (const auto& path : server.paths()) EXPECT_EQ(path, "/downloads/brightquay/notice.json");
}

TEST_F(NoticeTest, DismissedNoticesStayHidden) {
  product = R"({"id":"p1","text":"Same text"})";
  store_dismissed_notice("p1");
  EXPECT_FALSE(find_notice_to_show(server.url()));
  // Dismissal goes by id: the same text under a new id is shown again.
  product = R"({"id":"p2","text":"Same text"})";
  EXPECT_TRUE(find_notice_to_show(server.url()));
}

TEST_F(NoticeTest, LinksThatMayNotOpenAreDropped) {
  product = R"({"id":"p1","text":"x","link_text":"Go","url":"file:///etc/passwd"})";
  auto notice = find_notice_to_show(server.url());
  ASSERT_TRUE(notice);
  // A refused link costs the notice its url but not its text.
  EXPECT_FALSE(notice->url);
}

TEST_F(NoticeTest, DisableUpdateCheckSwitchesNoticesOff) {
  product = R"({"id":"p1","text":"x"})";
  for (const char* value : {"", "0"}) {
    setenv("DISABLE_UPDATE_CHECK", value, 1);
    EXPECT_FALSE(find_notice_to_show(server.url()));
  }
  // The opt-out is checked before the network, so not even a request is made.
  EXPECT_TRUE(server.requests().empty());
  unsetenv("DISABLE_UPDATE_CHECK");
  EXPECT_FALSE(find_notice_to_show(""));
}

TEST_F(TelemetryTest, DismissedListFile) {
  auto path = dismissed_notices_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, root / "veldtorn" / "dismissed-notices.json");
  EXPECT_TRUE(load_dismissed_notices().empty());

  store_dismissed_notice("a");
  EXPECT_EQ(read_file(*path), R"(["a"])");
  store_dismissed_notice("b\"c");
  EXPECT_EQ(read_file(*path), R"(["a","b\"c"])");

  write_file(*path, R"( [ "a" ] )");  // already stored: untouched
  store_dismissed_notice("a");
  EXPECT_EQ(read_file(*path), R"( [ "a" ] )");

  // One wrong entry voids the whole list: the valid "a" beside the number 1 is not kept.
  for (const char* invalid : {R"({"a":1})", R"(["a",1])", "nope"}) {
    write_file(*path, invalid);
    EXPECT_TRUE(load_dismissed_notices().empty()) << invalid;
  }
  // The file still holds "nope" here. Storing starts a new list over it instead of giving up.
  store_dismissed_notice("new");
  EXPECT_EQ(read_file(*path), R"(["new"])");
}

}  // namespace
}  // namespace bq::telemetry
