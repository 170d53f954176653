#include "stores/asc_api.hpp"

#include <gtest/gtest.h>

#include "stores/run_task.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"

namespace bq::stores {
namespace {

using bq::testing::LoopbackServer;
using bq::testing::run_task;
using bq::testing::ScopedEnv;
using ui::testing::Harness;

// A store whose version list and creation answers a test writes out.
struct ScriptedStore {
  std::string versions = R"({"data":[]})";
  int create_status = 201;
  std::string create_answer = R"({"data":{"type":"appStoreVersions","id":"ver-new"}})";
  std::string app_answer =
      R"({"data":[{"type":"apps","id":"app-1","attributes":{"bundleId":"com.acme.app"}}]})";
  int version_lists = 0;
  std::string created_body;
  LoopbackServer server;
  ScopedEnv base{"BRIGHTQUAY_ASC_URL", std::nullopt};

  ScriptedStore() {
    server.server.Get("/v1/apps", [this](const httplib::Request&, httplib::Response& response) {
      response.status = 200;
      response.set_content(app_answer, "application/json");
    });
    server.server.Get("/v1/apps/app-1/appStoreVersions",
                      [this](const httplib::Request&, httplib::Response& response) {
                        ++version_lists;
                        response.set_content(versions, "application/json");
                      });
    server.server.Post("/v1/appStoreVersions",
                       [this](const httplib::Request& request, httplib::Response& response) {
                         created_body = request.body;
                         response.status = create_status;
                         response.set_content(create_answer, "application/json");
                       });
    server.start();
    base.set(server.url());
  }
};

std::string version(const char* id, const char* string, const char* state, int day) {
  return fmt::format(
      R"({{"type":"appStoreVersions","id":"{}","attributes":{{"versionString":"{}","appStoreState":"{}","createdDate":"2026-02-{:02}T08:00:00.000+00:00"}}}})",
      id, string, state, day);
}

TEST(AscApi, AppLookupReadsErrorDocumentsAndEmptyLists) {
  ScriptedStore store;
  Harness harness;
  auto lookup = [&] {
    auto found = run_task(harness, find_app_by_bundle_id("tok", "com.acme.app"));
    return found ? *found : "error: " + found.error().message;
  };
  EXPECT_EQ(lookup(), "app-1");
  store.app_answer = R"({"errors":[{"status":"401","detail":"Bad token"}]})";
  EXPECT_EQ(lookup(), "error: App Store Connect error: Bad token");
  store.app_answer = R"({"data":[]})";
  EXPECT_EQ(lookup(), "error: App with bundle ID 'com.acme.app' not found in App Store Connect");
}

// The store's bundle id filter also matches ids that only contain the one
// asked for: those belong to other apps, whose listings must stay untouched.
TEST(AscApi, AppLookupTakesOnlyTheAppWithThatBundleId) {
  ScriptedStore store;
  Harness harness;
  auto app = [](const char* id, const char* bundle_id) {
    return fmt::format(R"({{"type":"apps","id":"{}","attributes":{{"bundleId":"{}"}}}})", id,
                       bundle_id);
  };
  const std::string not_found =
      "error: App with bundle ID 'com.acme.app' not found in App Store Connect";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {app("app-9", "com.acme.app.widget") + "," + app("app-1", "com.acme.app"), "app-1"},
      {app("app-8", "com.acme.apps") + "," + app("app-9", "com.acme.app-staging"), not_found},
      {app("app-9", "com.acme.app.widget"), not_found},
      {app("app-2", "com.ACME.app"), "app-2"},
      {app("app-2", "com.ACME.app") + "," + app("app-1", "com.acme.app"), "app-1"},
      {R"({"type":"apps","id":"app-7"})", not_found},
  };
  for (const auto& [data, expected] : cases) {
    store.app_answer = "{\"data\":[" + data + "]}";
    auto found = run_task(harness, find_app_by_bundle_id("tok", "com.acme.app"));
    EXPECT_EQ(found ? *found : "error: " + found.error().message, expected) << data;
  }
}

TEST(AscApi, TheNewestOpenVersionWinsWhateverOrderTheStoreAnswersIn) {
  ScriptedStore store;
  Harness harness;
  store.versions = "{\"data\":[" + version("old-open", "0.9", "WAITING_FOR_REVIEW", 1) + "," +
                   version("live", "1.1", "READY_FOR_SALE", 9) + "," +
                   version("open", "1.2", "REJECTED", 5) + "]}";
  auto found = run_task(harness, find_or_create_app_store_version("tok", "app-1", "2.0"));
  EXPECT_EQ(found.value(), "open");
  EXPECT_TRUE(store.created_body.empty());
}

TEST(AscApi, CreationRetriesOnceOnDuplicateOrInvalidCodesOnly) {
  struct Case {
    std::string version_text;
    int status;
    std::string answer;
    std::string result;
    int lists;
  };
  std::string invalid =
      R"({"errors":[{"code":"ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE"},{"title":"no code"}]})";
  std::string forbidden = R"({"errors":[{"code":"FORBIDDEN_ERROR"}]})";
  std::vector<Case> cases = {
      {"", 201, R"({"data":{"type":"appStoreVersions","id":"ver-new"}})", "ver-new", 1},
      {"1.3", 409, R"({"errors":[{"code":"ENTITY_ERROR.ATTRIBUTE.INVALID"}]})",
       "Failed to find or create version: "
       "{\"errors\":[{\"code\":\"ENTITY_ERROR.ATTRIBUTE.INVALID\"}]}",
       2},
      {"1.3", 409, invalid, version_exists_text("1.3"), 2},
      {"1.3", 403, forbidden, "Failed to find or create version: " + forbidden, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedStore store;
    Harness harness;
    store.create_status = c.status;
    store.create_answer = c.answer;
    auto result =
        run_task(harness, find_or_create_app_store_version("tok", "app-1", c.version_text));
    EXPECT_EQ(result ? *result : result.error().message, c.result);
    EXPECT_EQ(store.version_lists, c.lists);
    auto body = nlohmann::json::parse(store.created_body);
    EXPECT_EQ(body["data"]["attributes"]["versionString"],
              c.version_text.empty() ? "1.0" : c.version_text);
    EXPECT_EQ(body["data"]["relationships"]["app"]["data"]["id"], "app-1");
  }
}

TEST(AscApi, LocalizationAttributesAreTrimmedAndBlankOnesLeftOut) {
  StoreText blank{" ", "", "\t", " \n", "short"};
  EXPECT_EQ(version_localization_attributes(blank, " ", true), json::Value::object());
  StoreText text{"  Hello  ", "a,b", "Promo", " New ", ""};
  EXPECT_EQ(version_localization_attributes(text, "https://x.example", true),
            (json::Value{{"description", "Hello"},
                         {"keywords", "a,b"},
                         {"promotionalText", "Promo"},
                         {"supportUrl", "https://x.example"},
                         {"whatsNew", "New"}}));
  EXPECT_FALSE(version_localization_attributes(text, "", false).contains("whatsNew"));
}

}  // namespace
}  // namespace bq::stores
