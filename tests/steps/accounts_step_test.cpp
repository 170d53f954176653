#include "steps/accounts_step.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "accounts/keystore.hpp"
#include "steps/accounts_page.hpp"

namespace bq::steps {
namespace {

namespace fs = std::filesystem;
using bq::testing::AccountsPage;
using bq::testing::have_keyring;
using bq::testing::read_file;
using bq::testing::sh;
using bq::testing::shell_quoted;
using bq::testing::write_file;

std::vector<std::string> texts(const std::vector<ui::testing::Found>& found) {
  std::vector<std::string> out;
  for (const auto& item : found) out.push_back(item.text);
  return out;
}

TEST_F(AccountsPage, ShowsTheCardsOfThePlatformAndRechecksOncePerVisit) {
  auto& page = open(R"("platform_type": "android", "project_slug": "loss")");
  EXPECT_EQ(
      texts(page.find_all(".card h2")),
      (std::vector<std::string>{"Google Play", "Android upload key", "Secrets in git", "Backup"}));
  auto before = ws().recheck.peek();
  click("Check everything again");
  EXPECT_EQ(ws().recheck.peek(), before + 1);

  ws().step.set(workspace::WorkflowStep::AppIdentity);
  page.run_until_idle();
  EXPECT_EQ(ws().recheck.peek(), before + 1);  // leaving raises nothing
  ws().step.set(workspace::WorkflowStep::Accounts);
  page.run_until_idle();
  page.run_until_idle();
  EXPECT_EQ(ws().recheck.peek(), before + 2);

  // A change of platform on the App step shows the other cards on the next visit.
  workspace::update_project(ws(), [](ProjectState& p) { p.platform_type = PlatformType::Ios; });
  page.run_until_idle();
  EXPECT_EQ(texts(page.find_all(".card h2")),
            (std::vector<std::string>{"Apple", "Secrets in git", "Backup"}));
}

TEST_F(AccountsPage, LostMachineStepsNameTheProjectsKeys) {
  write_file(
      home / "keys/play.json",
      R"({"type":"service_account","project_id":"my app&x","private_key_id":)"
      R"("0123456789abcdef0123456789abcdef01234567","private_key":"k","client_email":"a@b"})");
  write_file(
      project / ".env",
      "APP_STORE_CONNECT_API_KEY_KEY_ID=R7KQW2MZ8D\nGOOGLE_PLAY_JSON_KEY=~/keys/play.json\n");
  auto& page = open(R"("platform_type": "ios_android", "project_slug": "tovik")");
  auto steps = texts(page.find_all("details.card .lost-steps li"));
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[1],
            "Revoke the App Store Connect API key R7KQW2MZ8D and create a new one: Integrations.");
  EXPECT_EQ(steps[2],
            "Delete the Google service-account key 0123456789ab… and create a new one: Service "
            "accounts.");
  EXPECT_EQ(steps[3],
            "Revoke the Distribution certificate (none selected) in Certificates, then create a "
            "new one and regenerate the profile above.");
  EXPECT_EQ(steps[5],
            "Create a new upload key (\"tovik\") above and request an upload key reset in Play "
            "Console → App integrity → App signing. Apps never uploaded need nothing: the first "
            "upload registers the new key.");
  // The project id comes from a file: it is encoded, not pasted into the link.
  auto link = page.find_by_text("Service accounts", "details.card a");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->attribute("href"),
            "https://console.cloud.google.com/iam-admin/serviceaccounts?project=my%20app%26x");

  fs::remove(home / "keys/play.json");
  click("Check everything again");
  steps = texts(page.find_all("details.card .lost-steps li"));
  EXPECT_EQ(steps[2],
            "Delete the Google service-account key (not set) and create a new one: Service "
            "accounts.");
  EXPECT_EQ(page.find_by_text("Service accounts", "details.card a")->attribute("href"),
            "https://console.cloud.google.com/iam-admin/serviceaccounts");
}

TEST_F(AccountsPage, SecretsCardStopsTrackingThemAndKeepsTheFiles) {
  bq::testing::git_init(project.path());
  write_file(project / ".gitignore", "node_modules");
  write_file(project / ".env", "A=1\n");
  write_file(project / "keys/upload.jks", "jks");
  write_file(project / "src/main.rs", "fn main() {}\n");
  bq::testing::git(project.path(), "add -A && git -C " + shell_quoted(project.path().string()) +
                                       " commit -q -m first");
  auto& page = open(R"("platform_type": "android")");
  ASSERT_TRUE(page.find_by_text("keys/upload.jks", ".check-label"));

  click("Stop tracking them");
  ASSERT_TRUE(wait_for_text("No secret files tracked", ".check-label"));
  EXPECT_EQ(
      read_file(project / ".gitignore"),
      "node_modules\n\n# Secrets — never commit (added by Brightquay)\n.env\nkeys/upload.jks\n");
  EXPECT_EQ(bq::testing::git(project.path(), "ls-files"), ".gitignore\nsrc/main.rs\n");
  EXPECT_EQ(read_file(project / "keys/upload.jks"), "jks");
}

