/*
 * Checks the rows that describe a finished AAB or IPA, and the search for the newest bundle of
 * each kind. The tests build real archives with libzip, sign bundles with keytool and jarsigner,
 * and compare the rows after plain() has cut them down to label, detail and verdict. For an AAB
 * the first row judges the signature; the others come from the bundle's manifest or, when that
 * can't be read, from a Gradle file in the project. An IPA is judged by its Info.plist, signature
 * and embedded profile.
 */
#include "builds/verify.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/proto_manifest.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::builds {
namespace {

using bq::testing::sh;
using bq::testing::shell_quoted;
using bq::testing::TempFolder;
using bq::testing::write_file;

struct Row {
  std::string label;
  std::string detail;
  bool ok;
  bool operator==(const Row&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison shows readable rows
// instead of raw bytes; ok appears as 1 or 0.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{" << row.label << " | " << row.detail << " | " << row.ok << "}";
}

std::vector<Row> plain(const std::vector<CheckRow>& rows) {
  std::vector<Row> out;
  for (const auto& row : rows) out.push_back({row.label, row.detail, row.ok});
  return out;
}

// ZIP_TRUNCATE replaces an archive already at that path, which lets tests reuse a file name. The
// ASSERT macros return from this helper only, so the calling test carries on after a failure here.
void write_zip(const std::filesystem::path& file,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, bytes] : entries) {
    // libzip reads the buffer as late as zip_close(), so each entry gets its own heap copy. The
    // last argument 1 hands that copy to libzip, which releases it with free(); hence malloc. The
    // + 1 keeps the size above zero for an empty entry.
    auto* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Through the :env options keytool reads the password from the variable set for this one command.
// Store and key share it, so sign() and fingerprint_of() need just that one.
void make_key(const std::filesystem::path& keystore, const std::string& alias) {
  sh("BRIGHTQUAY_KSP=secret123 keytool -genkeypair -noprompt -keystore " +
     shell_quoted(keystore.string()) + " -alias " + alias +
     " -keyalg RSA -keysize 2048 -validity 100 -dname CN=" + alias +
     " -storepass:env BRIGHTQUAY_KSP -keypass:env BRIGHTQUAY_KSP");
}

// Without a -signedjar option jarsigner replaces the bundle itself, so the caller's path then
// holds the signed file.
void sign(const std::filesystem::path& bundle, const std::filesystem::path& keystore,
          const std::string& alias) {
  sh("BRIGHTQUAY_KSP=secret123 jarsigner -keystore " + shell_quoted(keystore.string()) +
     " -storepass:env BRIGHTQUAY_KSP " + shell_quoted(bundle.string()) + " " + alias);
}

std::string fingerprint_of(const std::filesystem::path& keystore, const std::string& alias) {
  auto text =
      sh("BRIGHTQUAY_KSP=secret123 keytool -list -v -keystore " + shell_quoted(keystore.string()) +
         " -alias " + alias + " -storepass:env BRIGHTQUAY_KSP");
  // The digest starts after the 8 characters of "SHA256: ". Its 32 bytes are printed as two hex
  // digits each with 31 colons between them: 64 + 31 = 95 characters.
  auto at = text.find("SHA256: ");
  return text.substr(at + 8, 95);
}

// Keys are slow to make, so the whole suite shares two.
class AabCheck : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. keys is a raw pointer so that the folder lives
  // until TearDownTestSuite() deletes it, across all the test objects.
  static void SetUpTestSuite() {
    keys = new TempFolder;
    make_key(*keys / "upload.jks", "upload");
    make_key(*keys / "other.jks", "other");
    upload_fingerprint = fingerprint_of(*keys / "upload.jks", "upload");
  }
  static void TearDownTestSuite() { delete keys; }

  // Repeated calls in a test write to the same path, so a second bundle replaces the first; finish
  // the checks on one before making the next. Signing comes last, since the signature covers the
  // entries as they are then.
  std::filesystem::path signed_aab(const std::string& keystore, const std::string& alias) {
    auto aab = project / "app_release.aab";
    write_zip(aab, {{"base/manifest/AndroidManifest.xml",
                     bq::testing::proto_manifest("com.acme.app", "1.2.0", 7, 36)},
                    {"base/dex/a.dex", "dex"}});
    sign(aab, *keys / keystore, alias);
    return aab;
  }

  void write_gradle(const std::string& text) {
    write_file(project / "target/dx/tovik/release/android/app/app/build.gradle.kts", text);
  }

  static inline TempFolder* keys = nullptr;
  static inline std::string upload_fingerprint;
  TempFolder project_folder;
  std::filesystem::path project = project_folder.path();
};

const char* const good_gradle =
    "android {\n    defaultConfig {\n        applicationId = \"com.acme.app\"\n"
    "        targetSdk = 36\n        versionCode = 7\n        versionName = \"1.2.0\"\n    }\n}\n";

TEST_F(AabCheck, UnsignedBundleWithoutGradleProjectGivesTwoRows) {
  auto aab = project / "app.aab";
  // The manifest entry is plain text that can't be parsed, and no Gradle file exists, so package,
  // target and version collapse into one row.
  write_zip(aab, {{"base/manifest/AndroidManifest.xml", "manifest"}});
  EXPECT_EQ(
      plain(verify_aab(aab, project, "tovik", "com.acme.app", upload_fingerprint)),
      (std::vector<Row>{
          {"Signed", "Not signed — Play rejects unsigned bundles", false},
          {"Build settings",
           "Gradle project not found — rebuild to check package, version and target API", false}}));
}

TEST_F(AabCheck, ComparesTheSignerWithTheUploadKey) {
  write_gradle(good_gradle);
  // Rows show the first eight bytes of the digest: 16 hex digits + 7 colons = 23 characters.
  auto short_form = upload_fingerprint.substr(0, 23);
  const std::vector<Row> build_rows = {{"Package", "com.acme.app", true},
                                       {"Target API", "API 36", true},
                                       {"Version", "1.2.0 (7)", true}};

  auto aab = signed_aab("upload.jks", "upload");
  // keytool prints upper-case digits, so this proves that the comparison ignores case. The cast to
  // unsigned char is needed because std::tolower() is undefined for negative values other than
  // EOF.
  auto lower = upload_fingerprint;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto rows = plain(verify_aab(aab, project, "tovik", "com.acme.app", lower));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Row{"Signed with your upload key", "SHA-256 " + short_form + "…", true}));
  EXPECT_EQ(std::vector<Row>(rows.begin() + 1, rows.end()), build_rows);

  // With no upload fingerprint there is nothing to compare, so a valid signature passes, but under
  // the plain label "Signed".
  EXPECT_EQ(plain(verify_aab(aab, project, "tovik", "com.acme.app", std::nullopt))[0],
            (Row{"Signed",
                 "SHA-256 " + short_form +
                     "… (save the keystore password to compare it with your upload key)",
                 true}));

  auto other = signed_aab("other.jks", "other");
  auto other_short = fingerprint_of(*keys / "other.jks", "other").substr(0, 23);
  EXPECT_EQ(plain(verify_aab(other, project, "tovik", "com.acme.app", upload_fingerprint))[0],
            (Row{"Signed with your upload key",
                 "Signed by a different key (SHA-256 " + other_short + "…) — Play will reject it",
                 false}));
}

