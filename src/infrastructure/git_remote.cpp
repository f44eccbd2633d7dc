/*
 * Runs git commands that reach a remote, with live progress, cancellation and typed credentials,
 * and wraps short local commands that read or change remotes and their settings. For a network
 * run, run_git_network builds the arguments and environment, starts git and hands the child to
 * NetworkRun, which polls its pipes, cuts the bytes into lines and sorts each line into helper
 * message, progress report or kept text. When git fails, the kept text decides the kind of
 * failure, and a refusal for lack of credentials gets the last origin the helper named. The random
 * mark links the two sides: the helper gets it through the environment, and NetworkRun recognises
 * the helper's lines by it.
 */
#include "infrastructure/git_remote.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>

#include <openssl/rand.h>

#include "domain/text.h"

namespace tarnbeck::infra {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bounds one wait in run(), so that a silent git still lets the loop come round to the cancel
// flag.
constexpr auto kPollInterval = 50ms;
// The total for the whole drain in finish(), not for each read: every poll there gets only what is
// left of it.
constexpr auto kDrainLimit = 500ms;
constexpr std::size_t kReadBlock = 4096;

// Row i belongs to the enumerator with value i: transfer_stage_name indexes by stage, and
// parse_git_progress casts the row number back. A new stage has to change the enum and the table
// together.
struct StageLabel {
  // Compared whole and case-sensitively with the text before a line's first colon.
  std::string_view label;
  std::string_view name;
};

// TransferStage order.
constexpr std::array<StageLabel, 6> kStages{{
    {"Counting objects", "counting"},
    {"Compressing objects", "compressing"},
    {"Receiving objects", "receiving"},
    {"Resolving deltas", "resolving"},
    {"Writing objects", "writing"},
    {"Updating files", "updating"},
}};

// git runs it through its shell with the action as its argument, after the user's own helpers
// (but alone for an origin that has a typed pair). On "get" and "erase" it writes the origin git
// names on git's error output, after the run's mark, so the run knows which server asked or
// refused; on "get" it answers with the pair typed for exactly that origin, if there is one. It
// ignores "store". The pairs come from the environment of this one run; nothing is written down.
constexpr std::string_view kCredentialHelper =
    "credential.helper=!f() { case \"$1\" in get|erase) ;; *) return 0;; esac; p= h=; "
    "while IFS= read -r l && test -n \"$l\"; do case \"$l\" in "
    "protocol=*) p=${l#protocol=};; host=*) h=${l#host=};; esac; done; "
    "printf '%s %s://%s\\n' \"$ASKPASS_MARK\" \"$p\" \"$h\" >&2; "
    "test \"$1\" = get || return 0; i=0; "
    "while test \"$i\" -lt \"${ASKPASS_COUNT:-0}\"; do eval \"o=\\$ASKPASS_ORIGIN_$i\"; "
    "if test \"$o\" = \"$p://$h\"; then eval \"u=\\$ASKPASS_USERNAME_$i w=\\$ASKPASS_PASSWORD_$i\"; "
    "printf 'username=%s\\npassword=%s\\n' \"$u\" \"$w\"; return 0; fi; i=$((i+1)); done; }; f";

// A word nobody outside this run can know, so a server's text can never pose as the helper.
std::string run_mark() {
  // 12 bytes become 24 hex digits. The mark holds no space, so take() can rely on the space the
  // helper prints after it.
  std::array<unsigned char, 12> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without randomness the mark is still unusual; only naming the server could suffer.
    return "askpass-" + std::to_string(::getpid());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string mark = "askpass-";
  for (unsigned char byte : bytes) {
    mark.push_back(kDigits[byte >> 4]);
    mark.push_back(kDigits[byte & 15]);
  }
  return mark;
}

// Decodes whole characters, so white space of several bytes is removed complete and never cut in
// the middle.
std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const domain::DecodedChar c = domain::decode_utf8(text, 0);
    if (!domain::is_white_space(c.value)) break;
    text.remove_prefix(c.length);
  }
  return text;
}

std::string system_text(int error) { return std::system_category().message(error); }

std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  OutputLines splitter;
  splitter.feed(text, lines);
  splitter.finish(lines);
  // Trimming comes before the erase, so a line of nothing but white space is dropped as well.
  for (auto& line : lines) line = std::string(domain::trim_white_space(line));
  std::erase_if(lines, [](const std::string& line) { return line.empty(); });
  return lines;
}

