#pragma once
// Whether anonymous usage statistics are collected: the state file, the user's
// answer, the opt-out variables, and the lock over both telemetry files. Every
// operation is silent.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace bq::telemetry {

struct State {
  std::optional<bool> consent;  // undecided until "OK" or "Turn off"
  bool informed = false;        // the consent banner has been shown
  std::string install_id;
  std::string first_seen;  // YYYY-MM-DD
  bool operator==(const State&) const = default;
};

// The per-user local data folder (else ".") joined with veldtorn/telemetry/brightquay,
// computed afresh on every call.
std::filesystem::path telemetry_dir();

// Defaults on any problem: missing, unreadable, invalid, duplicate or mistyped keys.
State load_telemetry_state(const std::filesystem::path& dir);
// Creates the folder and writes telemetry.json atomically (pretty, keys in field order).
[[nodiscard]] Result<void> save_telemetry_state(const std::filesystem::path& dir,
                                                const State& state);

// The opt-out variables DISABLE_UPDATE_CHECK (any value), DO_NOT_TRACK and
// VELDTORN_NO_TELEMETRY (anything but "", "0", "no", "false"). Until the
// environment snapshot is set, each variable the process lacks counts as "1".
bool telemetry_disabled();
bool telemetry_enabled();
bool should_ask_consent();

void set_telemetry_consent(bool consent);
void mark_telemetry_informed();

// The set-once snapshot that the opt-out rule falls back to; gives false when it
// was set already (the first value stays).
using EnvSnapshot = std::map<std::string, std::string>;
bool set_env_snapshot(EnvSnapshot snapshot);
bool env_snapshot_is_set();
EnvSnapshot collect_env_snapshot();

// Guards telemetry.json and events.jsonl together; held only around file work.
std::mutex& telemetry_lock();

inline constexpr const char* state_file_name = "telemetry.json";
inline constexpr const char* events_file_name = "events.jsonl";

}  // namespace bq::telemetry
