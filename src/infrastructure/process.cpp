/*
 * Starts a child program in its own session with its standard streams redirected, then feeds its
 * input and gathers its output until it ends, is stopped or exceeds a limit. Child::spawn builds
 * pipes, environment and spawn attributes and returns a Child that owns the pid and the parent's
 * pipe ends. collect runs one poll loop over those descriptors, so input, output, errors, exit and
 * a stop request are served together on one thread. The exit status is reaped once and kept in the
 * Child, which try_wait and wait consult first. Destroying or overwriting a Child that was not
 * reaped kills its process group and waits for it.
 */
#include "infrastructure/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

extern char** environ;

namespace tarnbeck::infra {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBlock = 256 * 1024;
// Both the smallest output limit for which collect enlarges the pipe and the size it then asks
// for.
constexpr std::size_t kLargePipeBytes = 1024 * 1024;

std::string system_text(int error) { return std::system_category().message(error); }

// Once per process: SIGPIPE ignored, and descriptors 0 to 2 open, so a pipe can never be handed
// out as one of them and then be clobbered by the child's own redirections.
void prepare_process() {
  static std::once_flag once;
  // With SIGPIPE ignored, a write to a child that closed its stdin fails with an error that
  // collect can handle, where the default action would end this whole process.
  std::call_once(once, [] {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
        // open() takes the lowest free number, which is `fd`.
        int opened = open("/dev/null", O_RDWR);
        // Another thread may have filled the slot between the check and the open, in which case
        // the new descriptor is a spare and is closed.
        if (opened != fd && opened >= 0) close(opened);
      }
    }
  });
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends are close-on-exec, so a child started at the same moment by another thread does not
// keep a copy that would delay end of stream. The child's own copies come from dup2, which clears
// that flag.
std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The inherited environment, less what `spec` drops, with its pairs applied over it.
std::vector<std::string> build_environment(const ProcessSpec& spec) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (spec.drop_inherited != nullptr && spec.drop_inherited(text.substr(0, text.find('=')))) {
      continue;
    }
    entries.emplace_back(text);
  }
  for (const auto& [name, value] : spec.env) {
    std::string assignment = name + "=" + value;
    // The '=' must follow the name directly: for PATH, an entry PATHEXT=x has 'E' at index 4 and
    // does not match. Entries added by earlier pairs are searched too, so of two pairs with one
    // name the later wins.
    auto same_name = [&name](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    };
    auto existing = std::find_if(entries.begin(), entries.end(), same_name);
    if (existing != entries.end()) {
      *existing = std::move(assignment);
    } else {
      entries.push_back(std::move(assignment));
    }
  }
  return entries;
}

// The pointers lead into the strings themselves, so `texts` must outlive the result and must not
// be changed or grown meanwhile. The closing null is the end marker that the spawn calls need.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// An exit with code 3 gives {3, 0} and a death by SIGKILL gives {-1, 9}, so a code of -1 marks a
// child that did not exit by itself.
ExitStatus decode_status(int raw) {
  if (WIFEXITED(raw)) return {WEXITSTATUS(raw), 0};
  if (WIFSIGNALED(raw)) return {-1, WTERMSIG(raw)};
  return {-1, 0};
}

// An input larger than the pipe would otherwise block collect in write() while the child blocks on
// its own full output pipe, and neither would move again.
void set_nonblocking(const UniqueFd& fd) {
  if (!fd) return;
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags != -1) fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

