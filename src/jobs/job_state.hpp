#pragma once
// The seven job kinds, the four forms of job state and the display status
// derived from them. Plain values: no signals here (see job_board.hpp).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace bq::jobs {

// Drawer order.
enum class JobKind : std::uint8_t {
  Screenshots = 0,
  Build = 1,
  AppStoreListing = 2,
  IpaUpload = 3,
  AppReview = 4,
  PlayListing = 5,
  PlayRelease = 6,
};

inline constexpr std::array<JobKind, 7> all_job_kinds = {
    JobKind::Screenshots, JobKind::Build,       JobKind::AppStoreListing, JobKind::IpaUpload,
    JobKind::AppReview,   JobKind::PlayListing, JobKind::PlayRelease,
};

// The text of the kind's drawer chip.
std::string_view job_kind_label(JobKind kind);

struct ScreenshotJobState {
  enum class Phase : std::uint8_t {
    Idle,
    AiGenerating,
    ManualGenerating,
    AiCompositing,
    Done,
    Failed,
  };
  Phase phase = Phase::Idle;
  std::string message;  // only when failed

  static ScreenshotJobState failed(std::string message) {
    return {Phase::Failed, std::move(message)};
  }
  // Any of the three working states.
  bool is_running() const {
    return phase == Phase::AiGenerating || phase == Phase::ManualGenerating ||
           phase == Phase::AiCompositing;
  }
  bool operator==(const ScreenshotJobState&) const = default;
};

struct BuildJobState {
  enum class Phase : std::uint8_t { Idle, Running, Done, Failed };
  Phase phase = Phase::Idle;
  std::string text;  // the script's file name while running or done, else the message

  static BuildJobState running(std::string script) { return {Phase::Running, std::move(script)}; }
  static BuildJobState done(std::string script) { return {Phase::Done, std::move(script)}; }
  static BuildJobState failed(std::string message) { return {Phase::Failed, std::move(message)}; }
  bool is_running() const { return phase == Phase::Running; }
  bool operator==(const BuildJobState&) const = default;
};

struct ListingJobState {
  enum class Phase : std::uint8_t { Idle, Running, Done, Failed };
  Phase phase = Phase::Idle;
  std::string message;  // only when failed

  static ListingJobState running() { return {Phase::Running, {}}; }
  static ListingJobState done() { return {Phase::Done, {}}; }
  static ListingJobState failed(std::string message) { return {Phase::Failed, std::move(message)}; }
  bool is_running() const { return phase == Phase::Running; }
  bool operator==(const ListingJobState&) const = default;
};

// Also the form of a card's status line (the key tests, the store status card).
struct MessageJobState {
  enum class Phase : std::uint8_t { Idle, Running, Done, Failed };
  Phase phase = Phase::Idle;
  std::string text;  // shown unchanged

  static MessageJobState running(std::string text) { return {Phase::Running, std::move(text)}; }
  static MessageJobState done(std::string text) { return {Phase::Done, std::move(text)}; }
  static MessageJobState failed(std::string text) { return {Phase::Failed, std::move(text)}; }
  bool is_running() const { return phase == Phase::Running; }
  bool operator==(const MessageJobState&) const = default;
};

// Computed for display, never stored.
struct JobStatus {
  enum class State : std::uint8_t { Idle = 0, Running = 1, Done = 2, Failed = 3 };
  State state = State::Idle;
  std::string text;  // empty when idle

  bool idle() const { return state == State::Idle; }
  bool running() const { return state == State::Running; }
  bool done() const { return state == State::Done; }
  bool failed() const { return state == State::Failed; }
  bool operator==(const JobStatus&) const = default;
};

// The display status of each state form.
JobStatus job_status_of(const ScreenshotJobState& state);
JobStatus job_status_of(const BuildJobState& state);
JobStatus job_status_of(const ListingJobState& state);
JobStatus job_status_of(const MessageJobState& state);

}  // namespace bq::jobs
