#pragma once
// Starting external programs. Children get the null device as standard input
// (unless input is given) and never a terminal; their output is decoded lossily.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace bq::platform {

struct Command {
  // A bare name is looked up on PATH (of the child's environment); a path is used as is.
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  // Variables set (or replaced) for the child only, on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> env_set;
  // Variables removed from the child's environment.
  std::vector<std::string> env_remove;
  // Start from an empty environment (before env_set) instead of inheriting ours.
  bool clear_env = false;
  // Written to the child's standard input, which is then closed.
  std::optional<std::string> input;
  // run_capture only: past this the child and everything it started are killed.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct Exit {
  // Exit code when the child exited normally.
  std::optional<int> code;
  // Signal number when the child was killed by a signal.
  std::optional<int> signal;
  // The system's words when waiting for the child failed (neither of the above is set).
  std::optional<std::string> wait_error;
  // Killed because it ran past the command's time limit (signal is then set too).
  bool timed_out = false;
  bool success() const { return code && *code == 0; }
};

struct Output {
  Exit exit;
  std::string out;  // standard output, lossily decoded UTF-8
  std::string err;  // standard error, lossily decoded UTF-8
  bool success() const { return exit.success(); }
};

// Runs to completion and returns what the child printed. Fails only when the
// child could not be started; a non-zero exit is a successful Result whose exit
// says so. Start failures read "program not found: {name}" for a bare name that
// is in no PATH folder, "{path}: {system error}" when the program file (given,
// or the first of that name on PATH when none there can run) cannot be run, and "cannot enter
// {cwd}: {system error}" for a bad working folder.
Result<Output> run_capture(const Command& command);

enum class Stream { out, err };

// A child whose output arrives line by line while it runs. on_line is called
// from the reader threads (one per stream) with each line, without its line
// ending; on_exit once, after both streams reached their end and the child was
// reaped. A background process that keeps a pipe open delays on_exit by at most
// two seconds after the child's exit; what it writes later is read and dropped.
class StreamingChild {
 public:
  virtual ~StreamingChild() = default;
  virtual int pid() const = 0;
};

struct StreamCallbacks {
  std::function<void(Stream, std::string)> on_line;
  std::function<void(Exit)> on_exit;
};

// Fails when the child could not be started; the callbacks are then never called.
Result<std::unique_ptr<StreamingChild>> spawn_streaming(const Command& command,
                                                        StreamCallbacks callbacks);

// For pipelines between children: the descriptors that become the child's
// standard input, output and error (-1: the null device). Ours stay open.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the child on those streams and gives its pid, to be reaped with
// wait_for_child; the same start failures as run_capture. `input` and
// `time_limit` of the command are not used.
Result<int> spawn_with_streams(const Command& command, ChildStreams streams);
Exit wait_for_child(int pid);

// Starts a program and forgets it (opening a folder or a URL).
Result<void> spawn_detached(const Command& command);

// The full path of a program on PATH (or on the given PATH value), if any.
std::optional<std::filesystem::path> find_on_path(
    const std::string& name, const std::optional<std::string>& path_value = {});

}  // namespace bq::platform
