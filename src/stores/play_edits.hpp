#pragma once
// Google Play edits: every Google Play job works inside one, opened by insert
// and ended by commit (the changes take effect) or delete (they are dropped).
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "stores/play_auth.hpp"
#include "ui/task.hpp"

namespace bq::stores {

// The edit id of an insert's answer, or the text that tells the user what to do.
[[nodiscard]] Result<std::string> read_insert_answer(long status, const json::Value& answer);

ui::Task<Result<std::string>> insert_play_edit(PlayAuth& auth);
ui::Task<Result<void>> commit_play_edit(PlayAuth& auth, std::string edit_id);
// Always completes; whether the edit went is not reported.
ui::Task<void> delete_play_edit(PlayAuth& auth, std::string edit_id);

}  // namespace bq::stores