// A failed lookup and a blank value both read as "not set", which lets git_default_remote move on
// to its next candidate.
std::optional<std::string> config_value(std::string_view folder, const std::string& key) {
  auto value = run_git(folder, {"config", "--get", key});
  if (!value) return std::nullopt;
  std::string trimmed(domain::trim_white_space(*value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::expected<void, GitFailure> run_for_nothing(std::string_view folder, const GitArgs& args) {
  auto run = run_git(folder, args);
  if (!run) return std::unexpected(run.error());
  return {};
}

// One output pipe of git, cut into lines.
struct Stream {
  // Points at the Child's own descriptor; resetting it at the end of the stream is what open() and
  // read_ready() later see.
  UniqueFd* fd;
  OutputLines lines;
};

// Follows one started git to its end. It holds references to the child and the options, so both
// must outlive it; run_git_network uses a temporary that is gone before either of them.
class NetworkRun {
 public:
  NetworkRun(Child& child, const NetworkRunOptions& options, std::string mark)
      : child_(child), options_(options), mark_(std::move(mark)) {}

  // Each round takes output, then looks at the cancel flag, then at the exit. If the flag is set
  // by the time git's exit would be noticed, the cancel wins and the run is reported as cancelled.
  std::expected<void, GitFailure> run() {
    for (;;) {
      if (auto failure = read_ready(kPollInterval); !failure.empty()) {
        return std::unexpected(GitFailure(GitFailure::failed, failure));
      }
      if (options_.cancel && options_.cancel->load()) return cancel();
      auto exited = child_.try_wait();
      if (!exited) return std::unexpected(GitFailure(GitFailure::failed, exited.error()));
      if (*exited) return finish(**exited);
    }
  }

 private:
  bool open() const { return *streams_[0].fd || *streams_[1].fd; }

  // Waits up to `limit` for output or git's exit and takes what came; a read error's text.
  std::string read_ready(std::chrono::milliseconds limit) {
    std::array<pollfd, 3> fds{};
    // Runs parallel to fds. The exit descriptor's slot stays null, so it can wake poll but is
    // never read.
    std::array<Stream*, 3> owners{};
    nfds_t count = 0;
    for (Stream& stream : streams_) {
      if (!*stream.fd) continue;
      owners[count] = &stream;
      fds[count++] = {stream.fd->get(), POLLIN, 0};
    }
    // Without an exit descriptor, the exit is noticed by try_wait after the next output or
    // timeout. Once git is reaped the descriptor is left out, so the drain waits on the pipes
    // alone.
    if (child_.exit_fd() >= 0 && !child_.reaped()) fds[count++] = {child_.exit_fd(), POLLIN, 0};
    // With both pipes closed and no exit descriptor, count is 0 and poll is a plain sleep of
    // `limit`, which keeps run() from spinning.
    int ready = poll(fds.data(), count, static_cast<int>(limit.count()));
    // A signal that interrupts the wait makes an empty round, not a failure; the caller simply
    // polls again.
    if (ready < 0) return errno == EINTR ? std::string() : system_text(errno);
    std::array<char, kReadBlock> block;
    std::vector<std::string> lines;
    for (nfds_t i = 0; i < count; ++i) {
      // Any event leads to a read, not just POLLIN: a pipe whose writers are gone may report only
      // POLLHUP, and the read returning 0 is what closes the stream.
      if (owners[i] == nullptr || fds[i].revents == 0) continue;
      Stream& stream = *owners[i];
      // One block per pipe and round; the rest waits for the next one, so a flood of output cannot
      // keep run() from the cancel flag.
      ssize_t got = read(stream.fd->get(), block.data(), block.size());
      if (got > 0) {
        stream.lines.feed(std::string_view(block.data(), static_cast<std::size_t>(got)), lines);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of stream or a real read error. The unfinished line is handed over first, as nothing
        // more can complete it; EINTR and EAGAIN leave the stream open for another round.
        stream.lines.finish(lines);
        stream.fd->reset();
      }
    }
    for (const std::string& line : lines) take(line);
    return {};
  }

  // Runs on the thread that called run_git_network, and so does the progress callback: a slow
  // callback holds up reading and cancelling.
  void take(const std::string& line) {
    // The size test keeps the index in range, and the required space rejects a longer word that
    // merely begins with the mark.
    if (line.size() > mark_.size() && line.starts_with(mark_) && line[mark_.size()] == ' ') {
      asked_ = line.substr(mark_.size() + 1);
      return;
    }
    if (auto progress = parse_git_progress(line)) {
      // The line is used up even without a callback, so progress never gets into the text that
      // classifies a failure.
      if (options_.progress) options_.progress(progress->stage, progress->percent);
      return;
    }
    collected_ += line;
    collected_ += '\n';
  }

  std::expected<void, GitFailure> finish(ExitStatus status) {
    // Whatever git printed just before it ended; something it started may keep the pipes
    // open, so only for a while. The cancel flag no longer counts.
    const auto deadline = Clock::now() + kDrainLimit;
    // Ends when both pipes are closed, the time is up or a poll fails. A failure here does not
    // alter the result, which rests on git's exit status.
    while (open()) {
      // Rounded up so that a last 0.4 ms becomes a wait of 1 ms; cut down to 0, it would end the
      // drain early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) break;
      if (auto failure = read_ready(left); !failure.empty()) break;
    }
    if (status.success()) return {};
    GitFailure failure = classify_operation_error(collected_);
    if (failure == GitFailure::credentialsRequired) failure = {GitFailure::credentialsRequired, asked_};
    return std::unexpected(std::move(failure));
  }

  // Reached only while try_wait has not reported an exit, so git has not been reaped by this run
  // and its pid still stands for it.
  std::expected<void, GitFailure> cancel() {
    // The group holds git and everything it started (remote helpers, ssh); the pid covers a
    // git that somehow left it.
    child_.kill_group(SIGKILL);
    ::kill(child_.pid(), SIGKILL);
    // Must follow the kills, or it would block until git ended by itself. It reaps the process;
    // the exit status no longer matters.
    child_.wait();
    return std::unexpected(GitFailure::cancelled);
  }

  Child& child_;
  const NetworkRunOptions& options_;
  // Initialised from child_, which therefore has to stay declared above it.
  std::array<Stream, 2> streams_{{{&child_.output(), {}}, {&child_.error_output(), {}}}};
  std::string collected_;
  const std::string mark_;
  std::string asked_;  // the origin of the last request for credentials
};

}  // namespace

std::string origin_text(const domain::CredentialOrigin& origin) {
  return origin.protocol + "://" + origin.host;
}

std::string_view transfer_stage_name(TransferStage stage) {
  return kStages[static_cast<std::size_t>(stage)].name;
}

// For example, "remote: Counting objects:  42% (42/100)" loses its prefix, matches the label
// "Counting objects" and gives {counting, 42}. "Counting objects: 100, done." has no percent sign,
// so it is no report.
std::optional<TransferProgress> parse_git_progress(std::string_view line) {
  line = trim_start(line);
  // Without this the first colon would be the one after "remote", and no label would match.
  if (line.starts_with("remote:")) line = trim_start(line.substr(7));
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view label = line.substr(0, colon);
  std::optional<TransferStage> stage;
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    if (kStages[i].label == label) stage = static_cast<TransferStage>(i);
  }
  if (!stage) return std::nullopt;
  std::string_view rest = trim_start(line.substr(colon + 1));
  const std::size_t percent_sign = rest.find('%');
  if (percent_sign == std::string_view::npos) return std::nullopt;
  // Everything between the colon and the percent sign must be digits after an optional "+", so "12
  // (3%" fails at its space.
  std::string_view number = rest.substr(0, percent_sign);
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so at most 255 is carried on and the next step gives at most 2559:
    // no number of digits can overflow.
    if (value > 255) return std::nullopt;
  }
  if (value > 100) return std::nullopt;
  return TransferProgress{*stage, static_cast<std::uint8_t>(value)};
}

