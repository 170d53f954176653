/*
 * Checks the HTTP layer beneath the store clients: how a request is put together and how its
 * answer becomes a JSON value or one line of error text. Requests go to real servers on this
 * machine, and run_task drives each one to its end and hands back the result. The remaining tests
 * call plain functions that encode path segments and read the service address and the wait scale
 * from environment variables.
 */
#include "stores/store_request.hpp"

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

struct Canned {
  int status;
  std::string body;
  std::string content_type;
};

// One server that answers /canned/{n} with the n-th canned answer.
class CannedServer {
 public:
  // The handler looks answers up through this object, so the object has to stay where it is.
  // answers_ is declared before server_ and is therefore destroyed after it. The route is added
  // before the server starts.
  explicit CannedServer(std::vector<Canned> answers) : answers_(std::move(answers)) {
    server_.server.Get(R"(/canned/(\d+))",
                       [this](const httplib::Request& request, httplib::Response& response) {
                         const auto& canned = answers_.at(std::stoul(request.matches[1]));
                         response.status = canned.status;
                         response.set_content(canned.body, canned.content_type);
                       });
    server_.start();
  }
  std::string url(std::size_t n) const { return server_.url() + "/canned/" + std::to_string(n); }

 private:
  std::vector<Canned> answers_;
  LoopbackServer server_;
};

TEST(StoreRequest, JudgesAnswersByStatusAndShowsRefusalsOnOneLine) {
  struct Case {
    Canned answer;
    // An optional that holds JSON null still counts as set, so an answer without a body is a
    // success and not a failure.
    std::optional<json::Value> success;  // else the failure text
    std::string failure;
  };
  // A success with a blank body gives null, and one that is not JSON gives its text as a string. A
  // failure shows the first entry of errors as title and detail: a missing title becomes "Error",
  // a missing detail leaves nothing after the colon. Otherwise error.message is used, and failing
  // that the whole body as JSON, which is why the HTML page appears in quotes and an empty body as
  // null.
  std::vector<Case> cases = {
      {{204, "", "application/json"}, json::Value(nullptr), ""},
      {{200, "  \n", "text/plain"}, json::Value(nullptr), ""},
      {{200, "plain words", "text/plain"}, json::Value("plain words"), ""},
      {{201, R"({"data":{"id":"7"}})", "application/json"},
       json::Value::parse(R"({"data":{"id":"7"}})"),
       ""},
      {{409, R"({"errors":[{"title":"T","detail":"D"},{"title":"second"}]})", "application/json"},
       std::nullopt,
       "HTTP 409 Conflict \u00b7 T: D"},
      {{400, R"({"errors":[{"detail":"no title"}]})", "application/json"},
       std::nullopt,
       "HTTP 400 Bad Request \u00b7 Error: no title"},
      {{422, R"({"errors":[{"title":"Only title"}]})", "application/json"},
       std::nullopt,
       "HTTP 422 Unprocessable Entity \u00b7 Only title: "},
      {{404, R"({"errors":[]})", "application/json"},
       std::nullopt,
       R"(HTTP 404 Not Found · {"errors":[]})"},
      {{403, R"({"error":{"code":403,"message":"M"}})", "application/json"},
       std::nullopt,
       "HTTP 403 Forbidden \u00b7 M"},
      {{403, R"({"error":"flat"})", "application/json"},
       std::nullopt,
       R"(HTTP 403 Forbidden · {"error":"flat"})"},
      {{502, "<html>bad \"gw\"</html>", "text/html"},
       std::nullopt,
       R"(HTTP 502 Bad Gateway · "<html>bad \"gw\"</html>")"},
      {{500, "", "text/plain"}, std::nullopt, "HTTP 500 Internal Server Error \u00b7 null"},
      {{599, "", "text/plain"}, std::nullopt, "HTTP 599 <unknown status code> \u00b7 null"},
  };
  // Keeps the order of the cases, so that url(i) leads to the answer of case i.
  std::vector<Canned> answers;
  for (const auto& c : cases) answers.push_back(c.answer);
  CannedServer server(answers);
  Harness harness;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].answer.body);
    auto result = run_task(harness, send_store_request({.url = server.url(i)}));
    if (cases[i].success) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, *cases[i].success);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, cases[i].failure);
    }
  }
}

