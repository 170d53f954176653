/*
 * Tests the reading, checking and listing of provisioning profiles. The fixture creates a
 * throwaway certificate with the openssl command, which must be on the PATH. XML from entries() is
 * signed into a temporary folder and then read back from disk, so the reader meets real CMS files.
 * The tests of check rows and expiry touch no files: they build a profile in memory with
 * profile_for() and compare the outcome.
 */
#include "doctor/profiles.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/time.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace bq::doctor {
namespace {

namespace fs = std::filesystem;

// Returns the raw status of std::system, which is only fit for comparison with 0. All output is
// thrown away, so a failing command shows nothing but that status.
int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// An ofstream does not create folders, so the parents come first. The stream is a temporary that
// closes at the end of its statement, which means the file is complete before openssl reads it.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
         "</dict>\n</plist>\n";
}

// The app_id goes in as given, so callers add the team prefix themselves. The extra text lands
// inside the Entitlements dictionary and must hold whole key and value pairs. An empty name leaves
// out the Name key altogether, while an empty expires still writes the key with an empty date.
std::string entries(const std::string& app_id, const std::string& expires,
                    const std::string& extra = "", const std::string& name = "Acme Store") {
  std::string body;
  if (!name.empty()) body += "\t<key>Name</key>\n\t<string>" + name + "</string>\n";
  body += "\t<key>ExpirationDate</key>\n\t<date>" + expires + "</date>\n";
  body +=
      "\t<key>Entitlements</key>\n\t<dict>\n\t\t<key>application-identifier</key>\n\t\t<string>" +
      app_id + "</string>\n" + extra + "\t</dict>\n";
  body += "\t<key>TeamIdentifier</key>\n\t<array>\n\t\t<string>TEAM1</string>\n\t</array>\n";
  return plist(body);
}

// Profiles as Apple ships them: the plist inside a signed CMS container.
class Profiles : public ::testing::Test {
 protected:
  // The -nodes option leaves the key unencrypted, so openssl never stops to ask for a passphrase.
  // A failed ASSERT in SetUp keeps the test body from running without a certificate.
  void SetUp() override {
    dir = folder.path();
    ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Signer -days 2 -keyout '" +
                  (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "'"),
              0);
  }
  // Each call overwrites the same in.plist, so profiles must be signed one after another. The
  // -nodetach option embeds the plist in the output, where the reader looks for it, and -binary
  // keeps its line endings unchanged. The single quotes let target folders contain spaces. EXPECT
  // is used because ASSERT does not compile in a function that returns a value.
  fs::path signed_profile(const fs::path& target, const std::string& xml) {
    write(dir / "in.plist", xml);
    fs::create_directories(target.parent_path());
    EXPECT_EQ(run("openssl cms -sign -binary -nodetach -outform DER -in '" +
                  (dir / "in.plist").string() + "' -signer '" + (dir / "cert.pem").string() +
                  "' -inkey '" + (dir / "key.pem").string() + "' -out '" + target.string() + "'"),
              0);
    return target;
  }

  bq::testing::TempFolder folder;
  fs::path dir;
};

// The kind follows from the keys present: a device list with get-task-allow true is development,
// with false it is ad hoc, ProvisionsAllDevices means enterprise, and none of them means App
// Store. The expected profile also shows the values being shortened: "TEAM1.com.acme.app" loses
// its team prefix and "2031-05-04T10:11:12Z" keeps only the date.
TEST_F(Profiles, ReadsEachKind) {
  const std::string devices =
      "\t\t<key>ProvisionedDevices</key>\n\t\t<array><string>00008020-1</string></array>\n";
  struct Case {
    const char* name;
    std::string extra;
    ProfileKind kind;
  };
  const Case cases[] = {
      {"store", "", ProfileKind::AppStore},
      {"development", "\t\t<key>get-task-allow</key>\n\t\t<true/>\n" + devices,
       ProfileKind::Development},
      {"adhoc", "\t\t<key>get-task-allow</key>\n\t\t<false/>\n" + devices, ProfileKind::AdHoc},
      {"enterprise", "\t\t<key>ProvisionsAllDevices</key>\n\t\t<true/>\n", ProfileKind::Enterprise},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = signed_profile(dir / (std::string(c.name) + ".mobileprovision"),
                               entries("TEAM1.com.acme.app", "2031-05-04T10:11:12Z", c.extra));
    auto profile = read_provisioning_profile(file.string());
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, (ProvisioningProfile{file.string(), "Acme Store", "com.acme.app", "TEAM1",
                                             "2031-05-04", c.kind}));
  }
}