// Bytes after the last line break wait in pending_, so a line or character split between two reads
// is converted whole. Feeding "ab\r\ncd" appends "ab" and keeps "cd"; the "\n" finds nothing
// pending and adds no line.
void OutputLines::feed(std::string_view bytes, std::vector<std::string>& lines) {
  for (char byte : bytes) {
    if (byte != '\n' && byte != '\r') {
      pending_.push_back(byte);
    } else if (!pending_.empty()) {
      lines.push_back(git_text(pending_));
      pending_.clear();
    }
  }
}

void OutputLines::finish(std::vector<std::string>& lines) {
  if (!pending_.empty()) lines.push_back(git_text(pending_));
  pending_.clear();
}

std::expected<void, GitFailure> run_git_network(std::string_view folder, const GitArgs& args,
                                                const NetworkRunOptions& options) {
  if (options.cancel && options.cancel->load()) return std::unexpected(GitFailure::cancelled);

  ProcessSpec command = git_command(folder);
  // "ext" runs a command named in the address, and "fd" uses descriptors that are already open.
  // Given with -c, the settings outrank those in configuration files.
  for (const char* setting : {"protocol.ext.allow=never", "protocol.fd.allow=never"}) {
    command.args.emplace_back("-c");
    command.args.emplace_back(setting);
  }
  // Set and empty, git asks no askpass program (not even SSH_ASKPASS) for a user name or
  // password: a run that needs credentials it was not given fails, and the interface asks.
  command.env.emplace_back("GIT_ASKPASS", "");
  std::string mark = run_mark();
  command.env.emplace_back("ASKPASS_MARK", mark);
  // The helper tries the suffixes 0 to count - 1, so this must match the numbering in the loop
  // below. If two pairs share an origin, the first is used.
  command.env.emplace_back("ASKPASS_COUNT", std::to_string(options.credentials.size()));
  for (std::size_t i = 0; i < options.credentials.size(); ++i) {
    const BoundCredentials& bound = options.credentials[i];
    // A line break would let a typed value forge another line of git's credential protocol.
    if (!domain::fits_credential_protocol(bound.credentials.username) ||
        !domain::fits_credential_protocol(bound.credentials.password)) {
      return std::unexpected(GitFailure(GitFailure::credentialsRequired, origin_text(bound.origin)));
    }
    const std::string origin = origin_text(bound.origin);
    // The empty value drops, for this origin only, every helper the user configured.
    command.args.emplace_back("-c");
    command.args.emplace_back("credential." + origin + ".helper=");
    const std::string index = std::to_string(i);
    command.env.emplace_back("ASKPASS_ORIGIN_" + index, origin);
    command.env.emplace_back("ASKPASS_USERNAME_" + index, bound.credentials.username);
    command.env.emplace_back("ASKPASS_PASSWORD_" + index, bound.credentials.password);
  }
  // Has to come after the resets above: an empty helper value clears the helpers listed before it,
  // so in reverse order the run's own helper would be lost for exactly the origins with a typed
  // pair.
  command.args.emplace_back("-c");
  command.args.emplace_back(kCredentialHelper);
  // The caller's arguments go last because git accepts -c only ahead of the subcommand.
  command.args.insert(command.args.end(), args.begin(), args.end());

  auto child = start_git(command, StdinMode::null);
  if (!child) return std::unexpected(child.error());
  return NetworkRun(*child, options, std::move(mark)).run();
}