TEST_F(AabCheck, ABundleChangedAfterSigningCountsAsUnsigned) {
  auto aab = signed_aab("upload.jks", "upload");
  zip_t* archive = zip_open(aab.c_str(), 0, nullptr);
  ASSERT_NE(archive, nullptr);
  // The last argument 0 leaves the buffer with the caller, so it must outlive zip_close(). The 7
  // is the text's length without its terminator. The signature entries stay in the archive, but
  // the digest for a.dex no longer fits.
  static const char changed[] = "changed";
  zip_file_add(archive, "base/dex/a.dex", zip_source_buffer(archive, changed, 7, 0),
               ZIP_FL_OVERWRITE);
  ASSERT_EQ(zip_close(archive), 0);
  EXPECT_EQ(plain(verify_aab(aab, project, "tovik", "com.acme.app", upload_fingerprint))[0],
            (Row{"Signed", "Not signed — Play rejects unsigned bundles", false}));
}

TEST_F(AabCheck, ReadsPackageTargetAndVersionFromTheGradleFile) {
  struct Case {
    std::string gradle;
    std::string package;
    std::vector<Row> rows;
  };
  // The second file names its target through a reference, not a number, so the API counts as 0;
  // with no applicationId either, even an empty expected package fails. The third shows that
  // idApplicationId isn't taken for applicationId, that spaces round = are optional, and that +40
  // before a carriage return reads as 40.
  const Case cases[] = {
      {"applicationId = com.other\ntargetSdk = 35\nversionName = \"1.0\"\n",
       "com.acme.app",
       {{"Package", "Built as com.other, but the app is com.acme.app", false},
        {"Target API", "API 35 — Google Play requires 36 for updates", false},
        {"Version", "Unknown — the bundle's manifest could not be read", false}}},
      {"targetSdk = libs.versions.target\nversionCode = 3\n",
       "",
       {{"Package", "", false},
        {"Target API", "API 0 — Google Play requires 36 for updates", false},
        {"Version", "Unknown — the bundle's manifest could not be read", false}}},
      {"idApplicationId = x\napplicationId=\"com.acme.app\"\ntargetSdk = +40\r\nversionCode=1\n",
       "com.acme.app",
       {{"Package", "com.acme.app", true},
        {"Target API", "API 40", true},
        {"Version", "Unknown — the bundle's manifest could not be read", false}}},
  };
  auto aab = project / "app.aab";
  // The bundle has no manifest entry, so package and target fall back to Gradle. The version stays
  // unknown, even in the case that sets a versionName.
  write_zip(aab, {{"a", "b"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gradle);
    write_gradle(c.gradle);
    auto rows = plain(verify_aab(aab, project, "tovik", c.package, std::nullopt));
    EXPECT_EQ(std::vector<Row>(rows.begin() + 1, rows.end()), c.rows);
  }
}

TEST_F(AabCheck, TheRowsComeFromTheBundleNotFromALaterDebugProject) {
  // "Build APK (test device)" generated the debug project after this AAB was built.
  write_gradle(
      "android {\n    defaultConfig {\n        applicationId = \"com.example.Tovik\"\n"
      "        targetSdk = 34\n        versionCode = 1\n        versionName = \"0.1.0\"\n    "
      "}\n}\n");
  auto aab = project / "app.aab";
  write_zip(aab, {{"base/manifest/AndroidManifest.xml",
                   bq::testing::proto_manifest("com.acme.app", "1.2.0", 12, 36)}});
  auto rows = plain(verify_aab(aab, project, "tovik", "com.acme.app", std::nullopt));
  EXPECT_EQ(std::vector<Row>(rows.begin() + 1, rows.end()),
            (std::vector<Row>{{"Package", "com.acme.app", true},
                              {"Target API", "API 36", true},
                              {"Version", "1.2.0 (12)", true}}));
}

TEST_F(AabCheck, ASlugThatIsNotAFolderNameFindsNoGradleProject) {
  write_gradle(good_gradle);
  // With this second file in place, joining the slugs to target/dx would reach a real Gradle file:
  // "../dx/tovik" leads back to tovik and "tovik/../x" to x. So the slugs must be refused by their
  // form, not because nothing is there.
  write_file(project / "target/dx/x/release/android/app/app/build.gradle.kts", good_gradle);
  auto aab = project / "app.aab";
  write_zip(aab, {{"a", "b"}});
  for (auto slug : {"", "..", "../dx/tovik", "tovik/../x"}) {
    SCOPED_TRACE(slug);
    auto rows = plain(verify_aab(aab, project, slug, "com.acme.app", std::nullopt));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].label, "Build settings");
  }
}

