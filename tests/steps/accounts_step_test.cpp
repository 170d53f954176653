#include "steps/accounts_step.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "accounts/keystore.hpp"
#include "steps/accounts_page.hpp"
#include "stores/asc_mock.hpp"
#include "stores/play_mock.hpp"
#include "stores/play_test_support.hpp"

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
  saves_settings();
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
  saves_settings();
  make_keystore(keys() / "upload.jks", "loss", "right-pw");
  write_file(project / "debug.keystore", "x");
  write_file(keys() / "zz-old.keystore", "x");
  auto& page = open(R"("platform_type": "android", "project_slug": "loss")");
  EXPECT_EQ(texts(page.find_all(".card .check-detail")).at(1),
            "Not set — choose or create one below");
  EXPECT_EQ(texts(page.find_all(".settings-field .settings-path-row .settings-hint")),
            (std::vector<std::string>{(keys() / "upload.jks").string(),
                                      (keys() / "zz-old.keystore").string()}));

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

const char* const p8_text =
    "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQg\n-----END "
    "PRIVATE KEY-----\n";

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// Every value a key-test status takes from now on.
std::shared_ptr<std::vector<jobs::MessageJobState>> record_states(
    ui::testing::Harness& page, ui::Signal<jobs::MessageJobState> status) {
  auto seen = std::make_shared<std::vector<jobs::MessageJobState>>();
  ui::create_effect(page.scope(), [seen, status] { seen->push_back(status.get()); });
  page.run_until_idle();
  return seen;
}