// Without a Name key the file name is used minus its last extension only, so "Team
// Profile.v2.mobileprovision" gives "Team Profile.v2". A bare "*" has no team prefix to strip and
// stays as it is.
TEST_F(Profiles, MissingValuesAndUnreadableFiles) {
  auto nameless =
      signed_profile(dir / "Team Profile.v2.mobileprovision", entries("*", "", "", /*name=*/""));
  auto profile = read_provisioning_profile(nameless.string());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->name, "Team Profile.v2");
  EXPECT_EQ(profile->app_id, "*");
  EXPECT_EQ(profile->expires, "");

  EXPECT_FALSE(read_provisioning_profile((dir / "absent.mobileprovision").string()));

  // A file that can be read but holds no plist still yields a profile, unlike an absent one. Its
  // text fields are empty apart from the name, and its kind is AppStore because no key points to
  // another.
  write(dir / "notes.txt", "no plist at all");
  auto plain = read_provisioning_profile((dir / "notes.txt").string());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (ProvisioningProfile{(dir / "notes.txt").string(), "notes", "", "", "",
                                         ProfileKind::AppStore}));
}

// A's value comes back trimmed and from the nearest element, not from the later string. B is
// followed by a boolean, so it has no text, and D's string is never closed. B also has a line
// break between key and value, which plist_bool must skip.
TEST(PlistText, FindsTheFirstValueAfterTheKey) {
  const std::string text =
      "<key>A</key><date> 2030-01-01T00:00:00Z </date><string>later</string>"
      "<key>B</key>\n  <true/><key>C</key><false/><key>D</key><string>open";
  EXPECT_EQ(plist_text(text, "A"), "2030-01-01T00:00:00Z");
  EXPECT_EQ(plist_text(text, "B"), std::nullopt);
  EXPECT_EQ(plist_text(text, "D"), std::nullopt);
  EXPECT_EQ(plist_text(text, "Z"), std::nullopt);
  EXPECT_TRUE(plist_bool(text, "B"));
  EXPECT_FALSE(plist_bool(text, "C"));
  EXPECT_FALSE(plist_bool(text, "Z"));
}

// The defaults pass the expiry and distribution checks, so a test only names what it wants to
// vary. The team is fixed as TEAM1.
ProvisioningProfile profile_for(std::string app_id, std::string expires = "2099-12-31",
                                ProfileKind kind = ProfileKind::AppStore) {
  return {"/p.mobileprovision", "P", std::move(app_id), "TEAM1", std::move(expires), kind};
}

CheckRow row(std::string label, std::string detail, bool ok) {
  CheckRow r;
  r.label = std::move(label);
  r.detail = std::move(detail);
  r.ok = ok;
  return r;
}

// The team is taken from the last pair of brackets in the identity, so "Acme (UK) Ltd (TEAM1)"
// gives TEAM1 and not UK. When the identity names no team, the fourth row is left out instead of
// failing.
TEST(ProfileCheckRows, RowsAndTheirDetails) {
  auto rows = profile_check_rows(profile_for("com.acme.app"), "com.acme.app",
                                 "Apple Distribution: Acme (UK) Ltd (TEAM1)");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0],
            row("Matches bundle ID", "Profile is for com.acme.app · app is com.acme.app", true));
  EXPECT_EQ(rows[1], row("Not expired", "Expires 2099-12-31", true));
  EXPECT_EQ(rows[2], row("App Store distribution", "App Store profile", true));
  EXPECT_EQ(rows[3],
            row("Same team as signing identity", "Profile team TEAM1 · identity team TEAM1", true));

  // A missing expiry date passes its row, whereas a missing bundle ID fails against "com.acme.*".
  rows = profile_check_rows(profile_for("com.acme.*", "", ProfileKind::AdHoc), "",
                            "Apple Distribution: Acme");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].detail, "Profile is for com.acme.* · app is not set");
  EXPECT_FALSE(rows[0].ok);
  EXPECT_EQ(rows[1], row("Not expired", "No expiry date found", true));
  EXPECT_EQ(rows[2], row("App Store distribution", "Ad Hoc profile", false));

  rows = profile_check_rows(profile_for("x"), "x", "Apple Development: Me (OTHER)");
  EXPECT_FALSE(rows[3].ok);
  EXPECT_EQ(rows[3].detail, "Profile team TEAM1 · identity team OTHER");
  // A "(" only after the last ")" names no team.
  EXPECT_EQ(profile_check_rows(profile_for("x"), "x", "Odd) name (").size(), 3u);
}

