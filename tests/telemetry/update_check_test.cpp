/*
 * Follows an update offer from the version text and the manifest to the finished download address.
 * The first tests call the pure steps directly: parse a version, compare it with the running one,
 * pick an installer, read the manifest. The last ones run all steps together through
 * fetch_update_offer against a loopback server. These need the opt-out variable unset, as it is
 * looked at before the request.
 */
#include "telemetry/update_check.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace bq::telemetry {
namespace {

using testing::LoopbackServer;

const std::string apps = "https://maker.example/en/apps";

TEST(ParseVersion, Table) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> want;
  };
  // Leading lowercase v's are dropped and parts after the third ignored. A suffix is cut from the
  // third part at the first - or +, so "1.2.3-beta.1" gives 3 there, while "1.2.+3" leaves nothing
  // to read and fails. In the first two parts a plus sign is accepted. Each part must fit 32 bits:
  // 4294967295 passes, 4294967296 does not.
  const Case cases[] = {
      {"0.1.25", VersionTriple{0, 1, 25}},
      {"v1.2.3", VersionTriple{1, 2, 3}},
      {"vv1.2.3", VersionTriple{1, 2, 3}},
      {"1.2.3.4", VersionTriple{1, 2, 3}},
      {"1.2.3-beta.1", VersionTriple{1, 2, 3}},
      {"1.2.3+win64", VersionTriple{1, 2, 3}},
      {"+1.+2.3", VersionTriple{1, 2, 3}},
      {"4294967295.0.0", VersionTriple{4294967295u, 0, 0}},
      {"1.2", std::nullopt},
      {"5", std::nullopt},
      {"V1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"1.2.+3", std::nullopt},
      {"4294967296.0.0", std::nullopt},
      {"1..3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(Offer, OnlyNewerVersionsAreOffered) {
  struct Case {
    const char* version;
    bool offered;
  };
  const Case cases[] = {
      {"0.1.25", false},   {"0.1.24", false},  {"0.1.26", true},      {"0.2.0", true},
      {"1.0.0", true},     {"1.0", false},     {"2", false},          {"1.0.x", false},
      {"0.1.25.9", false}, {"0.1.26.0", true}, {"0.1.26-beta", true}, {"v0.1.26", true},
  };
  for (const auto& c : cases) {
    LatestJson manifest{c.version, "t", {}};
    auto offer = offer_from_manifest(manifest, "0.1.25", apps);
    EXPECT_EQ(offer.has_value(), c.offered) << c.version;
    if (offer) {
      EXPECT_EQ(offer->version, c.version);  // a leading v stays
    }
  }
}

TEST(DownloadUrl, ChoosesTheInstallerForThisSystem) {
  auto with = [](ArtifactMap linux) {
    Platforms platforms;
    platforms.linux = std::move(linux);
    // Present in all cases, so that a w.example address in a result would reveal that the wrong
    // system's list was read.
    platforms.windows = {{"exe", {"https://w.example/setup.exe"}}};
    return download_url_for_platform(platforms, apps);
  };
  // The kind decides, not the order of listing: exe goes before msi, and portable before zip
  // below.
  EXPECT_EQ(with({{"msi", {"https://d.example/a.msi"}}, {"exe", {"https://d.example/a.exe"}}}),
            "https://d.example/a.exe?src=updater");
  EXPECT_EQ(with({{"zip", {"https://d.example/a.zip"}}, {"portable", {"https://d.example/p"}}}),
            "https://d.example/p?src=updater");
  EXPECT_EQ(with({{"exe", {""}}, {"msi", {"https://d.example/a.msi"}}}), apps);
  EXPECT_EQ(with({}), apps);
  // An address that already has a query gets the marker with & instead of a second question mark.
  EXPECT_EQ(with({{"deb", {"https://d.example/a.deb?v=2"}}}),
            "https://d.example/a.deb?v=2&src=updater");
  // Only https (or http to this machine) counts as a link.
  EXPECT_EQ(with({{"deb", {"javascript:alert(1)"}}}), apps);
  EXPECT_EQ(with({{"deb", {"http://d.example/a.deb"}}}), apps);
  // The port and plain http are accepted here because the host is this machine.
  EXPECT_EQ(with({{"deb", {"http://127.0.0.1:9/a.deb"}}}), "http://127.0.0.1:9/a.deb?src=updater");
}

TEST(Manifest, ReadingRules) {
  // Unknown keys are skipped without a look at their type, so "bsd" may be a number. A repeated
  // kind such as "deb" is allowed, unlike a repeated version in the list below.
  auto ok = parse_latest_json(R"({"version":"1.0.0","tag":"v1","future":{"x":[null]},
      "platforms":{"linux":{"deb":{"url":"https://a"},"deb":{"url":"https://b"}},"bsd":1}} )");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->platforms.linux.at("deb").url, "https://b");  // the later entry wins
  EXPECT_TRUE(parse_latest_json(R"({"version":"1.0.0","tag":"v1"})"));

  // Platforms may be left out, as above, but not be null, and the same strictness holds further
  // down: an artifact needs a url that is a string.
  const char* bad[] = {
      R"({"version":"1.0.0"})",
      R"({"version":"1.0.0","tag":"v1","platforms":null})",
      R"({"version":"1.0.0","tag":"v1","platforms":{"linux":null}})",
      R"({"version":"1.0.0","tag":"v1","platforms":{"windows":{"exe":{"url":null}}}})",
      R"({"version":"1.0.0","tag":"v1","platforms":{"linux":{"deb":{}}}})",
      R"({"version":"1.0.0","version":"2.0.0","tag":"v1"})",
      R"({"version":1,"tag":"v1"})",
      R"({"version":"1.0.0","tag":"v1"} [])",
      "<html>Not found</html>",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_latest_json(text)) << text;
}

// The caller's own opt-out would answer every fetch before it is made.
class FetchUpdateOffer : public ::testing::Test {
 protected:
  bq::testing::ScopedEnv opt_out{"DISABLE_UPDATE_CHECK", std::nullopt};
};

TEST_F(FetchUpdateOffer, ReadsTheManifestWhateverTheStatus) {
  LoopbackServer server;
  std::string body;
  int status = 200;
  server.server.Get("/downloads/brightquay/latest/latest.json",
                    [&](const httplib::Request&, httplib::Response& response) {
                      response.status = status;
                      response.set_content(body, "application/json");
                    });
  server.start();

  body = R"({"version":"0.1.26","tag":"v0.1.26"})";
  // The body decides, not the status: a valid manifest sent with 404 still yields an offer.
  status = 404;
  auto offer = fetch_update_offer(server.url());
  ASSERT_TRUE(offer);
  // The manifest lists no platforms, so the link falls back to the apps page, built from the same
  // server address as the manifest's.
  EXPECT_EQ(*offer, (UpdateInfo{"0.1.26", "v0.1.26", server.url() + "/en/apps"}));
  EXPECT_EQ(server.requests().at(0).get_header_value("User-Agent"), "brightquay/0.1.25 (updater)");

  opt_out.set("0");
  EXPECT_FALSE(fetch_update_offer(server.url()));
  opt_out.set(std::nullopt);
  // Still the one request from before: the opt-out returned without asking the server.
  EXPECT_EQ(server.requests().size(), 1u);

  body = R"({"version":"0.1.25","tag":"v0.1.25"})";
  EXPECT_FALSE(fetch_update_offer(server.url()));
  EXPECT_FALSE(fetch_update_offer(""));
}

TEST_F(FetchUpdateOffer, SlowAnswerGivesNoOffer) {
  LoopbackServer server;
  server.server.Get("/downloads/brightquay/latest/latest.json",
                    [&](const httplib::Request&, httplib::Response& response) {
                      // Longer than the 5500 ms allowed below, so the test passes only if the
                      // fetch gives up by itself. The version is high enough that waiting for the
                      // answer would produce an offer.
                      std::this_thread::sleep_for(std::chrono::milliseconds(5600));
                      response.set_content(R"({"version":"9.0.0","tag":"v9"})", "application/json");
                    });
  server.start();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch_update_offer(server.url()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5500));
}

}  // namespace
}  // namespace bq::telemetry
