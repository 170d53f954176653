#pragma once
// What the Google Play tests share: an RSA service-account key made once per
// test program, a project folder whose fastlane/.env names it, a way to run a
// UI task without a result to its end, and the job members a job writes.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "jobs/job_board.hpp"
#include "project/project_file.hpp"
#include "project/update_project.hpp"
#include "stores/run_task.hpp"
#include "support/temp_folder.hpp"
#include "ui/task.hpp"
#include "ui/testing.hpp"

namespace bq::testing {

struct RsaKey {
  std::string private_pem;
  std::string public_pem;
};

inline const RsaKey& test_rsa_key() {
  static const RsaKey key = [] {
    TempFolder folder;
    auto pem = (folder / "key.pem").string();
    sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + shell_quoted(pem));
    return RsaKey{read_file(pem), sh("openssl pkey -in " + shell_quoted(pem) + " -pubout")};
  }();
  return key;
}

inline constexpr const char* test_client_email = "publisher@demo-project.iam.gserviceaccount.com";

inline std::string service_account_json(
    const std::string& private_pem = test_rsa_key().private_pem) {
  return nlohmann::json{{"type", "service_account"},
                        {"project_id", "demo-project"},
                        {"client_email", test_client_email},
                        {"private_key", private_pem}}
      .dump(2);
}

// A project folder with the key file and a fastlane/.env that names it.
struct PlayProject {
  explicit PlayProject(const std::string& extra_env = {}) {
    write_file(folder / "keys" / "play.json", service_account_json());
    write_file(
        folder / "fastlane" / ".env",
        "GOOGLE_PLAY_JSON_KEY=" + (folder / "keys" / "play.json").string() + "\n" + extra_env);
  }
  std::filesystem::path path() const { return folder.path(); }
  TempFolder folder;
};

namespace detail {
inline ui::Task<void> finish(ui::Task<void> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}
}  // namespace detail

// run_task (run_task.hpp) for a task without a result.
inline void run_to_end(ui::testing::Harness& harness, ui::Task<void> task) {
  auto done = std::make_shared<bool>(false);
  ui::spawn(harness.scope(), detail::finish(std::move(task), done));
  harness.run_until_idle();
  if (!*done) throw std::logic_error("the task did not finish");
}

// The job members and project record a Google Play job writes, in a harness.
struct PlayJobBench {
  PlayJobBench()
      : jobs(jobs::create_job_board(harness.scope())),
        record{ui::create_signal(harness.scope(), ProjectState{}), project.path(),
               ui::create_signal(harness.scope(), std::optional<std::string>())} {}
  ui::testing::Harness harness;
  PlayProject project;
  jobs::JobBoard jobs;
  ProjectRecord record;
};

}  // namespace bq::testing
