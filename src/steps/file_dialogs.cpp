/*
 * Shows a native open or save dialog and returns the chosen path without holding up the UI. Each
 * task fills in a request, waits for the dialog on a pool thread and resumes with the answer.
 */
#include "steps/file_dialogs.hpp"

#include <utility>

#include "platform/dialogs.hpp"

namespace bq::steps {

namespace fs = std::filesystem;

namespace {

// Blocks the calling (pool) thread only.
std::optional<fs::path> ask(const platform::DialogRequest& request) {
  auto paths = platform::wait_for_dialog(request);
  // No path at all is how a cancelled dialog is reported.
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

}  // namespace

ui::Task<std::optional<fs::path>> pick_one_file(std::string title, std::string filter_name,
                                                std::vector<std::string> extensions) {
  platform::DialogRequest request;
  request.kind = platform::DialogRequest::Kind::open_file;
  request.title = std::move(title);
  request.filters = {{std::move(filter_name), std::move(extensions)}};
  auto open = [request] { return ask(request); };
  auto answer = co_await ui::run_blocking(open);
  // The outer layer tells whether the pool call worked, the inner one whether a file was chosen. A
  // failed call therefore looks like a cancel.
  co_return answer ? *answer : std::nullopt;
}

ui::Task<std::optional<fs::path>> pick_save_file(std::string title, std::string suggested_name) {
  platform::DialogRequest request;
  request.kind = platform::DialogRequest::Kind::save_file;
  request.title = std::move(title);
  request.suggested_name = std::move(suggested_name);
  auto save = [request] { return ask(request); };
  auto answer = co_await ui::run_blocking(save);
  co_return answer ? *answer : std::nullopt;
}

}  // namespace bq::steps
