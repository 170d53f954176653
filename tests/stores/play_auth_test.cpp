/*
 * Covers the Google Play login from the service-account key to a usable access token: the signed
 * assertion, the form sent for it, where the key path and package come from, the errors shown and
 * the renewal of an ageing token. The tests that need a token let PlayMock answer the request and
 * run the coroutine to its end with run_task on a harness. Signing, settings lookup and reading of
 * the token answer are also called directly. Failure tests write their own key file and point to
 * it through fastlane/.env.
 */
#include "stores/play_auth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/base64.hpp"
#include "stores/play_mock.hpp"
#include "stores/play_test_support.hpp"
#include "support/scoped_env.hpp"

namespace bq::stores {
namespace {

using bq::testing::MockAnswer;
using bq::testing::PlayCall;
using bq::testing::PlayMock;
using bq::testing::PlayProject;
using bq::testing::run_task;
using bq::testing::sh;
using bq::testing::shell_quoted;
using bq::testing::TempFolder;
using bq::testing::test_client_email;
using bq::testing::test_rsa_key;
using bq::testing::write_file;

// Decodes one dot-separated segment of a token, 0 for the header and 1 for the claims. The index
// must exist in the token: a failed find plus one wraps round to 0 and would start again at the
// first segment.
std::string part(const std::string& token, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
  // For the last segment this is npos, and substr then cuts the oversized length down to the end
  // of the string.
  auto end = token.find('.', start);
  return core::base64url_decode(token.substr(start, end - start)).value();
}

TEST(PlayAuth, TheAssertionVerifiesWithPythonJwtAndKeepsItsMemberOrder) {
  ServiceAccount account{test_client_email, test_rsa_key().private_pem};
  // A fixed issue time makes the claims predictable: 1700000000 plus 3600 seconds gives the expiry
  // 1700003600.
  auto assertion = make_play_assertion(account, "https://oauth2.googleapis.com/token", 1700000000);
  ASSERT_TRUE(assertion) << assertion.error().message;

  // Compared as text, because parsed JSON objects would compare equal whatever the order of their
  // members.
  EXPECT_EQ(part(*assertion, 0), R"({"typ":"JWT","alg":"RS256"})");
  EXPECT_EQ(part(*assertion, 1),
            R"({"iss":"publisher@demo-project.iam.gserviceaccount.com",)"
            R"("scope":"https://www.googleapis.com/auth/androidpublisher",)"
            R"("aud":"https://oauth2.googleapis.com/token","iat":1700000000,"exp":1700003600})");

  TempFolder folder;
  write_file(folder / "public.pem", test_rsa_key().public_pem);
  // Lets a separate JWT implementation check the signature and the audience using only the public
  // key. The expiry check is switched off since the fixed expiry lies in the past.
  auto claims =
      sh("/usr/bin/python3 -c " +
         shell_quoted("import jwt,sys,json; print(json.dumps(jwt.decode(sys.argv[1], "
                      "open(sys.argv[2]).read(), algorithms=['RS256'], "
                      "audience='https://oauth2.googleapis.com/token', "
                      "options={'verify_exp': False})))") +
         " " + shell_quoted(*assertion) + " " + shell_quoted((folder / "public.pem").string()));
  EXPECT_EQ(nlohmann::json::parse(claims)["iss"], test_client_email);
}

TEST(PlayAuth, KeysThatCannotSignAreNamed) {
  // This text isn't PEM at all, so it fails when the key is read.
  auto not_pem = make_play_assertion({test_client_email, "not a key"}, "aud", 1);
  ASSERT_FALSE(not_pem);
  EXPECT_TRUE(not_pem.error().message.starts_with("Invalid private key: "))
      << not_pem.error().message;

  TempFolder folder;
  // An elliptic-curve key is valid PEM but can't make the RSA signature that RS256 calls for, so
  // it must be refused with the same kind of message.
  auto ec_pem = (folder / "ec.pem").string();
  sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + shell_quoted(ec_pem));
  auto ec_key = make_play_assertion({test_client_email, bq::testing::read_file(ec_pem)}, "aud", 1);
  ASSERT_FALSE(ec_key);
  EXPECT_TRUE(ec_key.error().message.starts_with("Invalid private key: "));
}

TEST(PlayAuth, TheTokenRequestIsTheFormGoogleTakes) {
  PlayMock google;
  PlayProject project;
  ui::testing::Harness harness;
  auto auth = run_task(harness, authenticate_play(project.path(), "com.example.app"));
  ASSERT_TRUE(auth) << auth.error().message;
  EXPECT_EQ(auth->access_token, "tok-1");
  EXPECT_EQ(auth->package, "com.example.app");

  auto calls = google.calls_of("token");
  // ASSERT rather than EXPECT, because calls[0] below would be out of range without a call.
  ASSERT_EQ(calls.size(), 1u);
  const auto& request = calls[0].request;
  EXPECT_EQ(request.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  // The signed assertion in the body is what proves the identity here, as there is no access token
  // yet.
  EXPECT_FALSE(request.has_header("Authorization"));
  auto assertion = request.get_param_value("assertion");
  // The colons of the grant type must be sent as %3A. The decoded assertion can be compared with
  // the raw body because base64url text and dots need no escaping.
  EXPECT_EQ(request.body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer"
            "&assertion=" +
                assertion);
  EXPECT_EQ(request.get_param_value("grant_type"), "urn:ietf:params:oauth:grant-type:jwt-bearer");
  // The token address in use is also the audience.
  auto claims = nlohmann::json::parse(part(assertion, 1));
  EXPECT_EQ(claims["aud"], google.url() + "/token");
  EXPECT_EQ(claims["exp"].get<long>() - claims["iat"].get<long>(), 3600);
}

TEST(PlayAuth, KeyAndPackageComeFromTheEnvFilesBeforeTheProcessAndTheAppStep) {
  bq::testing::EnvOverrides process;
  process.set("GOOGLE_PLAY_JSON_KEY", "/somewhere/key.json");
  process.set("ANDROID_PACKAGE_NAME", "com.from.process");

  // The empty map stands for env files that set nothing, so both values come from the process,
  // whose package wins over the one from the App step.
  auto settings = resolve_play_key_settings({}, "com.from.app");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->key_path, "/somewhere/key.json");
  EXPECT_EQ(settings->package, "com.from.process");

  // An entry that is present but empty still counts as the file's answer. It hides the path set in
  // the process and leads to the missing-key error instead of a fallback.
  auto hidden = resolve_play_key_settings({{"GOOGLE_PLAY_JSON_KEY", ""}}, "com.from.app");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message,
            "Missing GOOGLE_PLAY_JSON_KEY env var.\nSet it to the path of your Google "
            "service-account JSON file in fastlane/.env or export it before launching the app.");