// Owns the spawn attribute objects for the length of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the new one is taken; without the
    // self-assignment check, a move onto itself would close the descriptor it should keep.
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::expected<Child, SpawnError> Child::spawn(const ProcessSpec& spec, StdinMode stdin_mode) {
  prepare_process();

  auto out = make_pipe();
  // The second pipe is tried only if the first was made; otherwise the first error is carried
  // along. `in` starts as a pair of empty descriptors, which passes the check below when no stdin
  // pipe is wanted.
  auto err = out ? make_pipe() : std::expected<Pipe, int>(std::unexpected(out.error()));
  std::expected<Pipe, int> in = Pipe{};
  if (err && stdin_mode == StdinMode::pipe) in = make_pipe();
  for (const auto* pipe : {&out, &err, &in}) {
    if (!*pipe) return std::unexpected(SpawnError{false, system_text(pipe->error())});
  }

  SpawnSetup setup;
  if (stdin_mode == StdinMode::pipe) {
    posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO);
  // File actions run in the order they were added, so this has to follow the dup2 calls: it closes
  // everything from descriptor 3 up, including the pipe ends they copy from.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  sigset_t defaults;
  // Ignored signals and the calling thread's signal mask survive an exec, so the child gets
  // SIGPIPE back at its default and an empty mask. SETSID makes it the leader of a new process
  // group whose id is its pid, which kill_group relies on.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &no_mask);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.args.size() + 1);
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts = build_environment(spec);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  pid_t pid = -1;
  bool search_path = spec.program.find('/') == std::string::npos;
  // These functions return the error number and do not report through errno. PATH is searched only
  // for a program name without a slash.
  int failure = search_path ? posix_spawnp(&pid, spec.program.c_str(), &setup.actions,
                                           &setup.attributes, argv.data(), envp.data())
                            : posix_spawn(&pid, spec.program.c_str(), &setup.actions,
                                          &setup.attributes, argv.data(), envp.data());
  if (failure != 0) {
    return std::unexpected(SpawnError{failure == ENOENT, system_text(failure)});
  }

  // Only the parent's ends move into the Child. The others close when the local pipes go out of
  // scope; a write end left open here would keep collect from ever seeing end of stream.
  Child child;
  child.pid_ = pid;
  child.stdout_ = std::move(out->read);
  child.stderr_ = std::move(err->read);
  if (stdin_mode == StdinMode::pipe) child.stdin_ = std::move(in->write);
  // Through syscall(): this C library's header for it lacks C linkage. Older kernels answer
  // ENOSYS and the collector falls back to polling the exit status.
  child.exit_fd_ = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      exit_fd_(std::move(other.exit_fd_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped first, since its pid is about to be overwritten.
    // The assignment can therefore block until that child is gone.
    reap_if_running();
    pid_ = std::exchange(other.pid_, -1);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    exit_fd_ = std::move(other.exit_fd_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() { reap_if_running(); }

// Does nothing for a moved-from Child, whose pid is -1, or once a status is stored. The kill comes
// first because the wait would otherwise last as long as the child cares to run.
void Child::reap_if_running() {
  if (pid_ <= 0 || status_) return;
  kill_group(SIGKILL);
  wait();
}

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() {
  // A pid can be reaped only once, so the stored status answers every later call. An empty
  // optional means the child is still running; a failed waitpid is returned as an error and stores
  // nothing.
  if (status_) return status_;
  int raw = 0;
  pid_t result;
  do {
    result = waitpid(pid_, &raw, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return std::unexpected(system_text(errno));
  if (result == 0) return std::nullopt;
  status_ = decode_status(raw);
  return status_;
}

ExitStatus Child::wait() {
  if (status_) return *status_;
  int raw = 0;
  pid_t result;
  do {
    result = waitpid(pid_, &raw, 0);
  } while (result < 0 && errno == EINTR);
  // A failed wait means someone else reaped it; the outcome is then unknown.
  status_ = result == pid_ ? decode_status(raw) : ExitStatus{};
  return *status_;
}

void Child::kill_group(int signal) {
  // Never with pid_ <= 0: kill(0) and kill(1) would reach our own group or every process.
  if (pid_ > 0) ::kill(-pid_, signal);
}

// Runs until all three pipes are closed or given up, then returns the exit status with what was
// read. On an error return the child is left as it is, and its owner's destructor ends it.
std::expected<Collected, std::string> collect(Child& child, const CollectOptions& options) {
  Collected result;
  std::string_view pending = options.input;
  // Closing at once gives the child end of file on an empty input. From here on an open input
  // means that `pending` still holds bytes, so the loop does not write zero bytes.
  if (pending.empty()) child.input().reset();
  set_nonblocking(child.input());
  set_nonblocking(child.output());
  set_nonblocking(child.error_output());

  // A large output passes through in fewer, longer reads when the pipe holds more of it; where
  // the system refuses, the default size serves.
  if (options.output_limit && *options.output_limit >= kLargePipeBytes && child.output()) {
    (void)fcntl(child.output().get(), F_SETPIPE_SZ, static_cast<int>(kLargePipeBytes));
  }
  std::vector<char> block(kReadBlock);
  std::optional<Clock::time_point> abandon_at;
  const bool exit_is_polled = child.exit_fd() >= 0;

  // Appends to a capped stream without letting its capacity pass limit + 1. The growth is done
  // by hand because reserve() on a non-empty string may round up to twice the old capacity.
  auto append_output = [&](const char* data, std::size_t size) {
    std::string& output = result.output;
    if (options.output_limit && output.size() + size > output.capacity()) {
      std::size_t bound = *options.output_limit + 1;
      std::string grown;
      // With a limit of 1000 and 600 bytes in a capacity of 600, another 300 ask for max(1200,
      // 900), which is cut to 1001.
      grown.reserve(std::min(bound, std::max(output.capacity() * 2, output.size() + size)));
      grown.append(output);
      output.swap(grown);
    }
    output.append(data, size);
  };

  // Reads what is there; false on end of stream, an error text when the read fails.
  auto drain = [&](UniqueFd& fd, bool is_output) -> std::expected<bool, std::string> {
    std::size_t want = block.size();
    if (is_output && options.output_limit) {
      // One byte past the limit is enough to show that it was exceeded: with a limit of 10 and 8
      // bytes held, at most 3 are read. The loop ends as soon as the limit is passed, so this is
      // at least 1 and a zero count from read() can only mean end of stream.
      want = std::min(want, *options.output_limit + 1 - result.output.size());
    }
    ssize_t count = read(fd.get(), block.data(), want);
    if (count > 0) {
      if (is_output) {
        append_output(block.data(), static_cast<std::size_t>(count));
        if (options.on_output) options.on_output({block.data(), static_cast<std::size_t>(count)});
      } else {
        result.error_output.append(block.data(), static_cast<std::size_t>(count));
      }
      return true;
    }
    if (count == 0) return false;
    // Nothing to read yet, or an interrupted call, leaves the stream open for the next round.
    if (errno == EAGAIN || errno == EINTR) return true;
    return std::unexpected(system_text(errno));
  };

  // Kills the group, reaps it and drops what was read.
  auto end_early = [&] {
    child.kill_group(SIGKILL);
    child.input().reset();
    child.output().reset();
    child.error_output().reset();
    result.status = child.wait();
    result.output = std::string();
  };

  while (child.output() || child.error_output() || child.input()) {
    if (child.reaped()) {
      child.input().reset();  // nobody is left to read it
      // Set once, when the child is first seen reaped, so output that keeps coming from its
      // descendants does not push the deadline back.
      if (!abandon_at) abandon_at = Clock::now() + options.linger;
    }

    std::array<pollfd, 5> fds{};
    int count = 0;
    int input_at = -1, output_at = -1, error_at = -1, exit_at = -1, stop_at = -1;
    if (options.stop_fd >= 0) {
      stop_at = count;
      fds[count++] = {options.stop_fd, POLLIN, 0};
    }
    if (child.input()) {
      input_at = count;
      fds[count++] = {child.input().get(), POLLOUT, 0};
    }
    if (child.output()) {
      output_at = count;
      fds[count++] = {child.output().get(), POLLIN, 0};
    }
    if (child.error_output()) {
      error_at = count;
      fds[count++] = {child.error_output().get(), POLLIN, 0};
    }
    // Left out once the child is reaped: its exit descriptor would stay readable and make every
    // poll return at once.
    if (!child.reaped() && exit_is_polled) {
      exit_at = count;
      fds[count++] = {child.exit_fd(), POLLIN, 0};
    }

    int timeout = -1;
    if (abandon_at) {
      // Rounded up so that 0.4 ms left waits 1 ms and does not count as expired.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*abandon_at - Clock::now());
      if (left.count() <= 0) {
        // The child is gone but something it started keeps the pipes open: stop reading.
        child.output().reset();
        child.error_output().reset();
        break;
      }
      timeout = static_cast<int>(left.count());
    } else if (!exit_is_polled) {
      // Without an exit descriptor nothing wakes poll when the child exits, so it returns every 20
      // ms for try_wait to look.
      timeout = 20;
    }

    int ready = poll(fds.data(), static_cast<nfds_t>(count), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }

    // Tested before the pipes, so a stop request wins over output that is ready in the same round,
    // and neither stream's text is returned.
    if (stop_at >= 0 && fds[stop_at].revents != 0) {
      end_early();
      result.error_output = std::string();
      result.stopped = true;
      return result;
    }

    if (input_at >= 0 && fds[input_at].revents != 0) {
      ssize_t written = write(child.input().get(), pending.data(), pending.size());
      if (written > 0) {
        pending.remove_prefix(static_cast<std::size_t>(written));
        if (pending.empty()) child.input().reset();
      } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        child.input().reset();  // the child stopped reading; its exit status tells the rest
      }
    }

    for (auto [at, is_output] : {std::pair{output_at, true}, std::pair{error_at, false}}) {
      // Any event counts, not just POLLIN: a closed pipe may report only a hangup, and it is the
      // read returning zero that closes our end.
      if (at < 0 || fds[at].revents == 0) continue;
      UniqueFd& fd = is_output ? child.output() : child.error_output();
      auto more = drain(fd, is_output);
      if (!more) return std::unexpected(more.error());
      if (!*more) fd.reset();
    }

    // Output of exactly the limit is accepted. By now on_output has already been given the bytes
    // that went past it; the collected output is dropped but the error text is kept.
    if (options.output_limit && result.output.size() > *options.output_limit) {
      end_early();
      result.output_too_large = true;
      return result;
    }

    if (!child.reaped() && (exit_at < 0 || fds[exit_at].revents != 0)) {
      auto exited = child.try_wait();
      if (!exited) return std::unexpected(exited.error());
    }
  }

  // Returns the stored status if the loop already reaped the child, and otherwise blocks until a
  // child that closed its pipes early has exited.
  result.status = child.wait();
  return result;
}

}  // namespace tarnbeck::infra
