#pragma once
// What the App Store job tests share: the store mock as BRIGHTQUAY_ASC_URL, a
// project folder with a real key, a harness, the job board and the record.
#include <algorithm>
#include <string>
#include <vector>

#include "jobs/job_board.hpp"
#include "project/update_project.hpp"
#include "stores/asc_key.hpp"
#include "stores/asc_mock.hpp"
#include "support/scoped_env.hpp"
#include "ui/testing.hpp"

namespace bq::testing {

struct AscJobFixture {
  AscMock store;
  AscKeyProject key;
  ui::testing::Harness harness;
  ScopedEnv base{"BRIGHTQUAY_ASC_URL", store.url()};
  jobs::JobBoard jobs = jobs::create_job_board(harness.scope());
  ProjectRecord record{ui::create_signal(harness.scope(), ProjectState{}), key.dir(),
                       ui::create_signal(harness.scope(), std::optional<std::string>())};

  std::vector<std::string> log(const jobs::JobLog& of) const { return of.peek(); }
  static bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::filesystem::path write_image(const std::string& relative, const std::string& bytes) const {
    auto file = key.dir() / relative;
    write_file(file, bytes);
    return file;
  }
};

}  // namespace bq::testing