std::expected<void, GitFailure> git_credential_approve(std::string_view folder, std::string_view url,
                                                       const GitCredentials& credentials) {
  for (std::string_view value : {url, std::string_view(credentials.username),
                                 std::string_view(credentials.password)}) {
    if (!domain::fits_credential_protocol(value)) {
      return std::unexpected(GitFailure(GitFailure::failed, "identifiants illisibles pour Git"));
    }
  }
  // The url line goes first: git fills the whole description from it, so a user name or password
  // given earlier would be overwritten. The empty line at the end closes the description.
  std::string input = "url=";
  input += url;
  input += "\nusername=";
  input += credentials.username;
  input += "\npassword=";
  input += credentials.password;
  input += "\n\n";
  auto run = run_git_with_input(folder, {"credential", "approve"}, input);
  if (!run) return std::unexpected(run.error());
  if (!run->success) {
    // Git's message may quote the address, so credentials inside it are masked before the text is
    // passed on.
    return std::unexpected(GitFailure(
        GitFailure::failed,
        domain::redact_url_credentials(domain::trim_white_space(run->text))));
  }
  return {};
}

// git config also fails when the setting is absent, so every failure counts as "no helper".
bool git_has_credential_helper(std::string_view folder, std::string_view url) {
  auto helper = run_git(folder, {"config", "--get-urlmatch", "credential.helper", std::string(url)});
  return helper && !domain::trim_white_space(*helper).empty();
}