// A lone "*" matches even an empty bundle ID. The dot before a trailing "*" counts, so
// "com.acme.*" rejects "com.acmex". Without a wildcard the whole ID must be equal, including its
// case.
TEST(ProfileCheckRows, AppIdMatching) {
  struct Case {
    const char* app_id;
    const char* bundle_id;
    bool ok;
  };
  for (const auto& c :
       {Case{"*", "", true}, Case{"*", "anything", true}, Case{"com.acme.*", "com.acme.app", true},
        Case{"com.acme.*", "com.acmex", false}, Case{"com.acme.app", "com.acme.app", true},
        Case{"com.acme.app", "com.acme.App", false},
        Case{"com.acme.app", "com.acme.app.x", false}}) {
    EXPECT_EQ(profile_check_rows(profile_for(c.app_id), c.bundle_id, "")[0].ok, c.ok)
        << c.app_id << " / " << c.bundle_id;
  }
}

// A profile is still good on its expiry date and expired the day after. An empty date never counts
// as expired. A bare "2024" does, which fits a plain text comparison, where a prefix sorts before
// the longer "2024-03-01".
TEST(ProfileIsExpired, ByDate) {
  EXPECT_FALSE(profile_is_expired_on(profile_for("x", "2024-03-01"), "2024-03-01"));
  EXPECT_TRUE(profile_is_expired_on(profile_for("x", "2024-02-29"), "2024-03-01"));
  EXPECT_FALSE(profile_is_expired_on(profile_for("x", ""), "2024-03-01"));
  EXPECT_TRUE(profile_is_expired_on(profile_for("x", "2024"), "2024-03-01"));

  const auto now = core::utc_now_seconds();
  EXPECT_FALSE(profile_is_expired(profile_for("x", core::utc_date(now))));
  // 86400 seconds are one day, so this is yesterday's date in UTC.
  EXPECT_TRUE(profile_is_expired(profile_for("x", core::utc_date(now - 86400))));
  auto rows = profile_check_rows(profile_for("x", core::utc_date(now - 86400)), "x", "");
  EXPECT_FALSE(rows[1].ok);
}

// The shared file name exists in both folders and the copy under MobileDevice wins, hence
// com.first and not com.second. The upper-case extension and the text file are both passed over.
TEST_F(Profiles, ListsBothFoldersWithEachFileNameOnce) {
  const auto home = dir / "home";
  const auto first = home / "Library/MobileDevice/Provisioning Profiles";
  const auto second = home / "Library/Developer/Xcode/UserData/Provisioning Profiles";
  signed_profile(first / "shared.mobileprovision", entries("TEAM1.com.first", "2030-01-01"));
  signed_profile(second / "shared.mobileprovision", entries("TEAM1.com.second", "2030-01-01"));
  signed_profile(second / "only.mobileprovision", entries("TEAM1.com.only", "2030-01-01"));
  signed_profile(second / "upper.MOBILEPROVISION", entries("TEAM1.com.upper", "2030-01-01"));
  write(second / "readme.txt", "x");

  // The listing has to run while HOME points at the temporary folder, so both sit in one lambda
  // and the override ends with it.
  auto profiles = [&] {
    bq::testing::ScopedEnv scoped_home("HOME", home.string());
    return list_provisioning_profiles();
  }();

  std::vector<std::string> ids;
  for (const auto& p : profiles) ids.push_back(p.app_id);
  // Sorted so that the test does not depend on the order in which the files are listed.
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"com.first", "com.only"}));
}

}  // namespace
}  // namespace bq::doctor
