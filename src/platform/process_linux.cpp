/*
 * Starts child processes with posix_spawn, feeds their input, collects their output and reaps
 * them. Each start takes the same path: build the environment, resolve the program with that
 * environment's PATH, check the working folder, queue the redirections of descriptors 0 to 2, then
 * launch. run_capture polls both output pipes in the calling thread, while spawn_streaming passes
 * lines to callbacks from background threads. spawn_with_streams leaves the waiting to its caller,
 * through wait_for_child, and spawn_detached reaps in a thread of its own. A pid is waited for by
 * one party, since the system may reuse the number once the child is reaped.
 */
#include "platform/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fmt/core.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/text.hpp"

extern char** environ;

namespace bq::platform {
namespace {

// How long the output streams may stay open after the child has exited.
constexpr auto output_grace_after_exit = std::chrono::seconds(2);

std::string system_error_text(int code) {
  return std::generic_category().message(code);
}

// Sole owner of a descriptor, with -1 for none. Moving leaves -1 behind, so a descriptor is closed
// once, by its last owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return m_fd; }
  // May be called repeatedly. On the write end of a pipe this close is what lets the reader see
  // the end of the stream.
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // The close-on-exec flag is set in the same call that creates the pipe, so a child started by
  // another thread at that moment cannot inherit an end. A stray copy of a write end would keep
  // the reader from ever seeing the end of the stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", system_error_text(errno)));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a program counts. The regular-file test is needed
  // because a directory one may enter also passes the X_OK check.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The child's environment, in the order of ours, edits applied.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> entries;
  // Maps a name to its position in entries, so a later value replaces the earlier one in place:
  // A=1, B=2 and then A=3 gives A=3, B=2.
  std::map<std::string, std::size_t> index;
  auto put = [&](std::string name, std::string value) {
    auto found = index.find(name);
    std::string entry = name + "=" + value;
    if (found != index.end()) {
      entries[found->second] = std::move(entry);
    } else {
      index.emplace(std::move(name), entries.size());
      entries.push_back(std::move(entry));
    }
  };
  if (!command.clear_env && environ != nullptr) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      // Entries with no equals sign or with an empty name are not passed on.
      if (eq == std::string_view::npos || eq == 0) continue;
      put(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  // Runs after the inherited entries, so the command's values win. Removal comes later still, so a
  // name that is both set and removed ends up absent.
  for (const auto& [name, value] : command.env_set) put(name, value);
  std::vector<std::string> result;
  for (auto& entry : entries) {
    // This view points into entry, so it must not be used once entry has been moved into the
    // result.
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool removed = false;
    for (const auto& gone : command.env_remove) removed = removed || gone == name;
    if (!removed) result.push_back(std::move(entry));
  }
  return result;
}

// Keeps a missing PATH (no value) apart from an empty one (empty string): resolve_program falls
// back to the system's default only for the first, while an empty PATH finds nothing.
std::optional<std::string> path_of(const std::vector<std::string>& environment) {
  for (const auto& entry : environment)
    if (entry.starts_with("PATH=")) return entry.substr(5);
  return std::nullopt;
}

// Searches the child's PATH rather than ours, so a PATH in env_set decides which program runs.
Result<std::string> resolve_program(const Command& command,
                                    const std::vector<std::string>& environment) {
  if (command.program.empty()) return fail("program not found: (empty name)");
  // A name with a slash is not searched for or checked here; launch reports the failure if it
  // cannot run. A relative one is resolved after the child has changed to its working folder.
  if (command.program.find('/') != std::string::npos) return command.program;
  auto search = path_of(environment);
  if (!search) {
    // What execvp uses when the environment has no PATH.
    char fallback[256] = {};
    if (::confstr(_CS_PATH, fallback, sizeof fallback) > 0) search = fallback;
  }
  if (auto found = find_on_path(command.program, search)) return found->string();
  // A file of that name that cannot be run: starting it gives the system's reason.
  for (std::size_t start = 0; search && start <= search->size();) {
    // With no further colon, find returns npos and min cuts it to the length, so the last folder
    // is still tried and start then passes the end.
    auto end = std::min(search->find(':', start), search->size());
    auto folder = search->substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    auto candidate = folder + (folder.back() == '/' ? "" : "/") + command.program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0) return candidate;
  }
  return fail(fmt::format("program not found: {}", command.program));
}

// A started child with our ends of its pipes. Destroying it closes those ends but neither stops
// nor reaps the process; whoever holds the pid must wait for it.
struct Spawned {
  pid_t pid = -1;
  Fd in;   // write end of the child's standard input, when input was given
  Fd out;  // read ends of the child's output (unset when discarded)
  Fd err;
};

enum class Outputs { piped, discarded };

// Pairs the init and destroy calls of the two spawn objects on every return path. The queued
// actions hold bare descriptor numbers, so the descriptors must stay open until launch has
// returned.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  // A copy would destroy the same spawn objects a second time.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// The one place children are started: every child gets an empty signal mask
// and default dispositions (ours ignore SIGPIPE and may block others, which must
// not make tar or openssl deaf to SIGTERM), no descriptor of ours but its three
// streams, and the command's working folder.
Result<pid_t> launch(const Command& command, const std::string& program,
                     std::vector<std::string>& environment, SpawnSetup& setup, bool new_session) {
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // File actions run in the order they were added. The callers have already queued the copies onto
  // 0 to 2, so closing from 3 upwards comes after them; the other way round, the pipe ends would
  // be gone before they could be copied.
  if (command.cwd) ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());

