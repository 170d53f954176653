#include "stores/asc_ipa_upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stores/asc_job_fixture.hpp"

namespace bq::stores {
namespace {

using bq::testing::AscJobFixture;
using bq::testing::read_file;
using bq::testing::sh;
using bq::testing::shell_quoted;
using bq::testing::write_script;
using ::testing::ElementsAre;

// A fake xcrun on PATH that reports its arguments and the key folder it got.
struct IpaRun : AscJobFixture {
  std::filesystem::path bin = key.dir() / "bin";
  std::filesystem::path report = key.dir() / "report.txt";
  std::filesystem::path ipa = key.dir() / "Acme.ipa";
  bq::testing::EnvOverrides path_env;

  explicit IpaRun(int exit_code) {
    write_script(bin / "xcrun",
                 "dir=\"$API_PRIVATE_KEYS_DIR\"\n"
                 "{ echo \"$@\"; stat -c %a \"$dir\"; stat -c %a \"$dir\"/AuthKey_KEY123.p8; "
                 "cmp -s \"$dir\"/AuthKey_KEY123.p8 " +
                     shell_quoted(key.key_path.string()) + " && echo same; echo \"$dir\"; } > " +
                     shell_quoted(report.string()) +
                     "\n"
                     "echo 'No errors uploading'\n"
                     "exit " +
                     std::to_string(exit_code));
    path_env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    std::string script =
        "import zipfile,plistlib,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w')\n"
        "z.writestr('Payload/Acme.app/Info.plist', plistlib.dumps({'CFBundleIdentifier':"
        "'com.example.app','CFBundleShortVersionString':'1.2.0','CFBundleVersion':'7'}))\n"
        "z.close()\n";
    sh("/usr/bin/python3 -c " + shell_quoted(script) + " " + shell_quoted(ipa.string()));
  }
  void run() {
    jobs.ipa_upload_job.set(jobs::MessageJobState::running("Uploading IPA…"));
    IpaUploadInput input{key.dir(), {ipa, {}, 1}, jobs.ipa_upload_log, record, jobs.ipa_upload_job};
    ui::spawn(harness.scope(), upload_ipa(std::move(input)));
    // The runner polls on the harness clock while the fake uploader runs in real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (jobs.ipa_upload_job.peek().is_running() && std::chrono::steady_clock::now() < deadline) {
      harness.advance(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::vector<std::string> report_lines() const {
    std::vector<std::string> out;
    std::stringstream text(read_file(report));
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
  }
};

TEST(IpaUpload, RunsTheUploaderWithAPrivateKeyCopyAndRecordsTheBuild) {
  IpaRun t(0);
  t.run();
  ASSERT_EQ(t.jobs.ipa_upload_job.peek(), jobs::MessageJobState::done("Uploaded 1.2.0 (7)"));
  auto report = t.report_lines();
  ASSERT_EQ(report.size(), 5u);
  EXPECT_EQ(report[0], "altool --upload-app --type ios --file " + t.ipa.string() +
                           " --apiKey KEY123 --apiIssuer issuer-9");
  EXPECT_EQ(report[1], "700");
  EXPECT_EQ(report[2], "600");
  EXPECT_EQ(report[3], "same");
  EXPECT_FALSE(std::filesystem::exists(report[4]));
  EXPECT_THAT(t.log(t.jobs.ipa_upload_log),
              ElementsAre("📦 Acme.ipa — version 1.2.0 (7)",
                          "⬆  Uploading with xcrun altool (this can take a few minutes)…",
                          "No errors uploading",
                          "🎉 Uploaded. App Store Connect needs a few minutes to process it before "
                          "it can be submitted."));
  const auto& releases = t.record.state.peek().releases;
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].action, "Uploaded build");
  EXPECT_EQ(releases[0].build, 7u);
}

TEST(IpaUpload, FailuresKeepTheOutputAndLeaveNoKeyBehind) {
  {
    IpaRun t(1);
    t.run();
    EXPECT_EQ(t.jobs.ipa_upload_job.peek(),
              jobs::MessageJobState::failed("altool exited with code 1"));
    EXPECT_TRUE(IpaRun::has_line(t.log(t.jobs.ipa_upload_log), "No errors uploading"));
    EXPECT_FALSE(std::filesystem::exists(t.report_lines().at(4)));
    EXPECT_TRUE(t.record.state.peek().releases.empty());
  }
  {
    IpaRun t(0);
    t.key.write_env("APP_STORE_CONNECT_API_KEY_KEY_ID=KEY123\n");
    t.run();
    EXPECT_EQ(t.jobs.ipa_upload_job.peek(),
              jobs::MessageJobState::failed("Missing APP_STORE_CONNECT_API_KEY_ISSUER_ID in .env"));
    EXPECT_TRUE(t.log(t.jobs.ipa_upload_log).empty());
  }
  {
    IpaRun t(0);
    std::filesystem::remove(t.key.key_path);
    t.run();
    EXPECT_EQ(t.jobs.ipa_upload_job.peek(),
              jobs::MessageJobState::failed("Cannot read .p8 key at " + t.key.key_path.string() +
                                            ": No such file or directory"));
    EXPECT_FALSE(std::filesystem::exists(t.report));
  }
}

}  // namespace
}  // namespace bq::stores