  // With the package gone from the process as well, the App step is the last source left.
  process.unset("ANDROID_PACKAGE_NAME");
  EXPECT_EQ(resolve_play_key_settings({}, "com.from.app")->package, "com.from.app");
  // The key path is still set in the process, so this call gets past the key and fails on the
  // package.
  auto none = resolve_play_key_settings({}, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "Cannot determine Android package name.\nSet ANDROID_PACKAGE_NAME in fastlane/.env or "
            "fill in the Android package in the App step.");
}

TEST(PlayAuth, FailuresOfTheKeyFileAndTheTokenAnswer) {
  PlayMock google;
  ui::testing::Harness harness;
  struct Case {
    std::string key_text;  // empty: no key file at all
    // Left at its default in the rows whose key file already makes the login fail.
    MockAnswer token;
    // Only the start is compared, since what follows can be the wording of a parser, a library or
    // the system.
    std::string starts_with;
  };
  const std::string pem = test_rsa_key().private_pem;
  const std::vector<Case> cases = {
      {"", {}, "Failed to read service-account JSON at "},
      {"{not json", {}, "Failed to read service-account JSON at "},
      {"[1, 2]", {}, "Service-account JSON is missing client_email or private_key."},
      {R"({"client_email": "", "private_key": "x"})",
       {},
       "Service-account JSON is missing client_email or private_key."},
      {R"({"client_email": 7, "private_key": "x"})",
       {},
       "Service-account JSON is missing client_email or private_key."},
      {R"({"client_email": "a@b", "private_key": "x"})",
       {},
       "Authentication failed: Invalid private key: "},
      {bq::testing::service_account_json(pem),
       {400, R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})"},
       R"(Authentication failed: No access_token in response: {"error":"invalid_grant","error_description":"Invalid JWT Signature."})"},
      {bq::testing::service_account_json(pem),
       {502, "<html><body>Bad gateway</body></html>", "text/html"},
       "Authentication failed: error decoding response body: "},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    auto key = folder / "key.json";
    if (!c.key_text.empty()) write_file(key, c.key_text);
    // Written even when there is no key file, so that case fails on reading the key and not on a
    // missing setting.
    write_file(folder / "fastlane" / ".env", "GOOGLE_PLAY_JSON_KEY=" + key.string() + "\n");
    // The mock is shared by all cases, so its token answer is set anew on each pass. The handler
    // holds its own copy of the answer.
    google.on("token", [answer = c.token](const PlayCall&) { return answer; });
    auto auth = run_task(harness, authenticate_play(folder.path(), "com.example.app"));
    ASSERT_FALSE(auth) << c.key_text;
    EXPECT_TRUE(auth.error().message.starts_with(c.starts_with))
        << auth.error().message << "\nexpected: " << c.starts_with;
    // For a missing file the message must also give the full path, so the user can see which
    // setting to correct.
    if (c.key_text.empty()) {
      EXPECT_TRUE(auth.error().message.starts_with("Failed to read service-account JSON at " +
                                                   key.string() + ": "))
          << auth.error().message;
    }
  }
}