  // SIGKILL and SIGSTOP are taken out of the set because their disposition cannot be changed.
  sigset_t defaults, empty;
  ::sigfillset(&defaults);
  ::sigdelset(&defaults, SIGKILL);
  ::sigdelset(&defaults, SIGSTOP);
  ::sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  ::posix_spawnattr_setsigmask(&setup.attributes, &empty);
  // The setters above only store their values; without these flags posix_spawn would ignore them
  // and the child would inherit our mask and ignored signals.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // The child then leads a new session and process group whose id equals its pid, which is what
  // lets run_capture kill the group through the negative pid.
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(&setup.attributes, flags);

  // Both arrays borrow the strings of command and environment and must end in a null pointer. The
  // first argument is the name as the command gave it, not the resolved path.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns its error code directly, so errno is not consulted here.
  int code = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                           envp.data());
  if (code != 0) return fail(fmt::format("{}: {}", program, system_error_text(code)));
  return pid;
}

// Checked ahead of the start because the single code from posix_spawn could not tell a bad folder
// from a bad program, and launch names the program in its message.
Result<void> check_cwd(const Command& command) {
  if (!command.cwd) return {};
  struct stat info {};
  if (::stat(command.cwd->c_str(), &info) != 0)
    return fail(fmt::format("cannot enter {}: {}", core::lossy_utf8(command.cwd->string()),
                            system_error_text(errno)));
  if (!S_ISDIR(info.st_mode))
    return fail(fmt::format("cannot enter {}: {}", core::lossy_utf8(command.cwd->string()),
                            system_error_text(ENOTDIR)));
  return {};
}

Result<Spawned> start_child(const Command& command, Outputs outputs, bool new_session) {
  auto environment = child_environment(command);
  auto program = resolve_program(command, environment);
  if (!program) return std::unexpected(program.error());
  if (auto entered = check_cwd(command); !entered) return std::unexpected(entered.error());

  Spawned spawned;
  SpawnSetup setup;
  // These hold both ends of each pipe until launch has returned. The child's ends close when this
  // function returns; if we kept a write end of its output, our reads would never reach the end of
  // the stream.
  std::optional<Pipe> in_pipe, out_pipe, err_pipe;
  // An input that is present but empty still gets a pipe, which ends at once when the writer
  // closes it. Only an absent input means /dev/null.
  if (command.input) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    in_pipe = std::move(*p);
    ::posix_spawn_file_actions_adddup2(&setup.actions, in_pipe->read.get(), 0);
  } else {
    ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (outputs == Outputs::piped) {
    auto o = make_pipe();
    if (!o) return std::unexpected(o.error());
    out_pipe = std::move(*o);
    auto e = make_pipe();
    if (!e) return std::unexpected(e.error());
    err_pipe = std::move(*e);
    ::posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), 1);
    ::posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), 2);
  } else {
    ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  auto pid = launch(command, *program, environment, setup, new_session);
  if (!pid) return std::unexpected(pid.error());
  spawned.pid = *pid;
  // Only our ends move out; any early return above closes whatever had been opened.
  if (in_pipe) spawned.in = std::move(in_pipe->write);
  if (out_pipe) spawned.out = std::move(out_pipe->read);
  if (err_pipe) spawned.err = std::move(err_pipe->read);
  return spawned;
}

