/*
 * Tries a project's Google Play access for real by authenticating, opening an edit and deleting it
 * again, then reports one final status. The first step that fails gives the text.
 */
#include "stores/play_connection_test.hpp"

#include <fmt/format.h>

#include "stores/play_auth.hpp"
#include "stores/play_edits.hpp"

namespace bq::stores {
namespace {

ui::Task<jobs::MessageJobState> try_connection(const std::filesystem::path& project,
                                               const std::string& package) {
  auto auth = co_await authenticate_play(project, package);
  if (!auth) co_return jobs::MessageJobState::failed(auth.error().message);
  auto edit_id = co_await insert_play_edit(*auth);
  if (!edit_id)
    co_return jobs::MessageJobState::failed(fmt::format("Authenticated, but cannot edit {}: {}",
                                                        auth->package, edit_id.error().message));
  // Covers the time until settle(): if the task is dropped while the delete is under way, the
  // guard still sends one.
  OpenEdit edit(*auth, *edit_id);
  co_await delete_play_edit(*auth, edit.id());
  edit.settle();
  co_return jobs::MessageJobState::done(fmt::format("Connected · can edit {}", auth->package));
}

}  // namespace

ui::Task<void> test_play_connection(std::filesystem::path project, std::string package,
                                    ui::Signal<jobs::MessageJobState> status) {
  auto result = co_await try_connection(project, package);
  // The signal may have gone away while the requests ran.
  if (status.alive()) status.set(std::move(result));
}

}  // namespace bq::stores