TEST(PlayAuth, AJobThatOutlivesItsTokenGetsAnotherOne) {
  PlayMock google;
  PlayProject project;
  // Numbers the tokens tok-1, tok-2 and so on, which lets the checks below tell a renewed token
  // from a kept one. Being atomic, the count stays right even if the handler runs on another
  // thread.
  std::atomic<int> issued = 0;
  google.on("token", [&](const PlayCall&) {
    return MockAnswer{200,
                      fmt::format(R"({{"access_token":"tok-{}","expires_in":3599}})", ++issued)};
  });
  ui::testing::Harness harness;
  auto auth = run_task(harness, authenticate_play(project.path(), "com.example.app"));
  ASSERT_TRUE(auth);
  // The token was issued for 3599 seconds a moment ago, so this call must succeed without asking
  // for another.
  ASSERT_TRUE(run_task(harness, keep_play_token_fresh(*auth)));
  EXPECT_EQ(auth->access_token, "tok-1");

  // Moves the expiry close instead of waiting for it. One minute is still left, so getting tok-2
  // shows that renewal happens ahead of the expiry and not after it.
  auth->expires_at = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  ASSERT_TRUE(run_task(harness, keep_play_token_fresh(*auth)));
  EXPECT_EQ(auth->access_token, "tok-2");
  // Renewal must replace the token in place and leave the package as it was.
  EXPECT_EQ(auth->package, "com.example.app");
}

}  // namespace
}  // namespace bq::stores

namespace bq::stores {
namespace {

// The key's base64 lines (the parts between the PEM armour lines).
std::vector<std::string> key_lines(const std::string& pem) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < pem.size()) {
    auto end = pem.find('\n', start);
    // A last line without a line break ends at the end of the text. The next start then lies
    // beyond the size and the loop stops.
    if (end == std::string::npos) end = pem.size();
    auto line = pem.substr(start, end - start);
    if (!line.empty() && !line.starts_with("-----")) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// JSON parsers tend to quote the text they stopped at, and in a damaged key file that text is the
// private key. The error has to name the file and the problem without repeating any of it.
TEST(PlayAuth, AKeyFileThatIsNotWholeJsonShowsNoneOfTheKey) {
  PlayMock google;
  ui::testing::Harness harness;
  const std::string whole = bq::testing::service_account_json();
  // Finds where the key's base64 text begins. The cuts and insertions below count from here, so
  // that the damage falls inside the key and not in another member.
  const auto key_at = whole.find("MII");
  ASSERT_NE(key_at, std::string::npos);
  // Cut off in the key (an interrupted download or copy), a raw line break or
  // tab pasted into it, a stray byte after it.
  const std::vector<std::string> damaged = {
      whole.substr(0, key_at + 900),
      whole.substr(0, key_at + 400) + "\n" + whole.substr(key_at + 400),
      whole.substr(0, key_at + 600) + "\t" + whole.substr(key_at + 600),
      whole.substr(0, whole.find("\"private_key\"")) + "\"private_key\": " +
          whole.substr(whole.find('"', whole.find("\"private_key\"") + 14), 700) + "x",
  };
  for (const auto& text : damaged) {
    TempFolder folder;
    auto key = folder / "key.json";
    write_file(key, text);
    write_file(folder / "fastlane" / ".env", "GOOGLE_PLAY_JSON_KEY=" + key.string() + "\n");
    auto auth = run_task(harness, authenticate_play(folder.path(), "com.example.app"));
    ASSERT_FALSE(auth);
    const auto& message = auth.error().message;
    EXPECT_TRUE(
        message.starts_with("Failed to read service-account JSON at " + key.string() + ": "))
        << message;
    // Searches the message for each whole 16-character piece of each key line. A 64-character line
    // is tried at 0, 16, 32 and 48, so any 31 characters in a row from it would contain at least
    // one of these pieces.
    for (const auto& line : key_lines(test_rsa_key().private_pem))
      for (std::size_t at = 0; at + 16 <= line.size(); at += 16)
        ASSERT_EQ(message.find(line.substr(at, 16)), std::string::npos)
            << "the message shows the key: " << message;
  }

  // A token answer that breaks off inside the token.
  const std::string token = "ya29.a0AfB_byC1ZmFrZS10b2tlbi10aGF0LW11c3Qtbm90LWJlLXNob3du";
  // The text stops right after the token, with no closing quote or brace, so the parser fails
  // while it is still inside the secret value.
  auto cut = read_token_answer(R"({"access_token":")" + token);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("error decoding response body: "))
      << cut.error().message;
  // Looks for 16 characters taken from after the "ya29." prefix, so a message that quotes the
  // token from its start for 21 characters or more is caught.
  EXPECT_EQ(cut.error().message.find(token.substr(5, 16)), std::string::npos)
      << cut.error().message;
}

}  // namespace
}  // namespace bq::stores