TEST(StoreRequest, SendsBearerJsonBodyQueryAndRawUploads) {
  LoopbackServer server;
  // The recorder runs before bodies are read: keep them from the handlers.
  std::vector<std::string> bodies;
  // The route is written with a plain space because the server matches the decoded path. The
  // encoded form is checked further down on the raw target.
  server.server.Patch("/v1/things/a b",
                      [&](const httplib::Request& request, httplib::Response& response) {
                        bodies.push_back(request.body);
                        response.set_content("{}", "application/json");
                      });
  server.server.Put("/upload", [&](const httplib::Request& request, httplib::Response& response) {
    bodies.push_back(request.body);
    // No body is set, which the client takes as a success.
    response.status = 200;
  });
  server.start();
  Harness harness;

  json::Value body = {{"data", {{"type", "things"}, {"id", "a b"}}}};
  auto patched = run_task(
      harness, send_store_request({.method = "PATCH",
                                   .url = server.url() + "/v1/things/" + url_segment("a b"),
                                   .query = {{"fields[things]", "x,y"}},
                                   .bearer = "tok",
                                   .json = body}));
  ASSERT_TRUE(patched) << patched.error().message;
  // The length is given because the bytes contain a NUL: without it the string would end after
  // four bytes instead of six.
  auto uploaded =
      run_task(harness, send_store_request({.method = "PUT",
                                            .url = server.url() + "/upload",
                                            .raw_body = std::string("\x89PNG\0x", 6),
                                            .headers = {{"Content-Type", "image/png"}}}));
  ASSERT_TRUE(uploaded) << uploaded.error().message;

  auto requests = server.requests();
  // Both requests must have been recorded before they are taken by index.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].get_header_value("Authorization"), "Bearer tok");
  // The request set no content type itself; it comes from having a JSON body.
  EXPECT_EQ(requests[0].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(json::Value::parse(bodies.at(0)), body);
  EXPECT_EQ(requests[0].get_param_value("fields[things]"), "x,y");
  EXPECT_TRUE(requests[0].target.starts_with("/v1/things/a%20b?")) << requests[0].target;
  // Without a bearer token the header is left out altogether, not sent empty.
  EXPECT_FALSE(requests[1].has_header("Authorization"));
  EXPECT_EQ(requests[1].get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(bodies.at(1), std::string("\x89PNG\0x", 6));
}

// fetch_json judges an answer by its body alone. Text that is not JSON fails even with status 200,
// where send_store_request would return it as a string, and a JSON body is handed back even with
// status 404.
TEST(StoreRequest, TransportAndUndecodableBodiesFailWithTheClientsText) {
  CannedServer server(
      {{200, "not json", "text/plain"}, {404, R"({"data":[]})", "application/json"}});
  Harness harness;
  auto not_json = run_task(harness, fetch_json({.url = server.url(0)}));
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().message.starts_with("error decoding response body: "));
  // The lookups read error documents by their content.
  auto refused = run_task(harness, fetch_json({.url = server.url(1)}));
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["data"], json::Value::array());

  // Nothing is expected to listen on port 1, so the connection itself fails. With no answer there
  // is no status, and the text must not look like an HTTP refusal.
  auto unreachable = run_task(harness, send_store_request({.url = "http://127.0.0.1:1/v1/apps"}));
  ASSERT_FALSE(unreachable);
  EXPECT_FALSE(unreachable.error().message.empty());
  EXPECT_EQ(unreachable.error().message.find("HTTP "), std::string::npos);
}

// Letters, digits and - . _ ~ stay as they are. A slash becomes %2F, so "../apps" remains a single
// segment and cannot move to another path.
TEST(StoreRequest, UrlSegmentsKeepOrdinaryValuesAndEncodeTheRest) {
  EXPECT_EQ(url_segment("com.example.app-1_x~"), "com.example.app-1_x~");
  EXPECT_EQ(url_segment("6449c1e2-7a4f"), "6449c1e2-7a4f");
  EXPECT_EQ(url_segment("../apps?x=1&y#z"), "..%2Fapps%3Fx%3D1%26y%23z");
}

TEST(StoreRequest, ServiceBasesAcceptHttpsAndLoopbackHttpOnly) {
  {
    // The block ends this override before the next one of the same variable begins.
    ScopedEnv unset("BRIGHTQUAY_ASC_URL", std::nullopt);
    EXPECT_EQ(asc_api_base().value(), "https://api.appstoreconnect.apple.com/v1");
  }
  // The slash at the end is dropped before /v1 is added, so the address has no double slash.
  ScopedEnv env("BRIGHTQUAY_ASC_URL", "http://127.0.0.1:8080/");
  EXPECT_EQ(asc_api_base().value(), "http://127.0.0.1:8080/v1");
  // Plain http is accepted for the loopback address above but not for another host, and the error
  // repeats the rejected value.
  env.set("http://store.example.com");
  auto refused = asc_api_base();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "BRIGHTQUAY_ASC_URL must be an https address (plain http only to this machine): "
            "http://store.example.com");
  env.set("https://asc.example.com");
  EXPECT_EQ(asc_api_base().value(), "https://asc.example.com/v1");
}

// Zero, negative numbers, words and values too large for a double, such as 1e400, all fall back to
// 1, which leaves waits at their full length.
TEST(StoreRequest, WaitScaleIsAPositiveDecimalElseOne) {
  ScopedEnv env("BRIGHTQUAY_WAIT_SCALE", std::nullopt);
  EXPECT_EQ(wait_scale(), 1.0);
  for (auto [text, scale] : std::vector<std::pair<std::string, double>>{
           {"0.001", 0.001}, {"2", 2.0}, {"0", 1.0}, {"-1", 1.0}, {"fast", 1.0}, {"1e400", 1.0}}) {
    env.set(text);
    EXPECT_EQ(wait_scale(), scale) << text;
  }
  // The loop ends on 1e400, which counts as 1, so a scale has to be set again. 30 seconds times
  // 0.01 gives 300 milliseconds.
  env.set("0.01");
  EXPECT_EQ(scaled_wait(std::chrono::seconds(30)), std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace bq::stores
