/*
 * Decides whether usage data may be collected, from three inputs: a JSON state file, an answer
 * kept in memory when that file could not be written, and the opt-out variables. The queries read
 * the file afresh on each call, let the in-memory answer override it and then apply the opt-out
 * rule. Both setters load, change one field and save under telemetry_lock(), so neither loses the
 * other's change. Until set_env_snapshot() has run, telemetry_disabled() gives true, so nothing is
 * enabled and no question is asked before then.
 */
#include "telemetry/telemetry_state.hpp"

#include <cstdlib>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/known_folders.hpp"

namespace bq::telemetry {
namespace {

std::mutex snapshot_mutex;
std::optional<EnvSnapshot> snapshot;

// The user's answer of this run when telemetry.json could not take it (a full
// disk, a folder that may not be written): it still holds until the program
// ends, so a "Turn off" that could not be stored never lets collection go on.
struct UnsavedAnswer {
  std::filesystem::path dir;
  bool consent;
};
std::mutex unsaved_answer_mutex;
std::optional<UnsavedAnswer> unsaved_answer;

// The answer in force for the folder: the unsaved one of this run, else the file's.
std::optional<bool> consent_in_force(const std::filesystem::path& dir, const State& state) {
  std::lock_guard guard(unsaved_answer_mutex);
  // The folder is compared because telemetry_dir() is computed anew each time: an answer kept for
  // one folder says nothing about another.
  if (unsaved_answer && unsaved_answer->dir == dir) return unsaved_answer->consent;
  return state.consent;
}

// One bad field rejects the whole text: a file with a good consent but a bad first_seen yields
// neither.
Result<State> parse_state(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());
  auto fields = json::Fields::of(*document, "struct State",
                                 {"consent", "informed", "install_id", "first_seen"});
  if (!fields) return std::unexpected(fields.error());
  State state;
  if (auto r = json::read_field(*fields, "consent", state.consent); !r)
    return std::unexpected(r.error());
  if (auto r = json::read_field(*fields, "informed", state.informed); !r)
    return std::unexpected(r.error());
  if (auto r = json::read_field(*fields, "install_id", state.install_id); !r)
    return std::unexpected(r.error());
  if (auto r = json::read_field(*fields, "first_seen", state.first_seen); !r)
    return std::unexpected(r.error());
  return state;
}

// The value the opt-out rule sees for one variable, or none.
std::optional<std::string> opt_out_value(const char* name) {
  // A value that is not valid UTF-8 counts as absent here, so the snapshot decides.
  if (const char* value = std::getenv(name); value && core::is_valid_utf8(value))
    return std::string(value);
  std::lock_guard guard(snapshot_mutex);
  if (!snapshot) return std::string("1");
  auto found = snapshot->find(name);
  if (found == snapshot->end()) return std::nullopt;
  return found->second;
}

// Trimming and lowering come first, so " No " leaves telemetry on, while other words, even "off",
// switch it off.
bool switches_off(std::string value) {
  std::string trimmed = core::ascii_lower(core::trim(value));
  return trimmed != "" && trimmed != "0" && trimmed != "no" && trimmed != "false";
}

}  // namespace

std::filesystem::path telemetry_dir() {
  auto base = platform::local_data_folder();
  return base.value_or(std::filesystem::path(".")) / "veldtorn" / "telemetry" / "brightquay";
}

State load_telemetry_state(const std::filesystem::path& dir) {
  auto text = core::read_file(dir / state_file_name);
  if (!text) return {};
  // The defaults mean undecided and not informed, so a damaged file cannot by itself enable
  // collection.
  return parse_state(*text).value_or(State{});
}

Result<void> save_telemetry_state(const std::filesystem::path& dir, const State& state) {
  // A failure here needs no report of its own: without the folder the write below fails and
  // returns its error.
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  json::Value value = json::Value::object();
  value["consent"] = state.consent ? json::Value(*state.consent) : json::Value(nullptr);
  value["informed"] = state.informed;
  value["install_id"] = state.install_id;
  value["first_seen"] = state.first_seen;
  auto text = json::write_pretty(value);
  if (!text) return std::unexpected(text.error());
  return core::write_file_atomically(dir / state_file_name, *text);
}

bool telemetry_disabled() {
  // Presence alone counts for this variable, so even "0" disables; the two below are judged by
  // their value.
  if (opt_out_value("DISABLE_UPDATE_CHECK")) return true;
  for (const char* name : {"DO_NOT_TRACK", "VELDTORN_NO_TELEMETRY"}) {
    auto value = opt_out_value(name);
    if (value && switches_off(*value)) return true;
  }
  return false;
}

bool telemetry_enabled() {
  auto dir = telemetry_dir();
  State state = load_telemetry_state(dir);
  auto consent = consent_in_force(dir, state);
  // An explicit answer wins either way; without one, having been shown the banner is enough.
  bool base = consent ? *consent : state.informed;
  return base && !telemetry_disabled();
}

bool should_ask_consent() {
  auto dir = telemetry_dir();
  State state = load_telemetry_state(dir);
  return !consent_in_force(dir, state) && !telemetry_disabled();
}

void set_telemetry_consent(bool consent) {
  auto dir = telemetry_dir();
  // Held from the load to the removal of the events file. The mutex is not recursive, so the load
  // and save functions must not take it themselves.
  std::lock_guard guard(telemetry_lock());
  State state = load_telemetry_state(dir);
  state.consent = consent;
  bool saved = save_telemetry_state(dir, state).has_value();
  {
    // Taken inside telemetry_lock(); code that needs both must keep this order to avoid a
    // deadlock.
    std::lock_guard answer_guard(unsaved_answer_mutex);
    if (saved)
      unsaved_answer.reset();
    else
      unsaved_answer = UnsavedAnswer{dir, consent};
  }
  // Runs even when the save failed, so a refusal still drops the events gathered so far.
  if (!consent) {
    std::error_code ignored;
    std::filesystem::remove(dir / events_file_name, ignored);
  }
}

void mark_telemetry_informed() {
  auto dir = telemetry_dir();
  std::lock_guard guard(telemetry_lock());
  State state = load_telemetry_state(dir);
  if (state.informed) return;
  state.informed = true;
  (void)save_telemetry_state(dir, state);
}

bool set_env_snapshot(EnvSnapshot value) {
  std::lock_guard guard(snapshot_mutex);
  if (snapshot) return false;
  snapshot = std::move(value);
  return true;
}

bool env_snapshot_is_set() {
  std::lock_guard guard(snapshot_mutex);
  return snapshot.has_value();
}

EnvSnapshot collect_env_snapshot() {
  return {};
}

std::mutex& telemetry_lock() {
  // A function-local static is built on first use, so it is ready even for callers that run during
  // static initialisation.
  static std::mutex lock;
  return lock;
}

}  // namespace bq::telemetry
