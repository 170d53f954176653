#include "telemetry/ping.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/base64.hpp"
#include "core/time.hpp"
#include "net/http.hpp"
#include "telemetry/telemetry_state.hpp"

namespace bq::telemetry {
namespace {

constexpr int max_batches_per_cycle = 10;

std::string machine_architecture() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.machine;
}

// nlohmann::json keeps object keys sorted in byte order.
nlohmann::json sorted(const json::Value& value) {
  return nlohmann::json::parse(
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::mutex& send_lock() {
  static std::mutex lock;
  return lock;
}

// Events the server accepted that could not be removed from the queue (a full
// disk): while they still stand at its front they are removed before anything
// more is sent, and nothing is sent while that fails, or they would be counted
// twice. Guarded by the send lock.
struct Unremoved {
  std::filesystem::path dir;
  std::vector<Line> lines;
};
std::optional<Unremoved> unremoved;

}  // namespace

std::string format_utc_timestamp(std::uint64_t seconds) {
  auto civil = core::civil_time(seconds);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", civil.year, civil.month, civil.day,
                     civil.hour, civil.minute, civil.second);
}

std::string ping_object_text(const Batch& batch, std::uint64_t now) {
  nlohmann::json events = nlohmann::json::array();
  for (const auto& line : batch.lines) events.push_back(sorted(line_to_json_value(line)));
  nlohmann::json ping = {
      {"app", "brightquay"},
      {"arch", machine_architecture()},
      {"events", std::move(events)},
      {"install_id", batch.install_id},
      {"os", "linux"},
      {"sent_at", format_utc_timestamp(now)},
      {"v", 1},
  };
  return ping.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ping_address(const std::string& ping_url, const std::string& object_text) {
  const char* joiner = ping_url.find('?') == std::string::npos ? "?" : "&";
  return fmt::format("{}{}b={}", ping_url, joiner, core::base64url_encode(object_text));
}

bool send_ping(const std::string& address) {
  net::HttpRequest request;
  request.url = address;
  request.user_agent = fmt::format("brightquay/{} (telemetry)", BQ_VERSION);
  request.timeout = std::chrono::seconds(2);
  auto response = net::send(request);
  return response && response->ok();
}

void send_cycle(const std::string& ping_url, const PingSender& send) {
  if (!telemetry_enabled()) return;
  auto dir = telemetry_dir();
  std::uint64_t now = core::utc_now_seconds();
  for (int sent = 0; sent < max_batches_per_cycle; ++sent) {
    std::lock_guard guard(send_lock());
    if (unremoved && unremoved->dir == dir) {
      if (!drop_sent_events_if_first(dir, unremoved->lines)) return;
    }
    unremoved.reset();
    auto batch = take_event_batch(dir, now);
    if (!batch) return;
    bool accepted = send(ping_address(ping_url, ping_object_text(*batch, now)));
    if (!accepted) return;
    if (!drop_sent_events(dir, batch->lines.size())) {
      unremoved = Unremoved{dir, std::move(batch->lines)};
      return;
    }
  }
}

}  // namespace bq::telemetry
