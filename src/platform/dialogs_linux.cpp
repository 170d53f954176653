/*
 * Routes each dialog request to whichever answerer is wired at that moment: none, a script file, a
 * native function or a page callback. The wiring functions change the mode and its data under one
 * mutex; show_dialog reads them under the same mutex and releases it before handing over.
 * wait_for_dialog builds on show_dialog and turns its callback into a blocking call.
 */
#include "platform/dialogs.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/atomic_file.hpp"

namespace bq::platform {
namespace {

enum class Mode { cancelling, scripted, native, page };

struct Wiring {
  std::mutex mutex;
  Mode mode = Mode::cancelling;
  std::filesystem::path script;
  // The script is read again for each dialog, so this count marks the next line only if lines are
  // appended, not removed.
  std::size_t lines_used = 0;
  NativeDialogs native = nullptr;
  PageDialogs page;
};

Wiring& wiring() {
  static Wiring instance;
  return instance;
}

// The script's lines; a last line without its line feed counts too, so a
// test that appends "path" without one is still heard.
std::vector<std::string> script_lines(const std::filesystem::path& script) {
  std::string text = core::read_file(script).value_or("");
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line feed adds no empty line: "a\n" gives just "a", as start then equals the size.
  // "a\n\nb" gives "a", "", "b".
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Call with the mutex held: it advances lines_used, so two dialogs opened at once get different
// lines.
std::vector<std::filesystem::path> scripted_answer(Wiring& w) {
  auto lines = script_lines(w.script);
  // No line is used up here, so one appended later still answers the next dialog.
  if (w.lines_used >= lines.size()) return {};
  const std::string& line = lines[w.lines_used++];
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  while (start <= line.size() && !line.empty()) {
    auto end = line.find('\t', start);
    if (end == std::string::npos) end = line.size();
    // Empty pieces are skipped: "/a", two tabs and "/b" give two paths.
    if (end > start) paths.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

}  // namespace

void show_dialog(const DialogRequest& request, DialogDone done) {
  auto& w = wiring();
  std::unique_lock lock(w.mutex);
  switch (w.mode) {
    case Mode::cancelling:
      lock.unlock();
      if (done) done({});
      return;
    case Mode::scripted: {
      auto answer = scripted_answer(w);
      lock.unlock();
      if (done) done(std::move(answer));
      return;
    }
    case Mode::native: {
      // Copied before unlocking, because the callee may open or wire dialogs itself and would
      // deadlock if the mutex were still held.
      NativeDialogs native = w.native;
      lock.unlock();
      native(request, std::move(done));
      return;
    }
    case Mode::page: {
      PageDialogs page = w.page;
      lock.unlock();
      page(request, std::move(done));
      return;
    }
  }
}

std::vector<std::filesystem::path> wait_for_dialog(const DialogRequest& request) {
  // Shared because std::function needs a copyable target and a promise can only be moved. The
  // answerer must call done exactly once: a second set_value throws.
  auto answer = std::make_shared<std::promise<std::vector<std::filesystem::path>>>();
  auto chosen = answer->get_future();
  show_dialog(request, [answer](std::vector<std::filesystem::path> paths) {
    answer->set_value(std::move(paths));
  });
  return chosen.get();
}

void use_native_dialogs(NativeDialogs open) {
  auto& w = wiring();
  std::lock_guard lock(w.mutex);
  w.mode = open ? Mode::native : Mode::cancelling;
  w.native = open;
}

void use_page_dialogs(PageDialogs open) {
  auto& w = wiring();
  std::lock_guard lock(w.mutex);
  // The test of open must come before the move below, which may leave it empty. An empty callback
  // means cancelling, so show_dialog has no empty function to call.
  w.mode = open ? Mode::page : Mode::cancelling;
  w.page = std::move(open);
}

void use_scripted_dialogs(std::filesystem::path script_file) {
  auto& w = wiring();
  std::lock_guard lock(w.mutex);
  w.mode = Mode::scripted;
  w.script = std::move(script_file);
  w.lines_used = 0;
}

void use_cancelling_dialogs() {
  auto& w = wiring();
  std::lock_guard lock(w.mutex);
  w.mode = Mode::cancelling;
}

}  // namespace bq::platform