// A key made with keytool directly, as another tool would have made it.
void make_keystore(const fs::path& keystore, const std::string& alias,
                   const std::string& password) {
  fs::create_directories(keystore.parent_path());
  sh("BRIGHTQUAY_KSP=" + shell_quoted(password) + " keytool -genkeypair -noprompt -keystore " +
     shell_quoted(keystore.string()) + " -alias " + shell_quoted(alias) +
     " -keyalg RSA -keysize 2048 -validity 100 -dname CN=Other -storepass:env BRIGHTQUAY_KSP "
     "-keypass:env BRIGHTQUAY_KSP");
}

TEST_F(AccountsPage, CreateKeystoreMakesTheKeyAndTheCertificatePlayAsksFor) {
  if (!have_keyring()) GTEST_SKIP() << "needs a D-Bus session with a keyring";
  auto& page = open(R"("platform_type": "android", "project_slug": "loss")");
  ASSERT_TRUE(page.find_by_text("Create an upload keystore", "summary"));

  page.input("input[name=new-password]", "secret-pw");
  page.input("input[name=repeat-password]", "other-pw");
  click("Create keystore");
  EXPECT_EQ(page.text(".card .publish-error"), "Fill in a name.");

  page.input("input[name=key-name]", "Ana, Test");
  page.input("input[name=key-country]", "ch");
  EXPECT_EQ(page.get("input[name=key-country]").value, "CH");
  click("Create keystore");
  EXPECT_EQ(page.text(".card .publish-error"), "The passwords don't match.");

  page.input("input[name=new-password]", "short");
  page.input("input[name=repeat-password]", "short");
  click("Create keystore");
  ASSERT_TRUE(wait_for_text("The password must be at least 6 characters (keytool's minimum)."));
  EXPECT_EQ(page.get("input[name=new-password]").value, "");
  EXPECT_EQ(page.get("input[name=repeat-password]").value, "");
  EXPECT_FALSE(fs::exists(keys()));

  page.input("input[name=new-password]", "secret-pw");
  page.input("input[name=repeat-password]", "secret-pw");
  click("Create keystore");
  ASSERT_TRUE(wait_for([&] { return page.find(".card .publish-success").has_value(); }));
  auto message = page.text(".card .publish-success");
  auto keystore = keys() / "upload.jks";
  auto certificate = keys() / "loss_upload_certificate.pem";
  EXPECT_TRUE(fs::is_regular_file(keystore));
  // The fingerprint in the message is the certificate's own.
  auto openssl =
      sh("openssl x509 -noout -fingerprint -sha256 -in " + shell_quoted(certificate.string()));
  auto fingerprint = openssl.substr(openssl.find('=') + 1);
  fingerprint.erase(fingerprint.find_last_not_of("\n") + 1);
  EXPECT_EQ(message, "Created \"loss\" · SHA-256 " + fingerprint +
                         " · certificate: " + certificate.string() +
                         " — for an app already on Play, upload it under App integrity → Request "
                         "upload key reset; for a new app, the first upload registers it.");
  EXPECT_EQ(ws().settings.peek().android_keystore_path, keystore.string());
  EXPECT_EQ(texts(page.find_all(".card .check-detail")).at(2), "In the system keyring");
  EXPECT_EQ(page.find_by_text("Add a key for this app", "summary").value().attribute("open"),
            std::nullopt);
  EXPECT_NE(sh("BRIGHTQUAY_KSP=secret-pw keytool -list -keystore " +
               shell_quoted(keystore.string()) + " -storepass:env BRIGHTQUAY_KSP")
                .find("loss,"),
            std::string::npos);
}

TEST_F(AccountsPage, FoundKeystoreIsUsedAndAWrongPasswordIsNeverStored) {
  if (!have_keyring()) GTEST_SKIP() << "needs a D-Bus session with a keyring";
  make_keystore(keys() / "upload.jks", "loss", "right-pw");
  write_file(project / "debug.keystore", "x");
  write_file(project / "release.jks", "x");
  auto& page = open(R"("platform_type": "android", "project_slug": "loss")");
  EXPECT_EQ(texts(page.find_all(".card .check-detail")).at(1),
            "Not set — choose or create one below");
  EXPECT_EQ(texts(page.find_all(".settings-field .settings-path-row .settings-hint")),
            (std::vector<std::string>{(keys() / "upload.jks").string(),
                                      (project / "release.jks").string()}));

  click("Use");
  EXPECT_EQ(ws().settings.peek().android_keystore_path, (keys() / "upload.jks").string());
  EXPECT_FALSE(page.find_by_text("Found on this Mac", "label"));
  EXPECT_EQ(page.find_by_text("Add key", "button").has_value(), true);

  auto user = accounts::keystore_credential_user(keys() / "upload.jks");
  page.input("input[name=keystore-password]", "wrong-pw");
  click("Save to the system keyring");
  ASSERT_TRUE(wait_for_text("Wrong keystore password"));
  EXPECT_EQ(page.get("input[name=keystore-password]").value, "");
  EXPECT_EQ(accounts::read_keystore_password(user), std::nullopt);

  page.input("input[name=keystore-password]", "right-pw");
  click("Save to the system keyring");
  ASSERT_TRUE(wait_for_text("Saved — the keystore has \"loss\""));
  EXPECT_EQ(accounts::read_keystore_password(user), "right-pw");
  EXPECT_EQ(texts(page.find_all(".card .check-detail")).at(2), "In the system keyring");
}

}  // namespace
}  // namespace bq::steps
