#pragma once
// The bearer token of one job run, signed again before it expires: a token
// lives 20 minutes, while a review poll alone may wait 30 and one display
// type's uploads may take longer on a slow line. Ask it before every request.
#include <chrono>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "ui/task.hpp"

namespace bq::stores {

class AscTokenKeeper {
 public:
  explicit AscTokenKeeper(std::filesystem::path project) : project_(std::move(project)) {}

  // The token, signed afresh when none is held or the held one is 15 minutes
  // old (by the wall clock, or by the waits the job has made, whichever is more).
  ui::Task<Result<std::string>> token();
  // A job's wait of the given (unscaled) length counts towards the token's age.
  void waited(std::chrono::steady_clock::duration nominal) { waited_ += nominal; }
  // How many tokens were signed so far.
  int signed_count() const { return signed_; }

 private:
  std::filesystem::path project_;
  std::string token_;
  std::chrono::steady_clock::time_point made_{};
  std::chrono::steady_clock::duration waited_{};
  int signed_ = 0;
};

}  // namespace bq::stores