TEST_F(AabCheck, TaskFindsTheUploadKeyThroughTheProjectEnv) {
  write_gradle(good_gradle);
  write_file(project / ".env", "ANDROID_KEYSTORE_PATH=" + (*keys / "upload.jks").string() +
                                   "\nANDROID_KEYSTORE_PASSWORD=secret123\n");
  ProjectState record;
  record.project_slug = "tovik";
  record.android_key_alias = "  upload ";
  record.android_bundle_id = "com.acme.app";
  auto rows = plain(verify_aab_task(project, "", record, signed_aab("upload.jks", "upload")));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].label, "Signed with your upload key");
  EXPECT_TRUE(rows[0].ok);

  // A wrong password gives no fingerprint to compare with, and no failure.
  write_file(project / ".env", "ANDROID_KEYSTORE_PATH=" + (*keys / "upload.jks").string() +
                                   "\nANDROID_KEYSTORE_PASSWORD=wrong-one\n");
  rows = plain(verify_aab_task(project, "", record, signed_aab("upload.jks", "upload")));
  EXPECT_EQ(rows[0].label, "Signed");
  EXPECT_TRUE(rows[0].ok);
}

TEST(EffectiveKeyAlias, FallsBackToTheSlug) {
  struct Case {
    const char* alias;
    const char* slug;
    const char* expected;
  };
  // Both fields are trimmed, and an alias of blanks counts as empty: "  " with slug " tovik "
  // gives "tovik". If both are blank, the result is empty.
  for (const auto& c :
       {Case{" key ", "tovik", "key"}, Case{"  ", " tovik ", "tovik"}, Case{"", "  ", ""}}) {
    ProjectState record;
    record.android_key_alias = c.alias;
    record.project_slug = c.slug;
    EXPECT_EQ(effective_key_alias(record), c.expected);
  }
}

