/*
 * Keeps usage events in an append-only file of JSON lines and hands them out in batches.
 * record_event appends under the telemetry lock; take_event_batch purges stale lines and copies a
 * batch from the front without removing it. The sender calls a drop function once the batch is
 * accepted, so a failed send leaves the events queued. The lock is released between taking and
 * dropping, so lines may be appended or the file deleted in that time, and the drop functions
 * allow for both.
 */
#include "telemetry/event_queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "telemetry/telemetry_state.hpp"

namespace bq::telemetry {
namespace {

const char* event_name(TelemetryEvent::Kind kind) {
  switch (kind) {
    case TelemetryEvent::Kind::AppStarted:
      return "app_started";
    case TelemetryEvent::Kind::AppInstalled:
      return "app_installed";
    case TelemetryEvent::Kind::UpdateOffered:
      return "update_offered";
    case TelemetryEvent::Kind::UpdateClicked:
      return "update_clicked";
  }
  return "app_started";
}

// Empty when no random bytes could be had. An empty installation id counts as none, and
// take_event_batch gives no batch without one.
std::string fresh_hex_id() {
  auto hex = core::random_hex(16);
  return hex ? *hex : std::string();
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Gives nothing both for a file that cannot be read and for one that is not valid UTF-8; the drop
// functions then ask queue_is_gone which case they have.
std::optional<std::string> read_queue(const std::filesystem::path& dir) {
  auto text = core::read_file(dir / events_file_name);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Keeps a huge timestamp read from the file from wrapping round to a small sum, which would make
// the line look expired.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Whether the queue is gone ("Turn off" deleted it), which is as good as
// emptied; a queue there but unreadable is not.
bool queue_is_gone(const std::filesystem::path& dir) {
  // symlink_status does not follow links, so a dangling link still counts as there. An error other
  // than "not found" gives another file type and hence false.
  std::error_code error;
  return std::filesystem::symlink_status(dir / events_file_name, error).type() ==
         std::filesystem::file_type::not_found;
}

// A file whose size cannot be read counts as absent.
bool queue_full(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  return !error && size >= queue_size_cap;
}

}  // namespace

// Checks explicit ASCII ranges, so the locale has no say: "1.4.2-rc1" passes, while "1.4 beta"
// becomes "unknown" for its blank.
std::string safe_version_text(std::string_view text) {
  if (text.empty() || text.size() > 20) return "unknown";
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-';
    if (!ok) return "unknown";
  }
  return std::string(text);
}

const std::string& launch_id() {
  static const std::string id = fresh_hex_id();
  return id;
}

Line event_line(const TelemetryEvent& event, std::uint64_t time) {
  Line line;
  line.n = event_name(event.kind);
  line.t = time;
  line.l = launch_id();
  line.av = BQ_VERSION;
  if (event.kind == TelemetryEvent::Kind::UpdateOffered ||
      event.kind == TelemetryEvent::Kind::UpdateClicked)
    line.p["to"] = safe_version_text(event.version);
  return line;
}

// An empty "p" is left out, and parse_line gives an empty object when it is absent, so such a line
// has the same text after a round trip. drop_sent_events_if_first compares these texts.
json::Value line_to_json_value(const Line& line) {
  json::Value value = json::Value::object();
  value["n"] = line.n;
  value["t"] = line.t;
  value["l"] = line.l;
  value["av"] = line.av;
  if (line.p.is_object() && !line.p.empty()) value["p"] = line.p;
  return value;
}

Result<std::string> line_to_json_text(const Line& line) {
  return json::write_compact(line_to_json_value(line));
}

Result<Line> parse_line(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());
  auto fields = json::Fields::of(*document, "struct Line", {"n", "t", "l", "av", "p"});
  if (!fields) return std::unexpected(fields.error());
  Line line;
  if (auto r = json::require_field(*fields, "n", line.n); !r) return std::unexpected(r.error());
  if (auto r = json::require_field(*fields, "t", line.t); !r) return std::unexpected(r.error());
  if (auto r = json::require_field(*fields, "l", line.l); !r) return std::unexpected(r.error());
  if (auto r = json::require_field(*fields, "av", line.av); !r) return std::unexpected(r.error());
  // "p" may be absent, but when present it must be an object; otherwise the whole line is invalid.
  if (const json::Value* p = fields->find("p")) {
    if (!p->is_object()) return std::unexpected(json::invalid_type(*p, "a map"));
    line.p = *p;
  }
  return line;
}

void record_event(TelemetryEvent event) {
  auto dir = telemetry_dir();
  if (!telemetry_enabled()) return;
  std::uint64_t now = core::utc_now_seconds();

  // Held from loading the state to the last append, so two threads cannot both find the id empty
  // and each make one.
  std::lock_guard guard(telemetry_lock());
  State state = load_telemetry_state(dir);
  auto file = dir / events_file_name;
  std::vector<Line> lines;
  if (state.install_id.empty()) {
    state.install_id = fresh_hex_id();
    state.first_seen = core::utc_date(now);
    (void)save_telemetry_state(dir, state);
    // The new id is saved before this check, so a full queue costs the events but not the id. The
    // size is tested before appending, so the file may end somewhat above the cap.
    if (queue_full(file)) return;
    lines.push_back(event_line(TelemetryEvent::app_installed(), now));
  } else if (queue_full(file)) {
    return;
  }
  lines.push_back(event_line(event, now));

  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  // Readable as well as writable because pread looks at the last byte below; O_APPEND puts each
  // write at the end regardless.
  int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // A line cut off by a run killed mid-append (or lost in a crash) would
  // swallow the next one: a new line begins after it.
  bool on_fresh_line = true;
  if (struct stat info{}; ::fstat(fd, &info) == 0 && info.st_size > 0) {
    char last = '\n';
    on_fresh_line = ::pread(fd, &last, 1, info.st_size - 1) != 1 || last == '\n';
  }
  for (const auto& line : lines) {
    auto text = line_to_json_text(line);
    if (!text) continue;
    *text += '\n';
    // After a torn tail such as {"n":"app the leading newline leaves the fragment on a line of its
    // own, which parse_line later rejects.
    if (!on_fresh_line) text->insert(text->begin(), '\n');
    // A write the disk cut short is taken back, so the next line stands whole;
    // a failed line does not stop the next.
    struct stat before {};
    bool sized = ::fstat(fd, &before) == 0;
    if (core::write_all(fd, *text) == 0) {
      on_fresh_line = true;
      continue;
    }
    // With 500 bytes before and 30 of 120 written, the file goes back to 500 and the flag keeps
    // its value. If that fails, the next line must start with a newline.
    if (!sized || ::ftruncate(fd, before.st_size) != 0) on_fresh_line = false;
  }
  ::close(fd);
}

// Removing a file that is already missing is no error, so an empty list then gives true.
bool rewrite_events_file(const std::filesystem::path& dir, const std::vector<Line>& lines) {
  auto file = dir / events_file_name;
  if (lines.empty()) {
    std::error_code error;
    std::filesystem::remove(file, error);
    return !error;
  }
  std::string content;
  for (const auto& line : lines) {
    auto text = line_to_json_text(line);
    if (!text) continue;
    content += *text;
    content += '\n';
  }
  return core::write_file_atomically(file, content).has_value();
}

std::optional<Batch> take_event_batch(const std::filesystem::path& dir, std::uint64_t now) {
  std::lock_guard guard(telemetry_lock());
  auto text = read_queue(dir);
  if (!text) return std::nullopt;

  std::size_t non_blank = 0;
  std::vector<Line> fresh;
  for (auto raw : core::split_lines(*text)) {
    if (is_blank(raw)) continue;
    ++non_blank;
    auto line = parse_line(raw);
    // An event with t = 1000000 is kept up to now = 1604800 and dropped from 1604801 on.
    if (line && saturating_add(line->t, max_event_age_s) >= now) fresh.push_back(std::move(*line));
  }
  if (fresh.size() != non_blank) rewrite_events_file(dir, fresh);

  State state = load_telemetry_state(dir);
  if (fresh.empty() || state.install_id.empty()) return std::nullopt;

  Batch batch;
  batch.install_id = state.install_id;
  std::size_t total = 0;
  for (std::size_t i = 0; i < fresh.size() && i < batch_max_events; ++i) {
    if (auto serialised = line_to_json_text(fresh[i])) total += serialised->size() + 1;
    // The limit is tested only once the batch holds a line, so a single line above it is still
    // sent instead of blocking the queue. With lines of 99 bytes plus newline, 40 make exactly
    // 4000 and the 41st stops the loop.
    if (!batch.lines.empty() && total > batch_max_bytes) break;
    batch.lines.push_back(std::move(fresh[i]));
  }
  return batch;
}

bool drop_sent_events_if_first(const std::filesystem::path& dir, const std::vector<Line>& sent) {
  std::lock_guard guard(telemetry_lock());
  auto text = read_queue(dir);
  if (!text) return queue_is_gone(dir);
  // The sent lines, in their order. Valid lines between them are expired ones
  // the batch passed over, left for the next batch to remove; invalid lines go.
  std::vector<Line> rest;
  std::size_t found = 0;
  for (auto raw : core::split_lines(*text)) {
    auto line = parse_line(raw);
    if (!line) continue;
    // With A and B sent and A, X, B, C queued, A and B match in turn, and X and C are kept.
    if (found < sent.size()) {
      auto queued = line_to_json_text(*line);
      auto taken = line_to_json_text(sent[found]);
      if (queued && taken && *queued == *taken) {
        ++found;
        continue;
      }
    }
    rest.push_back(std::move(*line));
  }
  // Not all there: the queue was deleted and begun anew meanwhile.
  if (found < sent.size()) return true;
  return rewrite_events_file(dir, rest);
}

// Counts valid lines only, as take_event_batch does, and drops invalid ones on the way. Events
// appended since the batch was taken stand behind it and are kept.
bool drop_sent_events(const std::filesystem::path& dir, std::size_t count) {
  std::lock_guard guard(telemetry_lock());
  auto text = read_queue(dir);
  if (!text) return queue_is_gone(dir);
  std::vector<Line> rest;
  std::size_t skipped = 0;
  for (auto raw : core::split_lines(*text)) {
    auto line = parse_line(raw);
    if (!line) continue;
    if (skipped < count) {
      ++skipped;
      continue;
    }
    rest.push_back(std::move(*line));
  }
  return rewrite_events_file(dir, rest);
}

}  // namespace bq::telemetry