// Blocks until the child ends, and reaps it. An interrupted wait is repeated; any other failure,
// such as a pid that was already reaped, is reported in wait_error instead of a code or signal.
Exit wait_for(pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  Exit exit;
  if (done < 0) {
    exit.wait_error = system_error_text(errno);
  } else if (WIFEXITED(status)) {
    exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  return exit;
}

// Writes the child's input with SIGPIPE held back in this thread, so a child
// that closes its standard input early cannot kill us.
void write_input(Fd fd, const std::string& input) {
  // Blocking SIGPIPE turns a write to a closed pipe into a plain EPIPE error and leaves the signal
  // pending for this thread.
  sigset_t pipe_only, previous;
  ::sigemptyset(&pipe_only);
  ::sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  bool broken = false;
  std::size_t done = 0;
  while (done < input.size()) {
    // A write may take only part of the data: if 65536 of 100000 bytes are accepted, the next
    // round offers the remaining 34464.
    ssize_t n = ::write(fd.get(), input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Tells the child its input is complete; a program that reads to the end would otherwise wait
  // on.
  fd.reset();
  if (broken) {
    // Takes the pending SIGPIPE with a zero timeout before the old mask returns, because
    // unblocking it first would deliver it. If nothing is pending the call returns at once.
    timespec zero{};
    ::sigtimedwait(&pipe_only, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Cuts a stream into lines: the line feed goes, and a carriage return before it.
class LineSplitter {
 public:
  // Pieces may be cut anywhere. Feeding "ab\r" and then "\ncd" emits "ab" on the second call and
  // keeps "cd" for later.
  template <class Emit>
  void feed(std::string_view bytes, Emit&& emit) {
    while (!bytes.empty()) {
      auto feed_at = bytes.find('\n');
      if (feed_at == std::string_view::npos) {
        m_partial.append(bytes);
        return;
      }
      m_partial.append(bytes.substr(0, feed_at));
      bytes.remove_prefix(feed_at + 1);
      if (!m_partial.empty() && m_partial.back() == '\r') m_partial.pop_back();
      // Converted per whole line, not per piece, so a multi-byte character split between two reads
      // is joined again first.
      emit(core::lossy_utf8(m_partial));
      m_partial.clear();
    }
  }
  // Call once at the end of the stream, for a last line without a line feed. After "a\n" nothing
  // is left over, so no extra empty line appears.
  template <class Emit>
  void finish(Emit&& emit) {
    if (!m_partial.empty()) emit(core::lossy_utf8(m_partial));
    m_partial.clear();
  }

 private:
  std::string m_partial;
};

// Reads until the end of the stream or an error. Without a callback the lines are dropped but
// still read, so the child cannot stall on a full pipe.
void read_lines(Fd fd, Stream stream, const std::function<void(Stream, std::string)>& on_line) {
  LineSplitter splitter;
  char buffer[8192];
  auto emit = [&](std::string line) {
    if (on_line) on_line(stream, std::move(line));
  };
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero arrives only when every holder of the write end has closed it, including processes the
    // child started itself.
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), emit);
  }
  splitter.finish(emit);
}

// Carries only the pid. Destroying it does not stop the child, and the supervisor in
// spawn_streaming reaps, so the holder must not wait for the pid itself.
class RunningChild final : public StreamingChild {
 public:
  explicit RunningChild(int pid) : m_pid(pid) {}
  int pid() const override { return m_pid; }

 private:
  int m_pid;
};

// For a child left without the thread that was to serve it. The wait after the kill keeps it from
// remaining as a zombie.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  wait_for(pid);
}

}  // namespace

// Without a path_value our own PATH is searched; an empty string is a value and finds nothing.
std::optional<std::filesystem::path> find_on_path(const std::string& name,
                                                  const std::optional<std::string>& path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  std::string search;
  if (path_value) {
    search = *path_value;
  } else if (const char* path = std::getenv("PATH")) {
    search = path;
  }
  std::size_t start = 0;
  // For "/a:/b", of length 5, start goes 0, 3, 6: the folders "/a" and "/b" are tried and 6 ends
  // the loop.
  while (start <= search.size()) {
    auto end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(start, end - start);
    // An empty entry would mean the working folder; nothing of ours is found that way.
    if (!folder.empty()) {
      std::string candidate = folder.back() == '/' ? folder + name : folder + "/" + name;
      if (is_executable_file(candidate)) return std::filesystem::path(candidate);
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<Output> run_capture(const Command& command) {
  // A child with a time limit leads its own session, so that the whole group
  // can be killed and no grandchild keeps the pipes open.
  bool limited = command.time_limit.has_value();
  auto started = start_child(command, Outputs::piped, limited);
  if (!started) return std::unexpected(started.error());
  Spawned child = std::move(*started);

  std::string raw_out, raw_err;
  std::thread writer;
  // Input goes out from its own thread because a child may fill its output pipe before it has read
  // everything; writing from here would then leave both sides waiting.
  if (command.input) {
    try {
      writer = std::thread(write_input, std::move(child.in), *command.input);
    } catch (const std::system_error& e) {
      kill_and_reap(child.pid);
      return fail(fmt::format("could not start a thread for {}: {}", command.program, e.what()));
    }
  }
  // Both streams at once, so a child that fills one pipe while we wait on the other cannot stall.
  pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
  // sinks and owners use the same index as fds: 0 for output, 1 for errors.
  std::string* sinks[2] = {&raw_out, &raw_err};
  Fd* owners[2] = {&child.out, &child.err};
  int open_streams = 2;
  char buffer[8192];
  // Without a limit this is simply now, and the loop never looks at it.
  auto deadline =
      std::chrono::steady_clock::now() + command.time_limit.value_or(std::chrono::milliseconds(0));
  bool timed_out = false;
  // Runs until both streams are closed by all who hold them, which is not the same moment as the
  // child's exit.
  while (open_streams > 0) {
    int wait_ms = -1;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      // The cap keeps the value within poll's int. A silent child with a limit of 150 seconds is
      // waited on in steps of about 60, 60 and 30 seconds; waking with nothing ready just goes
      // round again.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 60'000));
    }
    int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a closed stream drops out. A hang-up sets revents even
      // though only POLLIN was asked for, and the read below then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        owners[i]->reset();
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
  // The negative pid addresses the whole process group. The child has not been reaped yet, so its
  // number cannot belong to another process.
  if (timed_out) ::kill(-child.pid, SIGKILL);
  child.out.reset();
  child.err.reset();
  // A thread object that is still joinable when destroyed ends the whole program.
  if (writer.joinable()) writer.join();
  Output output;
  output.exit = wait_for(child.pid);
  output.exit.timed_out = timed_out;
  output.out = core::lossy_utf8(raw_out);
  output.err = core::lossy_utf8(raw_err);
  return output;
}

// Returns as soon as the child runs. Callbacks come from background threads: on_line one call at a
// time, then on_exit once, with no on_line after it. A slow on_line holds the mutex and so delays
// on_exit.
Result<std::unique_ptr<StreamingChild>> spawn_streaming(const Command& command,
                                                        StreamCallbacks callbacks) {
  auto started = start_child(command, Outputs::piped, false);
  if (!started) return std::unexpected(started.error());
  auto child = std::make_shared<Spawned>(std::move(*started));
  pid_t pid = child->pid;
  std::optional<std::string> input = command.input;
  // Each stream has a reader thread of its own and the supervisor reaps the child.
  // Once it has exited, the streams get a short grace period to bring what the
  // child wrote; a background process that keeps them open cannot hold the end
  // back longer, and what it writes afterwards is read and dropped.
  auto supervise = [child, input = std::move(input), callbacks = std::move(callbacks)]() mutable {
    struct Shared {
      std::mutex mutex;
      std::condition_variable streams_closed;
      int open_streams = 0;
      bool ended = false;
      std::function<void(Stream, std::string)> on_line;
    };
    // Shared ownership, because a reader may still be draining a stream after the supervisor has
    // finished. The mutex guards the count, the ended flag and the calls of on_line.
    auto shared = std::make_shared<Shared>();
    shared->on_line = std::move(callbacks.on_line);
    auto forward = [shared](Stream stream, std::string line) {
      std::lock_guard lock(shared->mutex);
      if (!shared->ended && shared->on_line) shared->on_line(stream, std::move(line));
    };
    auto read_stream = [shared, forward](Fd fd, Stream stream) {
      read_lines(std::move(fd), stream, forward);
      std::lock_guard lock(shared->mutex);
      --shared->open_streams;
      shared->streams_closed.notify_all();
    };
    if (input) {
      try {
        std::thread(write_input, std::move(child->in), std::move(*input)).detach();
      } catch (const std::system_error&) {
        // With no writer thread the child sees the end of its input instead of waiting for data.
        child->in.reset();
      }
    }
    const std::pair<Fd*, Stream> streams[] = {{&child->out, Stream::out},
                                              {&child->err, Stream::err}};
    for (auto [fd, stream] : streams) {
      try {
        // Held across the start and the increment, so a reader whose stream ends at once cannot
        // count down before it has been counted. If the start throws, the stream is not counted
        // and nobody waits for it.
        std::lock_guard lock(shared->mutex);
        std::thread(read_stream, std::move(*fd), stream).detach();
        ++shared->open_streams;
      } catch (const std::system_error&) {
        fd->reset();
      }
    }
    Exit exit = wait_for(child->pid);
    {
      std::unique_lock lock(shared->mutex);
      // Returns early once both readers are done. If a background process keeps a stream open,
      // on_exit comes about two seconds after the child's exit.
      shared->streams_closed.wait_for(lock, output_grace_after_exit,
                                      [&] { return shared->open_streams == 0; });
      shared->ended = true;
    }
    // Called after the lock is released, so a reader still draining a stream is not held up by it.
    if (callbacks.on_exit) callbacks.on_exit(exit);
  };
  try {
    std::thread(std::move(supervise)).detach();
  } catch (const std::system_error& e) {
    // Uses the pid copied earlier, because child was captured by the closure that went into the
    // failed thread.
    kill_and_reap(pid);
    return fail(fmt::format("could not start a thread for {}: {}", command.program, e.what()));
  }
  return std::make_unique<RunningChild>(pid);
}

// A negative descriptor means /dev/null. The caller's descriptors are copied and stay the caller's
// to close, command.input is not used, and the returned pid must go to wait_for_child.
Result<int> spawn_with_streams(const Command& command, ChildStreams streams) {
  auto environment = child_environment(command);
  auto program = resolve_program(command, environment);
  if (!program) return std::unexpected(program.error());
  if (auto entered = check_cwd(command); !entered) return std::unexpected(entered.error());
  SpawnSetup setup;
  const int wanted[3] = {streams.in, streams.out, streams.err};
  for (int target = 0; target < 3; ++target) {
    if (wanted[target] >= 0)
      ::posix_spawn_file_actions_adddup2(&setup.actions, wanted[target], target);
    else
      ::posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  auto pid = launch(command, *program, environment, setup, false);
  if (!pid) return std::unexpected(pid.error());
  return static_cast<int>(*pid);
}

// Blocks until the child ends. One call per child, because the first one reaps it.
Exit wait_for_child(int pid) {
  return wait_for(static_cast<pid_t>(pid));
}

// Reports only a failure to start; how the child ends is not passed on. The new session separates
// it from our controlling terminal.
Result<void> spawn_detached(const Command& command) {
  Command quiet = command;
  // Nobody here would write the input, so the child reads /dev/null instead of a pipe.
  quiet.input.reset();
  auto started = start_child(quiet, Outputs::discarded, true);
  if (!started) return std::unexpected(started.error());
  pid_t pid = started->pid;
  // Reaped in the background so that no zombie is left behind.
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

}  // namespace bq::platform
