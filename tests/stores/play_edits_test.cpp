/*
 * Checks how a Play edit is opened, committed and deleted, and how the addresses for those
 * requests are built. Some tests call a function directly with a status and body, or with address
 * parts. The others start a PlayMock, get a token through authenticate_play, hand it to the edit
 * calls and then read the recorded requests back from the mock. The mock has to exist before
 * authenticate_play runs, because its constructor points the Play and token addresses at the
 * loopback server.
 */
#include "stores/play_edits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stores/play_mock.hpp"
#include "stores/play_test_support.hpp"
#include "stores/play_urls.hpp"

namespace bq::stores {
namespace {

using bq::testing::MockAnswer;
using bq::testing::PlayCall;
using bq::testing::PlayMock;
using bq::testing::PlayProject;
using bq::testing::run_task;

TEST(PlayEdits, InsertAnswersBecomeAnEditIdOrAMessageThatSaysWhatToDo) {
  struct Case {
    long status;
    const char* answer;
    std::string expected;  // "=" prefix: the edit id
  };
  // The 403 carries its activation link in the second entry of details, so the search must get
  // past an entry without metadata. Of the two 404s, only the one whose message says the package
  // was not found gets the advice about creating the app; the other takes the general "HTTP 404
  // Not Found: …" form. An error object without a message ends in "unknown error".
  const std::vector<Case> cases = {
      {200, R"({"id":"0123abc","expiryTimeSeconds":"1700000000"})", "=0123abc"},
      {200, R"({"id":42})", R"(No edit id in response: {"id":42})"},
      {403,
       R"({"error":{"code":403,"message":"API not used","details":[{"@type":"x"},)"
       R"({"metadata":{"activationUrl":"https://console.developers.google.com/apis/api/androidpublisher.googleapis.com/overview?project=1"}}]}})",
       "Google Play Android Developer API is disabled.\nEnable it here, wait ~1 min, then retry:\n"
       "https://console.developers.google.com/apis/api/androidpublisher.googleapis.com/"
       "overview?project=1"},
      {404, R"({"error":{"message":"Package not found: com.example.app."}})",
       "Package not found: com.example.app.\n\nThe app must exist in Google Play Console before "
       "the API can manage it.\nGo to https://play.google.com/console and create the app, then "
       "upload\nat least one APK/AAB manually (even as a draft internal release).\nAfter that, "
       "this upload will work."},
      {404, R"({"error":{"message":"No such thing"}})", "HTTP 404 Not Found: No such thing"},
      {500, R"({"error":{}})", "HTTP 500 Internal Server Error: unknown error"},
  };
  for (const auto& c : cases) {
    auto result = read_insert_answer(c.status, nlohmann::ordered_json::parse(c.answer));
    // For "=0123abc", substr(1) leaves "0123abc" to compare. The ASSERT has to precede the
    // dereference, since a failed result holds no id to read.
    if (c.expected.starts_with("=")) {
      ASSERT_TRUE(result) << c.answer;
      EXPECT_EQ(*result, c.expected.substr(1));
    } else {
      ASSERT_FALSE(result) << c.answer;
      EXPECT_EQ(result.error().message, c.expected);
    }
  }
}

TEST(PlayEdits, InsertCommitAndDeleteAreTheDeclaredRequests) {
  PlayMock google;
  PlayProject project;
  ui::testing::Harness harness;
  auto auth = run_task(harness, authenticate_play(project.path(), "com.example.app"));
  ASSERT_TRUE(auth);

  auto edit = run_task(harness, insert_play_edit(*auth));
  ASSERT_TRUE(edit) << edit.error().message;
  EXPECT_EQ(*edit, "edit-7");
  EXPECT_TRUE(run_task(harness, commit_play_edit(*auth, *edit)));
  bq::testing::run_to_end(harness, delete_play_edit(*auth, *edit));

  // A single "token" ahead of three API calls shows that the token is reused while it is still
  // valid: the mock grants it for 3599 seconds.
  EXPECT_EQ(google.operations(),
            (std::vector<std::string>{"token", "edits.insert", "edits.commit", "edits.delete"}));
  EXPECT_TRUE(google.undeclared().empty());
  for (const auto& call : google.calls_of("edits.insert")) {
    EXPECT_EQ(call.request.body, "{}");
    EXPECT_EQ(call.request.get_header_value("Content-Type"), "application/json");
  }
  for (const auto& name : {"edits.insert", "edits.commit", "edits.delete"})
    for (const auto& call : google.calls_of(name)) {
      EXPECT_EQ(call.request.get_header_value("Authorization"), "Bearer tok-1") << name;
      EXPECT_EQ(call.params.at("packageName"), "com.example.app");
    }
  EXPECT_EQ(google.calls_of("edits.commit")[0].request.body, "");
  EXPECT_EQ(google.calls_of("edits.delete")[0].params.at("editId"), "edit-7");
}

// The delete goes out on every way: with the token held when no new one can be
// had, and once more with a fresh one when Google refuses the held one.
TEST(PlayEdits, TheDeleteGoesOutWhenTheTokenCannotBeRenewedOrIsRefused) {
  struct Case {
    std::string name;
    std::vector<MockAnswer> tokens;    // answers of the token endpoint after the first
    std::vector<int> delete_statuses;  // in order
    std::vector<std::string> deletes_with;
  };
  // In "held token refused" the renewal gets the 500, so the first delete carries tok-1. Its 401
  // leads to a second token request, which yields tok-2 for the repeated delete. In the last case
  // that second request fails as well, so no further delete is sent.
  const std::vector<Case> cases = {
      {"renewal refused", {{500, R"({"error":"backend"})"}}, {204}, {"Bearer tok-1"}},
      {"held token refused",
       {{500, R"({"error":"backend"})"},
        {200, R"({"access_token":"tok-2","expires_in":3599,"token_type":"Bearer"})"}},
       {401, 204},
       {"Bearer tok-1", "Bearer tok-2"}},
      {"refused and no new token", {{500, R"({"error":"backend"})"}}, {401}, {"Bearer tok-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayMock google;
    PlayProject project;
    ui::testing::Harness harness;
    auto auth = run_task(harness, authenticate_play(project.path(), "com.example.app"));
    ASSERT_TRUE(auth);
    // The first token came from the mock's default handler, so tok-1 is the held one. The handler
    // that fails renewals may only be installed after this point.
    auth->expires_at = std::chrono::steady_clock::now();  // due for renewal
    // The mock copies a handler before calling it, so the queue sits behind a shared_ptr: all
    // copies then consume the same answers.
    auto tokens = std::make_shared<std::vector<MockAnswer>>(c.tokens);
    google.on("token", [tokens](const PlayCall&) {
      // Answers are taken from the front until one is left, and that one repeats. A case with a
      // single 500 therefore refuses any number of renewals.
      auto next = tokens->size() > 1 ? tokens->front() : tokens->back();
      if (tokens->size() > 1) tokens->erase(tokens->begin());
      return next;
    });
    auto statuses = std::make_shared<std::vector<int>>(c.delete_statuses);
    google.on("edits.delete", [statuses](const PlayCall&) {
      int status = statuses->front();
      if (statuses->size() > 1) statuses->erase(statuses->begin());
      return status == 401 ? MockAnswer{401, R"({"error":{"message":"Invalid Credentials"}})"}
                           : MockAnswer{status, ""};
    });

    bq::testing::run_to_end(harness, delete_play_edit(*auth, "edit-7"));
    std::vector<std::string> sent;
    for (const auto& call : google.calls_of("edits.delete")) {
      sent.push_back(call.request.get_header_value("Authorization"));
      EXPECT_EQ(call.params.at("editId"), "edit-7");
    }
    // Comparing the whole list checks the number of deletes as well as the token each one carried.
    EXPECT_EQ(sent, c.deletes_with);
  }
}

TEST(PlayEdits, ARefusedCommitShowsTheBodyAsReceivedAndAnHtmlInsertIsADecodingError) {
  PlayMock google;
  PlayProject project;
  ui::testing::Harness harness;
  auto auth = run_task(harness, authenticate_play(project.path(), "com.example.app"));
  ASSERT_TRUE(auth);

  // The body has line breaks and indentation on purpose: they must survive into the message, where
  // an insert error would show only the extracted text.
  google.on("edits.commit", [](const PlayCall&) {
    return MockAnswer{400, "{\n  \"error\": {\"message\": \"Release is invalid\"}\n}"};
  });
  auto commit = run_task(harness, commit_play_edit(*auth, "e1"));
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().message,
            "HTTP 400 Bad Request: {\n  \"error\": {\"message\": \"Release is invalid\"}\n}");

  google.on("edits.insert", [](const PlayCall&) {
    return MockAnswer{502, "<html>Bad gateway</html>", "text/html"};
  });
  auto insert = run_task(harness, insert_play_edit(*auth));
  ASSERT_FALSE(insert);
  // Only the prefix is compared, which leaves the wording of the parse error open. The 502 itself
  // does not lead the message, because the body is decoded first.
  EXPECT_TRUE(insert.error().message.starts_with("error decoding response body: "));
}

TEST(PlayEdits, ValuesInAddressesArePercentEncodedAndOrdinaryOnesStayAsTheyAre) {
  EXPECT_EQ(play_edits_url("https://h/androidpublisher/v3/applications", "com.example.app",
                           {"1234", "listings", "zh-CN", "phoneScreenshots"}),
            "https://h/androidpublisher/v3/applications/com.example.app/edits/1234/listings/zh-CN/"
            "phoneScreenshots");
  // A slash inside a value becomes %2F, so "com.x/../y" stays one path segment and cannot climb to
  // another address. The ":commit" suffix is appended unencoded, which keeps its colon.
  EXPECT_EQ(play_edits_url("https://h", "com.x/../y", {"a b?c"}, ":commit"),
            "https://h/com.x%2F..%2Fy/edits/a%20b%3Fc:commit");
}

TEST(PlayEdits, BaseAddressesFromTheEnvironmentAreHttpsOrLoopback) {
  bq::testing::EnvOverrides env;
  // The trailing slash is dropped before the path is joined, otherwise the result would contain
  // "//androidpublisher".
  env.set("BRIGHTQUAY_PLAY_URL", "http://127.0.0.1:8080/");
  EXPECT_EQ(play_api_base().value(), "http://127.0.0.1:8080/androidpublisher/v3/applications");
  env.set("BRIGHTQUAY_PLAY_URL", "http://evil.example.com");
  // Plain http is accepted for the loopback address above but refused for another host, and the
  // refusal comes back as an error, not as the default address.
  EXPECT_FALSE(play_upload_base());
  env.unset("BRIGHTQUAY_PLAY_URL");
  EXPECT_EQ(play_upload_base().value(),
            "https://androidpublisher.googleapis.com/upload/androidpublisher/v3/applications");
  // The token address is used exactly as given, with no path added, unlike the Play base.
  env.set("BRIGHTQUAY_GOOGLE_TOKEN_URL", "https://proxy.example.com/token");
  EXPECT_EQ(google_token_url().value(), "https://proxy.example.com/token");
  env.unset("BRIGHTQUAY_GOOGLE_TOKEN_URL");
  EXPECT_EQ(google_token_url().value(), "https://oauth2.googleapis.com/token");
}

}  // namespace
}  // namespace bq::stores
