#pragma once
// Child processes started without a shell, for git and the programs git starts.
//
// Every child runs in a new session of its own: it is the leader of its own process group, so
// the whole tree it starts can be stopped with one signal, and it has no controlling terminal,
// so nothing it starts (ssh, a credential prompt) can stop on a read from the user's terminal.
// Our ends of the pipes are close-on-exec, so concurrent spawns on other threads never inherit
// them, and the child closes every descriptor above 2 before it runs the program, because the
// libraries of this process open files without close-on-exec. SIGPIPE is ignored in this
// process (a child that closes its input early must not kill us); the child gets it back at its
// default.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbeck::infra {

// A move-only file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  void reset();
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct ProcessSpec {
  // Found through PATH unless it holds a "/".
  std::string program;
  // The arguments after the program name, each passed as it stands.
  std::vector<std::string> args;
  // Set over the inherited environment in this order; a later pair replaces the value of an
  // earlier pair or inherited variable with the same name.
  std::vector<std::pair<std::string, std::string>> env;
  // Inherited variables whose name this accepts are left out before `env` is applied.
  bool (*drop_inherited)(std::string_view name) = nullptr;
};

enum class StdinMode {
  null,  // /dev/null
  pipe,  // a pipe whose writing end the parent holds
};

struct SpawnError {
  bool not_found = false;  // the program does not exist on PATH
  std::string message;     // the system's text
};

struct ExitStatus {
  int code = -1;   // the exit code, or -1 when a signal ended the process
  int signal = 0;  // the signal that ended the process, 0 when it exited
  bool success() const { return signal == 0 && code == 0; }
};

// A started child with its pipes. Destroying a child that has not been reaped kills its
// process group and reaps it, so no path leaves a zombie or a runaway tree behind.
class Child {
 public:
  [[nodiscard]] static std::expected<Child, SpawnError> spawn(const ProcessSpec& spec,
                                                              StdinMode stdin_mode);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // The parent's ends. A caller may move one out (a reader thread owning its pipe) or reset it;
  // resetting the input pipe is how the child sees the end of its input.
  UniqueFd& input() { return stdin_; }
  UniqueFd& output() { return stdout_; }
  UniqueFd& error_output() { return stderr_; }

  // A descriptor that becomes readable once the child has exited (Linux pidfd); invalid when
  // the kernel offers none, in which case callers poll try_wait() instead.
  int exit_fd() const { return exit_fd_.get(); }

  // The status once the child has exited, without waiting; the text of the system error if the
  // status cannot be read.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Blocks until the child has exited.
  ExitStatus wait();
  bool reaped() const { return status_.has_value(); }

  // Sends `signal` to the child's whole process group: the child and every descendant that did
  // not leave it. Harmless once the group is gone.
  void kill_group(int signal = SIGKILL);

 private:
  Child() = default;
  void reap_if_running();

  pid_t pid_ = -1;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  UniqueFd exit_fd_;
  std::optional<ExitStatus> status_;
};

struct CollectOptions {
  // Written to the child's input pipe, which is then closed; ignored without an input pipe.
  // A child that stops reading early only ends the writing, it is not a failure.
  std::string_view input;
  // Stop as soon as standard output holds more than this many bytes: the process group is
  // killed and at most limit + 1 bytes are ever held.
  std::optional<std::size_t> output_limit;
  // How long to keep reading after the child has exited while something it started still
  // holds the pipes open; after that the pipes are abandoned and the leftovers left alone.
  std::chrono::milliseconds linger{200};
  // Once this descriptor turns readable, the process group is killed and the collection ends
  // with `stopped`; -1 for none.
  int stop_fd = -1;
  // Given each piece of standard output as it is read, so that work on it can go on while the
  // child still writes; what it was given may end up dropped (too large, stopped).
  std::function<void(std::string_view)> on_output;
};

struct Collected {
  std::string output;
  std::string error_output;
  ExitStatus status;
  bool output_too_large = false;  // output is then empty
  bool stopped = false;           // by stop_fd; the outputs are then empty
};

// Writes the input while draining standard output and standard error together, so neither
// side can stall on a full pipe, and reaps the child. The error is the system's text of a
// failed read; the child is then still running and is stopped when `child` is destroyed.
[[nodiscard]] std::expected<Collected, std::string> collect(Child& child,
                                                            const CollectOptions& options = {});

}  // namespace tarnbeck::infra
