#pragma once
// Google Play edits: every Google Play job works inside one, opened by insert
// and ended by commit (the changes take effect) or delete (they are dropped).
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/quit_cleanups.hpp"
#include "stores/play_auth.hpp"
#include "stores/store_request.hpp"
#include "ui/task.hpp"

namespace bq::stores {

// The edit id of an insert's answer, or the text that tells the user what to do.
[[nodiscard]] Result<std::string> read_insert_answer(long status, const json::Value& answer);

ui::Task<Result<std::string>> insert_play_edit(PlayAuth& auth);

// How a commit ended: done, refused by Google Play, or sent without an answer
// coming back (a dropped connection, a time-out), so it may have gone through.
struct CommitOutcome {
  Result<void> result;
  bool answer_lost = false;
};
ui::Task<CommitOutcome> commit_play_edit_outcome(PlayAuth& auth, std::string edit_id);
ui::Task<Result<void>> commit_play_edit(PlayAuth& auth, std::string edit_id);

// Always completes; whether the edit went is not reported. When a new token
// cannot be had, the delete still goes out with the one held, and when Google
// refuses that one (401) it is sent once more with a fresh token.
ui::Task<void> delete_play_edit(PlayAuth& auth, std::string edit_id);

// send_store_request with the job's token, fetched again first when it is
// about to run out.
ui::Task<Result<json::Value>> send_play_request(PlayAuth& auth, StoreRequest request);

// An edit a job has opened and not yet committed or deleted. When the job's
// task is dropped on the way (the project was closed), the edit is deleted in
// the background, best effort, with a line in the console log; when the
// program quits while it is open, the exit deletes it (core/quit_cleanups).
// Declare it after the PlayAuth it refers to.
class OpenEdit {
 public:
  OpenEdit(const PlayAuth& auth, std::string id);
  OpenEdit(const OpenEdit&) = delete;
  OpenEdit& operator=(const OpenEdit&) = delete;
  ~OpenEdit();

  const std::string& id() const { return m_id; }
  // The job committed or deleted it.
  void settle() {
    m_open = false;
    m_on_quit.cancel();
  }

 private:
  const PlayAuth& m_auth;
  std::string m_id;
  bool m_open = true;
  core::QuitCleanup m_on_quit;
};

}  // namespace bq::stores
