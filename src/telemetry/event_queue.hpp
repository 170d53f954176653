#pragma once
// Usage events wait in events.jsonl (one compact JSON object a line) until the
// telemetry task sends them in batches.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace bq::telemetry {

struct TelemetryEvent {
  enum class Kind { AppStarted, AppInstalled, UpdateOffered, UpdateClicked };
  Kind kind = Kind::AppStarted;
  std::string version;  // UpdateOffered and UpdateClicked: the offered version

  static TelemetryEvent app_started() { return {Kind::AppStarted, {}}; }
  static TelemetryEvent app_installed() { return {Kind::AppInstalled, {}}; }
  static TelemetryEvent update_offered(std::string to) {
    return {Kind::UpdateOffered, std::move(to)};
  }
  static TelemetryEvent update_clicked(std::string to) {
    return {Kind::UpdateClicked, std::move(to)};
  }
};

struct Line {
  std::string n;
  std::uint64_t t = 0;
  std::string l;
  std::string av;
  json::Value p = json::Value::object();
};

inline constexpr std::uint64_t queue_size_cap = 0x40000;
inline constexpr std::uint64_t max_event_age_s = 604800;
inline constexpr std::size_t batch_max_events = 200;
inline constexpr std::size_t batch_max_bytes = 4000;

// Queues the event when telemetry is enabled; the first event of an installation
// makes its id and is preceded by app_installed.
void record_event(TelemetryEvent event);

struct Batch {
  std::vector<Line> lines;
  std::string install_id;
};
// The next batch from the front of the queue, after removing invalid and expired
// lines; none when there is nothing to send or no installation id.
std::optional<Batch> take_event_batch(const std::filesystem::path& dir, std::uint64_t now);
// Removes the first `count` valid lines. Gives false when they may still be
// queued: the queue could not be read or rewritten (a missing queue is no failure).
bool drop_sent_events(const std::filesystem::path& dir, std::size_t count);
// Removes these lines when they still stand at the front of the queue (a retry
// of a removal that failed); gives false only when they stand there still,
// their removal having failed again.
bool drop_sent_events_if_first(const std::filesystem::path& dir, const std::vector<Line>& sent);
// Replaces the queue with these lines (an empty list deletes it). Caller holds
// the lock. Gives false when the old queue stays as it was.
bool rewrite_events_file(const std::filesystem::path& dir, const std::vector<Line>& lines);

Line event_line(const TelemetryEvent& event, std::uint64_t time);
[[nodiscard]] Result<std::string> line_to_json_text(const Line& line);
json::Value line_to_json_value(const Line& line);
[[nodiscard]] Result<Line> parse_line(std::string_view text);

// 1 to 20 bytes of ASCII letters, digits, "." and "-", else "unknown".
std::string safe_version_text(std::string_view text);
// 32 lower-case hex characters, made once per process.
const std::string& launch_id();

}  // namespace bq::telemetry