void set_mtime(const std::filesystem::path& file, std::time_t seconds) {
  std::filesystem::last_write_time(
      file, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(seconds)));
}

TEST(NewestBundles, TakesTheLatestFileOfEachKind) {
  TempFolder folder;
  write_file(folder / "old.aab", "old");
  write_file(folder / "new.aab", "newer");
  write_file(folder / "upper.AAB", "x");
  write_file(folder / ".aab", "x");
  write_file(folder / "app.apk", "apk");
  // A folder must not count, even one named like a bundle, so ipa stays empty.
  std::filesystem::create_directories(folder / "folder.ipa");
  set_mtime(folder / "old.aab", 1'700'000'000);
  set_mtime(folder / "new.aab", 1'700'000'100);
  // These two are later than new.aab, so they would win if the extension matched regardless of
  // case or if a bare ".aab" counted.
  set_mtime(folder / "upper.AAB", 1'800'000'000);
  set_mtime(folder / ".aab", 1'800'000'000);
  // The link leads to the newest file, yet the answer must name new.aab itself.
  std::filesystem::create_symlink(folder / "new.aab", folder / "link.aab");
  set_mtime(folder / "app.apk", 1'700'000'000);

  auto newest = find_newest_bundles(folder.path());
  EXPECT_FALSE(newest.ipa);
  ASSERT_TRUE(newest.aab);
  EXPECT_EQ(newest.aab->path, folder / "new.aab");
  EXPECT_EQ(newest.aab->size, 5u);
  ASSERT_TRUE(newest.apk);
  EXPECT_EQ(newest.apk->path, folder / "app.apk");

  EXPECT_EQ(find_newest_bundles(folder / "missing"), NewestBundles{});
  auto again = find_newest_bundles(folder.path());
  EXPECT_EQ(again, newest);
  // One second is enough to make the results unequal, so the comparison covers the modification
  // time and not just path and size.
  set_mtime(folder / "app.apk", 1'700'000'001);
  EXPECT_NE(find_newest_bundles(folder.path()), newest);
}

std::string info_plist_xml(const std::string& bundle_id, const std::string& version,
                           const std::string& build) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         bundle_id + "</string><key>CFBundleShortVersionString</key><string>" + version +
         "</string><key>CFBundleVersion</key><string>" + build + "</string></dict></plist>\n";
}

// The dictionary takes ownership of each string node, so freeing dict frees them too. The bytes
// from plist_to_bin() are a separate buffer with its own free call, and they are copied by length
// because a binary plist may contain zero bytes.
std::string binary_plist(const std::vector<std::pair<std::string, std::string>>& entries) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : entries)
    plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(dict);
  return out;
}

// Points TMPDIR at temp and keeps the archives in folder, so whatever is in temp after a test was
// left there by the code under test.
class IpaCheck : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every check cleans up its private work folder, whatever happened.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  }

  TempFolder temp;
  TempFolder folder;

 private:
  // Declared last, so temp exists before its path is read and outlives this override.
  bq::testing::ScopedEnv m_tmpdir{"TMPDIR", temp.path().string()};
};

TEST_F(IpaCheck, ReadsAnXmlInfoPlist) {
  auto ipa = folder / "App.ipa";
  write_zip(ipa, {{"Payload/Tovik.app/Info.plist", info_plist_xml("com.acme.app", "1.2.0", "7")},
                  {"Payload/Tovik.app/Tovik", "binary"}});
  EXPECT_EQ(plain(verify_ipa(ipa, "com.acme.app")),
            (std::vector<Row>{{"Bundle ID", "com.acme.app", true},
                              {"Version", "1.2.0 (7)", true},
                              {"Signed for distribution", "Not signed", false},
                              {"Provisioning profile", "No embedded profile", false}}));
  EXPECT_EQ(read_ipa_versions(ipa), (std::pair<std::string, std::uint32_t>{"1.2.0", 7}));
}

TEST_F(IpaCheck, ReadsABinaryInfoPlist) {
  auto ipa = folder / "App.ipa";
  // A missing CFBundleVersion shows as "?" and fails the version row, and read_ipa_versions() then
  // answers nothing. The later build number "1.0.3" gives nothing as well, since it doesn't fit
  // the single unsigned number returned.
  write_zip(ipa, {{"Payload/Docs/readme.txt", "x"},
                  {"Payload/Tovik.app/Info.plist",
                   binary_plist({{"CFBundleIdentifier", "com.other"},
                                 {"CFBundleShortVersionString", "2.0"}})}});
  auto rows = plain(verify_ipa(ipa, "com.acme.app"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Row{"Bundle ID", "Built as com.other, but the app is com.acme.app", false}));
  EXPECT_EQ(rows[1], (Row{"Version", "2.0 (?)", false}));
  EXPECT_EQ(read_ipa_versions(ipa), std::nullopt);

  write_zip(
      ipa, {{"Payload/Tovik.app/Info.plist",
             binary_plist({{"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", "1.0.3"}})}});
  EXPECT_EQ(read_ipa_versions(ipa), std::nullopt);
  // Neither side names a bundle: that agrees.
  EXPECT_EQ(plain(verify_ipa(ipa, ""))[0], (Row{"Bundle ID", "", true}));
}

// Writes the profile as bare plist text. The app identifier gets the team prefix, so "com.acme.*"
// becomes "TEAM1.com.acme.*", and the ProvisionedDevices list is what makes a profile Ad Hoc.
std::string profile_xml(const std::string& app_id, bool ad_hoc, const std::string& expires) {
  return "<?xml version=\"1.0\"?><plist><dict><key>Name</key><string>Acme Store</string>"
         "<key>TeamIdentifier</key><array><string>TEAM1</string></array>"
         "<key>Entitlements</key><dict><key>application-identifier</key><string>TEAM1." +
         app_id + "</string></dict>" +
         (ad_hoc ? "<key>ProvisionedDevices</key><array><string>d</string></array>" : "") +
         "<key>ExpirationDate</key><date>" + expires + "T10:00:00Z</date></dict></plist>";
}

TEST_F(IpaCheck, JudgesTheEmbeddedProfile) {
  struct Case {
    std::string app_id;
    bool ad_hoc;
    std::string expires;
    Row row;
  };
  // The first profile passes, as its wildcard covers com.acme.shop. Each of the others breaks one
  // rule: a device list, an identifier for other apps, a past date. Years as far off as 2999 and
  // 2001 keep the verdicts from depending on the day the test runs.
  const Case cases[] = {
      {"com.acme.*",
       false,
       "2999-01-01",
       {"Provisioning profile", "Acme Store · App Store · expires 2999-01-01", true}},
      {"com.acme.shop",
       true,
       "2999-01-01",
       {"Provisioning profile", "Acme Store · Ad Hoc · expires 2999-01-01", false}},
      {"com.other.*",
       false,
       "2999-01-01",
       {"Provisioning profile", "Acme Store · App Store · expires 2999-01-01", false}},
      {"com.acme.shop",
       false,
       "2001-01-01",
       {"Provisioning profile", "Acme Store · App Store · expires 2001-01-01", false}},
  };
  auto ipa = folder / "Shop.ipa";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_id);
    write_zip(ipa, {{"Payload/Shop.app/Info.plist", info_plist_xml("com.acme.shop", "1.0", "1")},
                    {"Payload/Shop.app/embedded.mobileprovision",
                     profile_xml(c.app_id, c.ad_hoc, c.expires)}});
    EXPECT_EQ(plain(verify_ipa(ipa, "com.acme.shop")).back(), c.row);
  }
}

TEST_F(IpaCheck, AnythingButAnAppArchiveIsUnreadable) {
  const std::vector<Row> unreadable = {{"Readable", "Could not open the IPA", false}};
  write_file(folder / "text.ipa", "not a zip");
  EXPECT_EQ(plain(verify_ipa(folder / "text.ipa", "com.acme.app")), unreadable);
  EXPECT_EQ(plain(verify_ipa(folder / "missing.ipa", "com.acme.app")), unreadable);
  // This one is a valid zip, but its only Info.plist lies outside Payload, and Payload holds no
  // .app folder.
  write_zip(folder / "empty.ipa", {{"Payload/readme.txt", "x"}, {"Other/X.app/Info.plist", "x"}});
  EXPECT_EQ(plain(verify_ipa(folder / "empty.ipa", "com.acme.app")), unreadable);
  EXPECT_EQ(read_ipa_versions(folder / "text.ipa"), std::nullopt);
}

}  // namespace
}  // namespace bq::builds
