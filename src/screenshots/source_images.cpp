/*
 * Asks for image files and adds the chosen ones to one language's list. The click handler fixes
 * the language, the coroutine waits for the dialog on a pool thread, and append_source_images()
 * then changes images and captions in a single project update.
 */
#include "screenshots/source_images.hpp"

#include <algorithm>
#include <memory>

#include "platform/dialogs.hpp"

namespace bq::screenshots {

namespace fs = std::filesystem;

namespace {

// Blocks the calling (pool) thread only.
std::vector<fs::path> ask_for_images() {
  platform::DialogRequest request;
  request.kind = platform::DialogRequest::Kind::open_files;
  request.filters = {{"Images", {"png", "jpg", "jpeg"}}};
  return platform::wait_for_dialog(request);
}

}  // namespace

void append_source_images(ProjectState& project, const std::string& language,
                          const std::vector<fs::path>& chosen) {
  auto& images = project.locale_sources[language];
  for (const auto& path : chosen) {
    // Component by component, so "a//b" and "a/b" are one file.
    bool held = std::ranges::any_of(images, [&](const std::string& existing) {
      return fs::path(existing).lexically_normal() == path.lexically_normal();
    });
    if (!held) images.push_back(path.string());
  }
  pad_image_texts(project, language, images.size());
}

ui::Task<void> add_source_images(std::string language, ProjectRecord record) {
  auto ask = [] { return ask_for_images(); };
  auto answer = co_await ui::run_blocking(ask);
  // No answer or an empty one leaves the project untouched.
  if (!answer || answer->empty()) co_return;
  auto chosen = std::move(*answer);
  update_project(record,
                 [&](ProjectState& project) { append_source_images(project, language, chosen); });
}

void start_add_images(const workspace::Ws& ws) {
  ui::spawn(ws.view_scope, add_source_images(ws.language.peek(), workspace::project_record(ws)));
}

}  // namespace bq::screenshots