std::expected<std::string, GitFailure> git_remote_url(std::string_view folder,
                                                      const std::optional<std::string>& name) {
  // Despite its name, "ls-remote --get-url" contacts no server; it prints the address and exits.
  GitArgs args = name ? GitArgs{"remote", "get-url", *name} : GitArgs{"ls-remote", "--get-url"};
  auto output = run_git(folder, args);
  if (!output) return std::unexpected(output.error());
  return std::string(domain::trim_white_space(*output));
}

std::expected<void, GitFailure> git_add_remote(std::string_view folder, std::string_view name,
                                               std::string_view address) {
  // After "--" a name or address that begins with a dash cannot be taken for an option.
  auto added = run_for_nothing(folder, {"remote", "add", "--", std::string(name), std::string(address)});
  // The match rests on git's English wording; any other failure is returned as it came.
  if (!added && added.error() == GitFailure::failed &&
      added.error().text().find("already exists") != std::string::npos) {
    return std::unexpected(GitFailure::nameInUse);
  }
  return added;
}

std::expected<void, GitFailure> git_remove_remote(std::string_view folder, std::string_view name) {
  return run_for_nothing(folder, {"remote", "remove", std::string(name)});
}

// Without "--push" this changes the fetch address; a separate push address stays as it is.
std::expected<void, GitFailure> git_set_remote_url(std::string_view folder, std::string_view name,
                                                   std::string_view address) {
  return run_for_nothing(folder,
                         {"remote", "set-url", "--", std::string(name), std::string(address)});
}

std::expected<std::vector<std::string>, GitFailure> git_remote_addresses(
    std::string_view folder, std::string_view name, RemoteDirection direction) {
  GitArgs args{"remote", "get-url", "--all"};
  if (direction == RemoteDirection::push) args.emplace_back("--push");
  args.emplace_back("--");
  args.emplace_back(name);
  auto output = run_git(folder, args);
  if (!output) return std::unexpected(output.error());
  return output_lines(*output);
}

std::expected<std::vector<std::string>, GitFailure> git_remote_names(std::string_view folder) {
  auto output = run_git(folder, {"remote"});
  if (!output) return std::unexpected(output.error());
  return output_lines(*output);
}

std::expected<std::vector<std::string>, GitFailure> git_fetch_all_remotes(std::string_view folder) {
  auto names = git_remote_names(folder);
  if (!names) return names;
  // One read for every remote: "remote.<name>.skipfetchall true", the name possibly dotted.
  auto skipped = run_git(folder, {"config", "--bool", "--get-regexp", "^remote\\..*\\.skipfetchall$"});
  if (!skipped) return names;  // none set: git answers 1
  for (const std::string& line : output_lines(*skipped)) {
    constexpr std::string_view kPrefix = "remote.";
    constexpr std::string_view kSuffix = ".skipfetchall true";
    if (!line.starts_with(kPrefix) || !line.ends_with(kSuffix)) continue;
    // "remote.my.fork.skipfetchall true" has 32 characters; less 7 and 18, that leaves the 7 of
    // "my.fork". The pattern demands two separate dots, so the subtraction cannot go below zero.
    const std::string name = line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size());
    std::erase(*names, name);
  }
  return names;
}

std::string git_default_remote(std::string_view folder, RemoteDirection direction) {
  std::optional<std::string> branch;
  // Fails on a detached HEAD, which leaves branch empty and skips the branch settings. A branch
  // without commits still has a name here.
  if (auto head = run_git(folder, {"symbolic-ref", "--quiet", "--short", "HEAD"})) {
    std::string name(domain::trim_white_space(*head));
    if (!name.empty()) branch = std::move(name);
  }
  if (direction == RemoteDirection::push) {
    if (branch) {
      if (auto remote = config_value(folder, "branch." + *branch + ".pushRemote")) return *remote;
    }
    if (auto remote = config_value(folder, "remote.pushDefault")) return *remote;
  }
  if (branch) {
    if (auto remote = config_value(folder, "branch." + *branch + ".remote")) return *remote;
  }
  // Returned without checking that such a remote exists.
  return "origin";
}

}  // namespace tarnbeck::infra
