#include "project/project_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "platform/known_folders.hpp"

namespace bq {
namespace {

constexpr std::string_view en_us = "en-US";

std::mutex& problems_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::string>& problems() {
  static std::map<std::string, std::string> by_folder;
  return by_folder;
}

std::map<std::string, std::string>& restore_notes() {
  static std::map<std::string, std::string> by_folder;
  return by_folder;
}

std::string folder_key(const std::filesystem::path& folder) {
  return folder.lexically_normal().string();
}

void set_problem(const std::filesystem::path& folder, std::optional<std::string> problem) {
  std::lock_guard lock(problems_mutex());
  if (problem) {
    problems()[folder_key(folder)] = std::move(*problem);
  } else {
    problems().erase(folder_key(folder));
  }
}

// Far above the largest real record (tens of MB), far below what a link to a
// device or a sparse file handed over with a project could make us allocate.
constexpr std::size_t max_record_bytes = 256 * 1024 * 1024;

// What the last save of each file left on disk, or what the file was when the
// last load read it as a record: a file that still matches is known to be a
// record and needs no reading before it is replaced.
struct WrittenFile {
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
};

std::map<std::string, WrittenFile>& last_written() {
  static std::map<std::string, WrittenFile> by_file;
  return by_file;
}

std::optional<WrittenFile> file_identity(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return WrittenFile{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool is_last_written(const std::filesystem::path& file) {
  auto now = file_identity(file);
  if (!now) return false;
  std::lock_guard lock(problems_mutex());
  auto found = last_written().find(file.lexically_normal().string());
  if (found == last_written().end()) return false;
  const auto& then = found->second;
  return then.device == now->device && then.inode == now->inode && then.size == now->size &&
         then.modified.tv_sec == now->modified.tv_sec &&
         then.modified.tv_nsec == now->modified.tv_nsec;
}

void remember_identity(const std::filesystem::path& file, std::optional<WrittenFile> identity) {
  std::lock_guard lock(problems_mutex());
  if (identity)
    last_written().insert_or_assign(file.lexically_normal().string(), *identity);
  else
    last_written().erase(file.lexically_normal().string());
}

void remember_written(const std::filesystem::path& file) {
  remember_identity(file, file_identity(file));
}

enum class Remember { no, yes };

// With Remember::yes a file that reads is remembered as it was before the read:
// a change during the read then leaves it different from what is remembered.
std::optional<ProjectState> read_record(const std::filesystem::path& file,
                                        Remember remember = Remember::no) {
  const auto before = remember == Remember::yes ? file_identity(file) : std::nullopt;
  auto text = core::read_regular_file(file, max_record_bytes);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  auto read = parse_project_state(*text);
  if (!read) return std::nullopt;
  if (remember == Remember::yes) remember_identity(file, before);
  return std::move(*read);
}

// What brightquay.json held before a rewrite in place, kept in the program's
// data folder (the project folder is the one that refused a temporary file).
std::filesystem::path in_place_copy_of(const std::filesystem::path& file) {
  auto data = platform::local_data_folder();
  if (!data) return {};
  std::error_code ec;
  auto absolute = std::filesystem::absolute(file, ec).lexically_normal();
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a: a stable name per project file
  for (unsigned char c : absolute.native()) hash = (hash ^ c) * 0x100000001b3ULL;
  return *data / "veldtorn" / "brightquay" / "interrupted-saves" /
         fmt::format("{:016x}.json", hash);
}

// A rewrite in place that was killed before it finished leaves a file that does
// not parse and the copy of the record before it: the copy is put back. A copy
// beside a record that reads is one the rewrite finished without removing.
std::optional<ProjectState> recover_interrupted_save(const std::filesystem::path& folder,
                                                     std::optional<ProjectState> read) {
  const auto file = project_file_path(folder);
  const auto copy = in_place_copy_of(file);
  std::error_code ec;
  if (copy.empty() || !std::filesystem::is_regular_file(copy, ec)) return read;
  if (read) {
    std::filesystem::remove(copy, ec);
    return read;
  }
  if (!read_record(copy)) return read;
  if (auto restored = core::restore_in_place_copy(file, copy); !restored) {
    std::fputs(fmt::format("[Brightquay] \u26A0\uFE0F  Failed to restore {} from {}: {}\n",
                           file.string(), copy.string(), restored.error().message)
                   .c_str(),
               stderr);
    return read_record(copy);
  }
  auto note = fmt::format(
      "A save of {} was interrupted before it finished; the record as it was before that save "
      "has been put back.",
      file.string());
  std::fputs(fmt::format("[Brightquay] \u26A0\uFE0F  {}\n", note).c_str(), stderr);
  {
    std::lock_guard lock(problems_mutex());
    restore_notes()[folder_key(folder)] = note;
  }
  return read_record(file, Remember::yes);
}

Result<void> report_failure(const std::filesystem::path& folder, std::string problem) {
  std::fputs(fmt::format("[Brightquay] \u26A0\uFE0F  {}\n", problem).c_str(), stderr);
  set_problem(folder, problem);
  return fail(std::move(problem));
}

// The file's current content, when it is there but is no project record the
// loader could use, so that the save about to replace it must keep a copy.
bool holds_unreadable_record(const std::filesystem::path& file) {
  std::error_code ec;
  auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  auto text = core::read_regular_file(file, max_record_bytes);
  if (!text) return true;
  return !core::is_valid_utf8(*text) || !parse_project_state(*text);
}

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  // Only a "." inside the path is dropped; a leading one stays, so "./a" and "a"
  // differ as they do for the file-system path comparison.
  if (path == "." || path.starts_with("./")) parts.push_back(".");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    auto part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

}  // namespace

std::filesystem::path project_file_path(const std::filesystem::path& project_folder) {
  return project_folder / "brightquay.json";
}

bool same_path(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return false;
  return path_parts(a) == path_parts(b);
}

bool normalise_project_state(ProjectState& state) {
  state.ios_targets.resize(4, true);
  state.android_targets.resize(2, true);
  state.desktop_targets.resize(3, true);

  const bool moved_sources = !state.source_paths.empty();

  if (state.locales.empty()) state.locales.emplace_back(en_us);
  if (std::ranges::find(state.locales, en_us) == state.locales.end())
    state.locales.insert(state.locales.begin(), std::string(en_us));

  if (moved_sources) {
    auto& images = state.locale_sources[std::string(en_us)];
    for (const auto& path : state.source_paths) {
      bool known =
          std::ranges::any_of(images, [&](const std::string& p) { return same_path(p, path); });
      if (!known) images.push_back(path);
    }
    state.source_paths.clear();
  }

  auto captions = state.locale_texts.find(std::string(en_us));
  if ((captions == state.locale_texts.end() || captions->second.empty()) &&
      !state.manual_texts.empty())
    state.locale_texts[std::string(en_us)] = state.manual_texts;

  const auto languages = state.locales;
  for (const auto& language : languages) {
    auto images = state.locale_sources.find(language);
    pad_image_texts(state, language,
                    images == state.locale_sources.end() ? 0 : images->second.size());
    state.locale_sources.try_emplace(language);
  }

  state.locale = state.locales.front();

  if (!state.bundle_id.empty()) {
    if (state.ios_bundle_id.empty()) state.ios_bundle_id = state.bundle_id;
    if (state.android_bundle_id.empty()) state.android_bundle_id = state.bundle_id;
  }
  return moved_sources;
}

ProjectState load_project_state(const std::filesystem::path& project_folder) {
  auto loaded = load_project_record(project_folder);
  if (loaded.needs_save) (void)save_project_state(project_folder, loaded.state);
  return std::move(loaded.state);
}

LoadedProject load_project_record(const std::filesystem::path& project_folder) {
  // Saves that were killed leave ".{name}.{pid}.tmp" beside the files the program
  // writes here (the record, the env files, Dioxus.toml ...), secrets included.
  core::remove_stale_temporaries_in(project_folder);
  core::remove_stale_temporaries_in(project_folder / "fastlane");
  {
    std::lock_guard lock(problems_mutex());
    restore_notes().erase(folder_key(project_folder));
  }
  ProjectState state = default_project_state();
  const auto file = project_file_path(project_folder);
  if (auto read = recover_interrupted_save(project_folder, read_record(file, Remember::yes))) {
    state = std::move(*read);
  } else if (std::error_code ec; std::filesystem::is_regular_file(file, ec)) {
    // The project would otherwise look emptied without a word; the save that
    // first replaces the file copies it aside (save_project_state).
    std::lock_guard lock(problems_mutex());
    restore_notes()[folder_key(project_folder)] = fmt::format(
        "{} could not be read, so this project opened with a new record. The file is not lost: "
        "before it is first replaced, it is copied beside itself as "
        "{}.unreadable-(date and time).",
        file.string(), file.filename().string());
  }
  const bool moved = normalise_project_state(state);
  return {std::move(state), moved};
}

Result<void> save_project_state(const std::filesystem::path& project_folder,
                                const ProjectState& state) {
  auto text = write_project_state(state);
  if (!text)
    return report_failure(
        project_folder, fmt::format("Failed to serialize project state: {}", text.error().message));
  const auto file = project_file_path(project_folder);
  // The rename below would replace a file the user may not write; honour its
  // protection as a plain write would.
  if (::faccessat(AT_FDCWD, file.c_str(), F_OK, AT_EACCESS) == 0 &&
      ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    return report_failure(project_folder,
                          fmt::format("Failed to save project state to {}: {}", file.string(),
                                      std::generic_category().message(error)));
  }
  if (!is_last_written(file) && holds_unreadable_record(file)) {
    // Never replace what the user could still want without keeping it.
    if (auto copy = core::copy_aside_unreadable(file); !copy)
      return report_failure(project_folder, fmt::format("Failed to save project state to {}: {}",
                                                        file.string(), copy.error().message));
  }
  if (auto written =
          core::write_file_atomically(file, *text, core::Permissions::keep, in_place_copy_of(file));
      !written)
    return report_failure(project_folder, fmt::format("Failed to save project state to {}: {}",
                                                      file.string(), written.error().message));
  remember_written(file);
  set_problem(project_folder, std::nullopt);
  return {};
}

std::filesystem::path interrupted_save_copy(const std::filesystem::path& project_folder) {
  return in_place_copy_of(project_file_path(project_folder));
}

std::optional<std::string> project_restore_note(const std::filesystem::path& project_folder) {
  std::lock_guard lock(problems_mutex());
  auto found = restore_notes().find(folder_key(project_folder));
  if (found == restore_notes().end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> last_project_save_error(const std::filesystem::path& project_folder) {
  std::lock_guard lock(problems_mutex());
  auto found = problems().find(folder_key(project_folder));
  if (found == problems().end()) return std::nullopt;
  return found->second;
}

}  // namespace bq
