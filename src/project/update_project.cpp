/*
 * Applies edits to a project's record and gets the result onto disk. With a UI runtime, the edit
 * goes into the record's signal, a snapshot goes to the folder's queue, and a job on the blocking
 * pool writes it and posts the outcome back. Without a runtime, the save runs inside the call.
 * Queues are shared by folder, not by record, so two records of one folder never have their queued
 * saves running at once.
 */
#include "project/update_project.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>  // before Asio with Boost 1.74

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "project/project_file.hpp"
#include "ui/runtime_internal.hpp"
#include "ui/task.hpp"

namespace bq {
namespace {

// Stops at the largest value instead of wrapping round to 0.
void raise(std::uint32_t& number) {
  if (number < std::numeric_limits<std::uint32_t>::max()) ++number;
}

bool is_first_language(const ProjectState& state, const std::string& language) {
  return !state.locales.empty() && state.locales.front() == language;
}

template <class T>
void erase_at(std::vector<T>& items, std::size_t index) {
  if (index < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

// The visitor behind apply_project_change, with one overload for each kind of change. It edits
// only the state it is given and saves nothing. An index past the end of a list is ignored, except
// in SetCaption, which grows the list.
struct Apply {
  ProjectState& s;

  void operator()(const change::SetText& c) { s.*c.field = c.value; }
  void operator()(const change::SetFlag& c) { s.*c.field = c.checked; }
  void operator()(const change::SetBuildNumber& c) { c.setter(s, c.number); }
  void operator()(const change::RaiseIosBuildNumber&) { raise(s.ios_build_number); }
  void operator()(const change::RaiseAndroidVersionCode&) { raise(s.android_version_code); }
  void operator()(const change::ChoosePlatform& c) {
    // The two export flags are derived from the platform and must change with it: Ios (1) gives
    // true and false, IosAndroid (3) gives true for both, Desktop (0) gives false for both.
    s.platform_type = c.platform;
    s.export_ios = targets_ios(c.platform);
    s.export_android = targets_android(c.platform);
  }
  void operator()(const change::RemoveIcon&) { s.logo_path.reset(); }
  void operator()(const change::SetStoreSize& c) {
    auto& list = s.*c.list;
    if (c.index < list.size()) list[c.index] = c.checked;
  }
  void operator()(const change::TakeRecentPrompt& c) {
    if (c.index < s.theme_history.size()) s.theme_prompt = s.theme_history[c.index];
  }
  void operator()(const change::AddLanguage& c) {
    if (std::ranges::find(s.locales, c.code) != s.locales.end()) return;
    s.locales.push_back(c.code);
    // RemoveLanguage leaves a language's images and texts in their maps, so try_emplace keeps the
    // images of a language that is added back instead of emptying them.
    s.locale_sources.try_emplace(c.code);
    pad_image_texts(s, c.code, 0);
  }
  void operator()(const change::RemoveLanguage& c) {
    std::erase(s.locales, c.code);
    // When the last language is removed, `locale` keeps its old value, as there is no first
    // language to take.
    if (!s.locales.empty()) s.locale = s.locales.front();
  }
  void operator()(const change::SetCaption& c) {
    // Padding must come first, because the index below is not checked: a caption for index 2 needs
    // a list of at least three entries.
    pad_image_texts(s, c.language, c.index + 1);
    auto pick = [&](TextPair& pair) -> std::string& {
      return c.part == change::CaptionPart::Title ? pair.first : pair.second;
    };
    pick(s.locale_texts[c.language][c.index]) = c.value;
    // For the first language, manual_texts holds a second copy of the captions, which is updated
    // here too but never grown.
    if (is_first_language(s, c.language) && c.index < s.manual_texts.size())
      pick(s.manual_texts[c.index]) = c.value;
  }
  void operator()(const change::RemoveImage& c) {
    // Images and captions are matched by index, so the same index leaves each list. Using find
    // keeps a removal from creating entries for a language that has none.
    if (auto images = s.locale_sources.find(c.language); images != s.locale_sources.end())
      erase_at(images->second, c.index);
    if (is_first_language(s, c.language)) erase_at(s.manual_texts, c.index);
    if (auto texts = s.locale_texts.find(c.language); texts != s.locale_texts.end())
      erase_at(texts->second, c.index);
  }
  void operator()(const change::SetStoreText& c) { s.store_texts[c.language].*c.field = c.value; }
  void operator()(const change::CopyStoreTexts& c) {
    auto source = s.store_texts.find(c.from);
    if (source == s.store_texts.end()) return;
    // Copied before operator[] runs, since adding the target entry might invalidate `source`.
    StoreText copy = source->second;
    s.store_texts[c.to] = std::move(copy);
  }
  void operator()(const change::RecordRelease& c) {
    s.releases.insert(s.releases.begin(), c.record);
    // The newest record is at the front, so cutting the tail drops the oldest.
    if (s.releases.size() > max_release_records) s.releases.resize(max_release_records);
  }
};

// The saves of one project folder: at most one running on the blocking pool and
// one waiting; a newer state replaces the waiting one, so the newest wins.
struct SaveQueue {
  std::mutex mutex;
  std::condition_variable idle;
  bool running = false;
  std::shared_ptr<const ProjectState> waiting;
};

// The path is normalised as text only, without touching the disk: "a/./b" and "a/b" share one
// queue, but a symbolic link and its target do not.
std::string folder_key(const std::filesystem::path& folder) {
  return folder.lexically_normal().string();
}

std::mutex& queues_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::shared_ptr<SaveQueue>>& queues() {
  static std::map<std::string, std::shared_ptr<SaveQueue>> by_folder;
  return by_folder;
}

// Queues are never removed from the map, so a folder keeps the same mutex and condition for the
// whole run of the program.
std::shared_ptr<SaveQueue> queue_for(const std::string& key) {
  std::lock_guard lock(queues_mutex());
  auto& queue = queues()[key];
  if (!queue) queue = std::make_shared<SaveQueue>();
  return queue;
}

// UI thread only: the signal that shows each folder's last save failure, so the
// pool's jobs never hold a reactive handle.
std::map<std::string, ui::Signal<std::optional<std::string>>>& warning_signals() {
  static std::map<std::string, ui::Signal<std::optional<std::string>>> by_folder;
  return by_folder;
}

// Saves the snapshot, then each newer one that arrived meanwhile; each outcome is
// handed to the UI thread for the lasting warning.
// Counted as the runtime's blocking work while it runs, so whatever waits for
// that work to settle (the tests' harness) waits for the saves too.
void run_saves(std::shared_ptr<SaveQueue> queue, std::filesystem::path folder,
               std::shared_ptr<const ProjectState> snapshot,
               std::shared_ptr<ui::detail::Runtime::PostGate> gate, std::weak_ptr<bool> alive,
               std::shared_ptr<std::atomic<int>> in_flight) {
  const std::string key = folder_key(folder);
  for (;;) {
    // Written without holding the queue's lock, so a thread queueing a newer state does not wait
    // for the disk.
    auto saved = save_project_state(folder, *snapshot);
    snapshot.reset();
    std::optional<std::string> problem;
    if (!saved) problem = saved.error().message;
    // The signal is looked up by key only once the posted function runs, after checking that the
    // runtime still exists. A successful save posts an empty problem, which clears an earlier
    // warning.
    gate->post([alive, key, problem = std::move(problem)] {
      if (!alive.lock()) return;
      auto found = warning_signals().find(key);
      if (found != warning_signals().end() && found->second.alive()) found->second.set(problem);
    });
    // Looking for a waiting state and clearing `running` must happen under one lock. Otherwise a
    // state queued between the two steps would wait with no job left to save it.
    std::lock_guard lock(queue->mutex);
    if (!queue->waiting) {
      queue->running = false;
      queue->idle.notify_all();
      --*in_flight;
      return;
    }
    snapshot = std::move(queue->waiting);
  }
}

void show_save_outcome(const ProjectRecord& record, const Result<void>& saved) {
  if (record.save_error.alive())
    record.save_error.set(saved ? std::nullopt : std::optional<std::string>(saved.error().message));
}

// The record as it stands now goes to the folder's queue. The snapshot shares
// the record's language maps, so taking it costs the same for any number of
// languages, and it never changes while the save reads it.
void queue_save(const ProjectRecord& record, ui::detail::Runtime& runtime) {
  const std::filesystem::path folder = record.folder;
  const std::string key = folder_key(folder);
  // Stored again on every save, so outcomes reach the signal of the record that was queued last
  // for this folder.
  if (record.save_error.alive()) warning_signals()[key] = record.save_error;
  auto snapshot = std::make_shared<const ProjectState>(record.state.peek());
  auto queue = queue_for(key);
  {
    std::lock_guard lock(queue->mutex);
    // If A is being written when B and then C arrive, C replaces B and the file goes from A
    // straight to C.
    if (queue->running) {
      queue->waiting = std::move(snapshot);
      return;
    }
    queue->running = true;
  }
  auto in_flight = runtime.blocking_in_flight;
  // Raised before the job is posted, so there is no moment when a save is pending but not counted.
  // run_saves lowers it once, when it finds nothing more to write.
  ++*in_flight;
  ui::detail::post_blocking([queue, folder, snapshot = std::move(snapshot),
                             gate = runtime.post_gate, alive = std::weak_ptr<bool>(runtime.alive),
                             in_flight]() mutable {
    run_saves(std::move(queue), std::move(folder), std::move(snapshot), std::move(gate),
              std::move(alive), std::move(in_flight));
  });
}

}  // namespace

void wait_for_project_saves(const std::filesystem::path& project_folder) {
  auto queue = queue_for(folder_key(project_folder));
  std::unique_lock lock(queue->mutex);
  // Returns at once for a folder that has had no saves, because queue_for makes an idle queue for
  // it.
  queue->idle.wait(lock, [&] { return !queue->running && !queue->waiting; });
}

void wait_for_all_project_saves() {
  std::vector<std::shared_ptr<SaveQueue>> all;
  {
    // The pointers are copied so the map's lock is released before waiting; holding it would block
    // queue_for for every folder. Queues created after this copy are not waited for.
    std::lock_guard lock(queues_mutex());
    for (const auto& [key, queue] : queues()) all.push_back(queue);
  }
  for (const auto& queue : all) {
    std::unique_lock lock(queue->mutex);
    queue->idle.wait(lock, [&] { return !queue->running && !queue->waiting; });
  }
}

void set_ios_build_number(ProjectState& state, std::uint32_t number) {
  state.ios_build_number = number;
}

void set_android_version_code(ProjectState& state, std::uint32_t number) {
  state.android_version_code = number;
}

bool is_checked(std::string_view value) {
  return value == "true";
}

std::optional<std::string> hex_colour_value(std::string_view typed) {
  // The "#" is optional when typing and the letter case is kept: "1a2B3c" gives "#1a2B3c", while
  // "#fff" has four characters and is refused.
  std::string colour = typed.starts_with('#') ? std::string(typed) : "#" + std::string(typed);
  if (colour.size() != 7) return std::nullopt;
  for (char c : std::string_view(colour).substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return std::nullopt;
  return colour;
}

void apply_project_change(ProjectState& state, const ProjectChange& change) {
  std::visit(Apply{state}, change);
}

void update_project(const ProjectRecord& record, const std::function<void(ProjectState&)>& change) {
  auto* runtime = ui::detail::current_runtime();
  if (!runtime) {
    // No UI thread to come back to: the save is made here and now.
    Result<void> saved;
    record.state.write([&](ProjectState& state) {
      change(state);
      saved = save_project_state(record.folder, state);
    });
    show_save_outcome(record, saved);
    return;
  }
  // The edit shows at once; the file follows on the blocking pool.
  record.state.write([&](ProjectState& state) { change(state); });
  // Must follow the write, because the snapshot is taken from the record's current state.
  queue_save(record, *runtime);
}

// For a record whose state has already been edited: it saves what is there and changes nothing.
// Without a runtime the save is finished when this returns.
void save_project_later(const ProjectRecord& record) {
  auto* runtime = ui::detail::current_runtime();
  if (!runtime) {
    show_save_outcome(record, save_project_state(record.folder, record.state.peek()));
    return;
  }
  queue_save(record, *runtime);
}

void update_project(const ProjectRecord& record, const ProjectChange& change) {
  update_project(record, [&](ProjectState& state) { apply_project_change(state, change); });
}

}  // namespace bq