TEST_F(AccountsPage, AscKeyFoundOnThisMachineIsSavedIntoTheProjectAndTested) {
  bq::testing::AscMock store;
  store.add_app("com.acme.tovik", "app-1");
  bq::testing::ScopedEnv base("BRIGHTQUAY_ASC_URL", store.url());
  auto downloaded = home / "Downloads/AuthKey_R7KQW2MZ8D.p8";
  fs::create_directories(downloaded.parent_path());
  sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
     shell_quoted(downloaded.string()));
  // Another recent project names a complete key of the same team.
  bq::testing::TempFolder other;
  write_file(home / "old/AuthKey_ABCDEFGHIJ.p8", p8_text);
  write_file(other / "fastlane/.env",
             "APP_STORE_CONNECT_API_KEY_KEY_ID=ABCDEFGHIJ\n"
             "APP_STORE_CONNECT_API_KEY_ISSUER_ID=3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273\n"
             "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=~/old/AuthKey_ABCDEFGHIJ.p8\n");
  Settings settings;
  settings.recent_projects = {project.path().string(), other.path().string()};
  auto& page = open(R"("platform_type": "ios", "ios_bundle_id": "com.acme.tovik")", settings);
  ASSERT_TRUE(wait_for_text("Key ABCDEFGHIJ", ".check-label"));
  EXPECT_EQ(page.text(".install-option .check-detail"),
            "Used by " + other.path().filename().string() + " · " +
                (home / "old/AuthKey_ABCDEFGHIJ.p8").string());
  EXPECT_EQ(page.get("details.inline-form summary").text, "Or create a new key");
  EXPECT_EQ(page.get("details.inline-form").attribute("open"), std::nullopt);
  // The one downloaded key is chosen, with its Key ID; the Issuer ID comes from the team's key.
  EXPECT_EQ(page.get("input[name=asc-key-id]").value, "R7KQW2MZ8D");
  EXPECT_EQ(page.get("input[name=asc-issuer-id]").value, "3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273");
  EXPECT_EQ(page.text(".build-config-field .settings-hint"),
            (home / "Downloads/AuthKey_R7KQW2MZ8D.p8").string());

  page.input("input[name=asc-issuer-id]", " 3f1c9b20-7d4e-4a61-b8c2 ");
  EXPECT_EQ(page.text(".conn-test .settings-hint"),
            "The Issuer ID looks like 3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273");
  EXPECT_TRUE(page.find_by_text("Save and test", "button")->attribute("disabled"));
  page.input("input[name=asc-issuer-id]", " 3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273 ");
  page.input("input[name=asc-key-id]", " r7kqw2mz8d ");
  EXPECT_EQ(page.get("input[name=asc-key-id]").value, "R7KQW2MZ8D");
  auto states = record_states(page, ws().asc_test);
  click("Save and test");

  auto kept = keys() / "AuthKey_R7KQW2MZ8D.p8";
  EXPECT_EQ(read_file(kept), read_file(downloaded));
  EXPECT_EQ(mode_of(kept), 0600u);
  EXPECT_EQ(read_file(project / ".env"),
            "APP_STORE_CONNECT_API_KEY_KEY_ID=R7KQW2MZ8D\n"
            "APP_STORE_CONNECT_API_KEY_ISSUER_ID=3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273\n"
            "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                kept.string() + "\n");
  EXPECT_EQ(read_file(project / ".gitignore"), ".env\n..env.*.tmp\n");
  ASSERT_TRUE(wait_for_text("Use a different key", "summary"));  // all three rows are ok
  auto rows = page.find_all(".card .check-list .check-row");
  ASSERT_GE(rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(rows[i].has_class("check-ok")) << rows[i].text;
  ASSERT_TRUE(wait_for_text("Connected · com.acme.tovik found (app app-1)", ".publish-success"));
  auto connected = jobs::MessageJobState::done("Connected · com.acme.tovik found (app app-1)");
  EXPECT_EQ(*states, (std::vector<jobs::MessageJobState>{
                         {}, jobs::MessageJobState::running("Connecting…"), connected}));

  // "Test connection" runs the same test again.
  click("Test connection");
  ASSERT_TRUE(wait_for([&] { return states->size() == 5; }));
  EXPECT_EQ(states->at(3), jobs::MessageJobState::running("Connecting…"));
  EXPECT_EQ(states->at(4), connected);
  EXPECT_EQ(store.violations(), std::vector<std::string>{});

  // While a test runs its button waits.
  ws().asc_test.set(jobs::MessageJobState::running("Connecting…"));
  page.run_until_idle();
  auto waiting = page.get(".card .conn-test button[disabled]");
  EXPECT_EQ(waiting.text, " Testing…");
  EXPECT_NE(waiting.html.find("spinner spinner-dark"), std::string::npos);
  EXPECT_EQ(page.text(".card .conn-test .publish-running"), "Connecting…");
}

TEST_F(AccountsPage, AscUseThisKeyWritesWhereTheFastlaneFileDefinesTheNames) {
  bq::testing::TempFolder other;
  write_file(keys() / "AuthKey_ABCDEFGHIJ.p8", p8_text);
  write_file(other / ".env",
             "APP_STORE_CONNECT_API_KEY_KEY_ID=ABCDEFGHIJ\n"
             "APP_STORE_CONNECT_API_KEY_ISSUER_ID=3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273\n"
             "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                 (keys() / "AuthKey_ABCDEFGHIJ.p8").string() + "\n");
  write_file(project / "fastlane/.env",
             "# store keys\r\nAPP_STORE_CONNECT_API_KEY_KEY_ID=OLD\r\n"
             "APP_STORE_CONNECT_API_KEY_ISSUER_ID=old\r\n"
             "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=/old.p8\r\n");
  Settings settings;
  settings.recent_projects = {other.path().string()};
  open(R"("platform_type": "ios")", settings);
  ASSERT_TRUE(wait_for_text("Use this key", "button"));
  click("Use this key");
  // Already in the keys folder: used where it lies, no copy.
  EXPECT_EQ(read_file(project / "fastlane/.env"),
            "# store keys\r\nAPP_STORE_CONNECT_API_KEY_KEY_ID=ABCDEFGHIJ\r\n"
            "APP_STORE_CONNECT_API_KEY_ISSUER_ID=3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273\r\n"
            "APP_STORE_CONNECT_API_KEY_KEY_FILEPATH=" +
                (keys() / "AuthKey_ABCDEFGHIJ.p8").string() + "\r\n");
  EXPECT_EQ(read_file(project / ".env"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(keys()), fs::directory_iterator()), 1);
  // Every row ok now: the form moves under the folded section and starts anew.
  EXPECT_TRUE(wait_for_text("Use a different key", "summary"));
}

TEST_F(AccountsPage, AscNothingFoundLeavesTheFormOpenAndRefusesANonKey) {
  write_file(home / "notes.p8", "not a key");
  auto& page = open(R"("platform_type": "ios")");
  EXPECT_EQ(page.get("details.inline-form summary").text, "Set up a key");
  EXPECT_EQ(page.get("details.inline-form").attribute("open"), "");
  EXPECT_EQ(page.text(".conn-test .settings-hint"), "Choose the downloaded .p8 key");

  answer_dialog((home / "notes.p8").string());
  click("Choose .p8…");
  ASSERT_TRUE(wait_for_text((home / "notes.p8").string(), ".settings-hint"));
  EXPECT_EQ(page.get("input[name=asc-key-id]").value, "");  // not named like a key
  page.input("input[name=asc-key-id]", "R7KQW2MZ8D");
  page.input("input[name=asc-issuer-id]", "3f1c9b20-7d4e-4a61-b8c2-f25d6f9a1273");
  click("Save and test");
  EXPECT_TRUE(
      page.find_by_text((home / "notes.p8").string() + " isn't an App Store Connect key (.p8)"));
  EXPECT_FALSE(fs::exists(project / ".env"));
  EXPECT_EQ(ws().asc_test.peek().phase, jobs::MessageJobState::Phase::Idle);
}

// The number the page's reply carries, from the last awaited script.
std::string last_reply_number(ui::testing::Harness& page) {
  const auto& script = page.scripts().back();
  auto start = script.find('(') + 1;
  return script.substr(start, script.find(',') - start);
}

TEST_F(AccountsPage, PlayKeyIsChosenCopiedSavedAndTested) {
  bq::testing::PlayMock google;
  auto key_text = bq::testing::service_account_json();
  write_file(home / "Downloads/my-app-1234.json", key_text);
  auto& page = open(R"("platform_type": "android", "android_bundle_id": "com.acme.loss")");
  ASSERT_TRUE(wait_for_text("Invite this email in Play Console", ".check-label"));
  const std::string email = bq::testing::test_client_email;
  EXPECT_EQ(page.text(".install-option .check-detail"), email);

  // The copy waits for the page's answer and shows it.
  click("Copy");
  ASSERT_NE(page.scripts().back().find("navigator.clipboard.writeText(\"" + email + "\")"),
            std::string::npos);
  page.change("[data-bq-reply]", R"({"n":)" + last_reply_number(page) + R"(,"error":null})");
  ASSERT_TRUE(wait_for_text("Copied", ".publish-success"));
  click("Copy");
  page.change("[data-bq-reply]",
              R"({"n":)" + last_reply_number(page) + R"(,"error":"Write permission denied."})");
  ASSERT_TRUE(wait_for_text("Could not copy: Write permission denied.", ".publish-error"));

  // A picked file that is no key leaves the choice as it was.
  write_file(home / "package.json", R"({"name":"web"})");
  answer_dialog((home / "package.json").string());
  click("Choose JSON…");
  ASSERT_TRUE(
      wait_for_text((home / "package.json").string() + " isn't a Google service-account key"));
  EXPECT_EQ(page.text(".install-option .check-detail"), email);

  auto states = record_states(page, ws().play_test);
  click("Save and test");
  auto kept = keys() / "my-app-1234.json";
  EXPECT_EQ(read_file(kept), key_text);
  EXPECT_EQ(mode_of(kept), 0600u);
  EXPECT_EQ(read_file(project / ".env"), "GOOGLE_PLAY_JSON_KEY=" + kept.string() + "\n");
  EXPECT_EQ(read_file(project / ".gitignore"), ".env\n..env.*.tmp\n");
  ASSERT_TRUE(wait_for_text("Use a different key", "summary"));
  EXPECT_TRUE(page.find_by_text("Service-account JSON", ".check-label"));
  EXPECT_TRUE(page.get(".card .check-row").has_class("check-ok"));
  ASSERT_TRUE(wait_for_text("Connected · can edit com.acme.loss", ".publish-success"));
  EXPECT_EQ(*states, (std::vector<jobs::MessageJobState>{
                         {},
                         jobs::MessageJobState::running("Connecting…"),
                         jobs::MessageJobState::done("Connected · can edit com.acme.loss")}));
  EXPECT_EQ(google.operations(),
            (std::vector<std::string>{"token", "edits.insert", "edits.delete"}));
  EXPECT_EQ(google.undeclared(), std::vector<std::string>{});
}

TEST_F(AccountsPage, BackupRestoresWithTheShownCommandAndFollowsTheKeys) {
  saves_settings();
  write_file(keys() / "AuthKey_R7KQW2MZ8D.p8", p8_text);
  write_file(keys() / "sub/play.json", "{}");
  auto& page = open(R"("platform_type": "android")");
  auto state = [&] { return page.find_by_text("Encrypted backup of your keys", ".check-label"); };
  ASSERT_TRUE(state());
  EXPECT_TRUE(page.find_by_text("No backup yet — if this Mac is lost, so are your keys"));

  page.input("input[name=backup-password]", "long enough");
  page.input("input[name=backup-password-repeat]", "long enougH");
  click("Export encrypted backup…");
  EXPECT_TRUE(page.find_by_text("The passwords don't match.", ".publish-error"));

  auto output = home / "backup.enc";
  answer_dialog("");  // cancelled: nothing changes
  page.input("input[name=backup-password-repeat]", "long enough");
  click("Export encrypted backup…");
  page.run_until_idle();
  EXPECT_EQ(page.get("input[name=backup-password]").value, "long enough");

  answer_dialog(output.string());
  click("Export encrypted backup…");
  ASSERT_TRUE(wait_for_text("Saved — keep it off this Mac (USB drive, password manager, cloud)"));
  EXPECT_EQ(page.get("input[name=backup-password]").value, "");
  auto stamp = ws().settings.peek().last_backup_at;
  EXPECT_EQ(ws().settings.peek().last_backup_path, output.string());
  ASSERT_TRUE(wait_for_text("Last backup " + stamp + " UTC · " + output.string()));

  // The very command the card shows restores the keys folder, password typed at its prompt.
  std::string command;
  for (const auto& p : page.find_all(".card p.settings-hint"))
    if (auto at = p.text.find(". Restore with: "); at != std::string::npos)
      command = p.text.substr(at + 16);
  ASSERT_EQ(command, "openssl enc -d -aes-256-cbc -pbkdf2 -in FILE | tar xz");
  command.replace(command.find("FILE"), 4, shell_quoted(output.string()));
  auto restored = home / "restored";
  fs::create_directories(restored);
  write_file(home / "restore.py",
             "import os, pty, sys\n"
             "pid, fd = pty.fork()\n"
             "if pid == 0:\n"
             "    os.execvp('bash', ['bash', '-c', sys.argv[1]])\n"
             "out = b''\n"
             "while b'password' not in out:\n"
             "    out += os.read(fd, 1024)\n"
             "os.write(fd, b'long enough\\n')\n"
             "try:\n"
             "    while os.read(fd, 1024): pass\n"
             "except OSError: pass\n"
             "sys.exit(os.waitpid(pid, 0)[1] >> 8)\n");
  sh("cd " + shell_quoted(restored.string()) + " && /usr/bin/python3 " +
     shell_quoted((home / "restore.py").string()) + " " + shell_quoted(command));
  sh("diff -r " + shell_quoted(keys().string()) + " " + shell_quoted((restored / "keys").string()));

  // Keys written after an older backup make it stale; a new backup makes it current again.
  ws().settings.write([](Settings& s) { s.last_backup_at = "2020-01-02 03:04"; });
  page.run_until_idle();
  EXPECT_TRUE(page.find_by_text("Last backup 2020-01-02 03:04 UTC, but keys changed since"));
  page.input("input[name=backup-password]", "long enough");
  page.input("input[name=backup-password-repeat]", "long enough");
  answer_dialog(output.string());
  click("Export encrypted backup…");
  ASSERT_TRUE(wait_for([&] {
    auto now = ws().settings.peek().last_backup_at;
    return now != "2020-01-02 03:04" &&
           page.find_by_text("Last backup " + now + " UTC · " + output.string());
  }));
}

}  // namespace
}  // namespace bq::steps
