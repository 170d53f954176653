#include "stores/asc_auth.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "stores/asc_key.hpp"
#include "stores/run_task.hpp"

namespace bq::stores {
namespace {

using bq::testing::AscKeyProject;
using bq::testing::run_task;
using bq::testing::sh;
using bq::testing::shell_quoted;
using ui::testing::Harness;

// What Python's jwt package makes of a token: the verified header and the
// claims segment exactly as it was written.
std::string verify_with_python(const std::string& token, const std::filesystem::path& public_key) {
  std::string script =
      "import jwt,sys,json,base64\n"
      "t=sys.argv[1]\n"
      "jwt.decode(t, open(sys.argv[2]).read(), algorithms=['ES256'], "
      "audience='appstoreconnect-v1')\n"
      "p=t.split('.')[1]\n"
      "print(json.dumps(jwt.get_unverified_header(t), sort_keys=True))\n"
      "print(base64.urlsafe_b64decode(p+'='*(-len(p)%4)).decode())\n";
  return sh("/usr/bin/python3 -c " + shell_quoted(script) + " " + shell_quoted(token) + " " +
            shell_quoted(public_key.string()));
}

TEST(AscAuth, TokensVerifyWithTheClaimsInOrder) {
  AscKeyProject project;
  Harness harness;
  auto before = core::utc_now_seconds();
  auto token = run_task(harness, make_asc_token(project.dir()));
  ASSERT_TRUE(token) << token.error().message;
  auto lines = verify_with_python(*token, project.public_key());
  auto newline = lines.find('\n');
  EXPECT_EQ(lines.substr(0, newline), R"({"alg": "ES256", "kid": "KEY123", "typ": "JWT"})");
  auto claims = lines.substr(newline + 1);
  auto parsed = json::Value::parse(claims);
  auto iat = parsed["iat"].get<std::uint64_t>();
  EXPECT_GE(iat, before);
  EXPECT_EQ(claims, asc_claims_json("issuer-9", iat) + "\n");
  EXPECT_EQ(asc_claims_json("i", 100),
            R"({"iss":"i","iat":100,"exp":1300,"aud":"appstoreconnect-v1"})");
  // The signature part is the 64-byte r||s form.
  EXPECT_EQ(core::base64url_decode(token->substr(token->rfind('.') + 1))->size(), 64u);

  auto again = run_task(harness, make_asc_token(project.dir()));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *token);
}

TEST(AscAuth, KeySettingsAndKeyFilesFailWithTheirOwnTexts) {
  AscKeyProject project;
  Harness harness;
  auto failure = [&] {
    auto token = run_task(harness, make_asc_token(project.dir()));
    return token ? std::string("token") : token.error().message;
  };
  project.write_env("");
  EXPECT_EQ(failure(), "Missing APP_STORE_CONNECT_API_KEY_KEY_ID in .env");
  // Empty in fastlane/.env counts as unset even with a value in the process.
  project.env.set("APP_STORE_CONNECT_API_KEY_ISSUER_ID", "from-process");
  project.write_env("APP_STORE_CONNECT_API_KEY_KEY_ID=K\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=\n");
  EXPECT_EQ(failure(), "Missing APP_STORE_CONNECT_API_KEY_ISSUER_ID in .env");
  project.write_env(
      "APP_STORE_CONNECT_API_KEY_KEY_ID=K\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=I\n"
      "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=~/keys/AuthKey_K.p8\n");
  EXPECT_EQ(failure(), "Cannot read .p8 key at ~/keys/AuthKey_K.p8: No such file or directory");

  bq::testing::write_file(project.folder / "bad.p8", "-----BEGIN PRIVATE KEY-----\nnope\n");
  project.write_env(
      "APP_STORE_CONNECT_API_KEY_KEY_ID=K\nAPP_STORE_CONNECT_API_KEY_ISSUER_ID=I\n"
      "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
      (project.folder / "bad.p8").string() + "\n");
  EXPECT_TRUE(failure().starts_with("JWT error: Invalid .p8 key: ")) << failure();

  // An RSA key is a PEM private key, but not one for ES256.
  sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
     shell_quoted((project.folder / "bad.p8").string()));
  EXPECT_EQ(failure(), "JWT error: Invalid .p8 key: not an elliptic-curve key on P-256");
}

}  // namespace
}  // namespace bq::stores
