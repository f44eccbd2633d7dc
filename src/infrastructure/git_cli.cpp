/*
 * Builds git command lines, runs them and turns their outcome into text or a GitFailure. The
 * runners that collect output share one path: git_command prepares the fixed part, run_to_end
 * appends the caller's part, starts the child and collects it, and the runner then judges the exit
 * status. The submodule fallback wraps the plain text run and may repeat it. BackgroundGitRun does
 * the same on its own thread, with a pipe to stop it and a join before its result is read.
 */
#include "infrastructure/git_cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "domain/text.h"

namespace tarnbeck::infra {
namespace {

// A missing program has its own failure kind, without text; other start errors keep the system's
// message.
GitFailure start_failure(const SpawnError& error) {
  if (error.not_found) return GitFailure::gitMissing;
  return {GitFailure::failed, error.message};
}

// A non-zero exit is not a failure here: the Collected result carries the status and each caller
// decides. Extra environment pairs and arguments go after the fixed ones, so git's global options
// stay ahead of the subcommand.
std::expected<Collected, GitFailure> run_to_end(GitFolder folder, const GitArgs& args,
                                                StdinMode stdin_mode,
                                                const CollectOptions& options,
                                                const EnvPairs& env = {}) {
  ProcessSpec command = git_command(folder);
  command.env.insert(command.env.end(), env.begin(), env.end());
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto child = start_git(command, stdin_mode);
  if (!child) return std::unexpected(child.error());
  auto collected = collect(*child, options);
  if (!collected) return std::unexpected(GitFailure(GitFailure::failed, collected.error()));
  return std::move(*collected);
}

// run_git with the collection's options.
std::expected<std::string, GitFailure> run_git_text(GitFolder folder, const GitArgs& args,
                                                    const CollectOptions& options) {
  auto run = run_to_end(folder, args, StdinMode::null, options);
  if (!run) return std::unexpected(run.error());
  // Tested before the exit status, so that a stopped run is reported as such and not classified
  // from whatever git had written.
  if (run->stopped) return std::unexpected(GitFailure(GitFailure::failed, "stopped"));
  if (!run->status.success()) return std::unexpected(classify_git_error(git_text(run->error_output)));
  return git_text(run->output);
}

std::expected<std::string, GitFailure> submodule_fallback(GitFolder folder, const GitArgs& args,
                                                          const CollectOptions& options) {
  auto first = run_git_text(folder, args, options);
  // Only a general failure whose text points to a broken submodule is retried; success and the
  // more specific kinds return at once. The second result is final, even if it fails too.
  if (first || first.error() != GitFailure::failed || !mentions_broken_submodule(first.error().text())) {
    return first;
  }
  GitArgs retry = args;
  retry.emplace_back("--ignore-submodules=all");
  return run_git_text(folder, retry, options);
}

}  // namespace

// Names are compared whole, so "GIT_CONFIG" is caught while "GIT_CONFIG_GLOBAL" passes; only the
// numbered pairs are matched by prefix.
bool is_repository_variable(std::string_view name) {
  static constexpr std::string_view kChoosing[] = {
      "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_INDEX_FILE",
      "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_QUARANTINE_PATH",
      "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_CEILING_DIRECTORIES",
      "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_PREFIX", "GIT_INTERNAL_SUPER_PREFIX", "GIT_CONFIG",
      "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_REPLACE_REF_BASE",
      "GIT_NO_REPLACE_OBJECTS", "GIT_SHALLOW_FILE", "GIT_GRAFT_FILE",
  };
  for (std::string_view choosing : kChoosing) {
    if (name == choosing) return true;
  }
  // The numbered pairs that go with GIT_CONFIG_COUNT.
  return name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_");
}

ProcessSpec git_command(GitFolder folder) {
  ProcessSpec command;
  command.program = "git";
  command.drop_inherited = is_repository_variable;
  // The C locale keeps git's messages untranslated whatever the user's language. With "true" as
  // editor, a command that would open one goes on with the text as it stands.
  command.env = {
      {"LC_ALL", "C"},
      {"LANGUAGE", "C"},
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_OPTIONAL_LOCKS", "0"},
      {"GIT_EDITOR", "true"},
      {"GIT_MERGE_AUTOEDIT", "no"},
  };
  command.args = {"-c", "core.fsmonitor=false"};
  if (folder) {
    command.args.emplace_back("-C");
    command.args.emplace_back(*folder);
  }
  return command;
}

std::expected<Child, GitFailure> start_git(const ProcessSpec& command, StdinMode stdin_mode) {
  auto child = Child::spawn(command, stdin_mode);
  if (!child) return std::unexpected(start_failure(child.error()));
  return std::move(*child);
}


std::expected<std::string, GitFailure> run_git(GitFolder folder, const GitArgs& args) {
  return run_git_text(folder, args, {});
}

std::expected<std::string, GitFailure> run_git_submodule_fallback(GitFolder folder,
                                                                  const GitArgs& args) {
  return submodule_fallback(folder, args, {});
}

// The result starts as a failure, so it holds a value even if the pipe cannot be made and no
// thread starts.
BackgroundGitRun::BackgroundGitRun(std::string folder, GitArgs args)
    : result_(std::unexpected(GitFailure(GitFailure::failed, "not run"))) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result_ = std::unexpected(GitFailure(GitFailure::failed, std::system_category().message(errno)));
    return;
  }
  stop_read_ = UniqueFd(fds[0]);
  stop_write_ = UniqueFd(fds[1]);
  // Started last, once both pipe ends are in place. The thread owns its copies of the folder and
  // arguments, because GitFolder is only a view and the constructor's parameters are gone before
  // git ends. The retry watches the same stop descriptor as the first run.
  thread_ = std::thread([this, folder = std::move(folder), args = std::move(args)] {
    CollectOptions options;
    options.stop_fd = stop_read_.get();
    result_ = submodule_fallback(folder, args, options);
  });
}

// The thread uses stop_read_ and writes result_, so it must have ended before the members are
// destroyed; stopping first keeps the join from waiting for git to finish by itself.
BackgroundGitRun::~BackgroundGitRun() {
  stop();
  if (thread_.joinable()) thread_.join();
}

// The join is what makes reading result_ free of a race with the thread. The value is moved out,
// hence a single call.
std::expected<std::string, GitFailure> BackgroundGitRun::result() {
  if (thread_.joinable()) thread_.join();
  return std::move(result_);
}

// Does nothing once the result was taken, since the thread is then joined, or after an earlier
// stop, since the write end is then closed. It only signals and does not wait for the thread.
void BackgroundGitRun::stop() {
  if (!thread_.joinable() || !stop_write_) return;
  const char byte = 0;
  (void)!::write(stop_write_.get(), &byte, 1);
  stop_write_.reset();
}

std::expected<CappedOutput, GitFailure> run_git_capped(
    GitFolder folder, const GitArgs& args, std::size_t limit,
    std::function<void(std::string_view)> on_output) {
  CollectOptions options;
  options.output_limit = limit;
  options.on_output = std::move(on_output);
  auto run = run_to_end(folder, args, StdinMode::null, options);
  if (!run) return std::unexpected(run.error());
  // Comes before the status check: a git stopped for writing too much may exit with a failure that
  // is not its own.
  if (run->output_too_large) return CappedOutput{true, {}};
  if (!run->status.success()) return std::unexpected(classify_git_error(git_text(run->error_output)));
  return CappedOutput{false, std::move(run->output)};
}

std::expected<GitRunOutput, GitFailure> run_git_with_input(GitFolder folder, const GitArgs& args,
                                                           std::string_view input,
                                                           const EnvPairs& env) {
  CollectOptions options;
  options.input = input;
  auto run = run_to_end(folder, args, StdinMode::pipe, options, env);
  if (!run) return std::unexpected(run.error());
  // Converted apart, so a broken sequence at the end of one stream cannot swallow the other's
  // first byte.
  return GitRunOutput{run->status.success(), git_text(run->error_output) + git_text(run->output)};
}

std::string git_text(std::string_view bytes) {
  if (domain::is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  // Each replaced byte grows from one to three, so an eighth more is reserved: 800 bytes reserve
  // 900. More broken bytes than that only cost a reallocation.
  text.reserve(bytes.size() + bytes.size() / 8);
  for (std::size_t i = 0; i < bytes.size();) {
    domain::DecodedChar c = domain::decode_utf8(bytes, i);
    // The length tells a broken byte from a genuine U+FFFD in the input, which takes three bytes
    // and is copied as it is. Thus "a", 0xFF, "b" becomes five bytes.
    bool invalid = c.value == 0xFFFD && c.length == 1 && static_cast<unsigned char>(bytes[i]) >= 0x80;
    if (invalid) {
      text.append("\xEF\xBF\xBD");
    } else {
      text.append(bytes.substr(i, c.length));
    }
    i += c.length;
  }
  return text;
}

// The command "add" with the path "*.txt" becomes "--literal-pathspecs add -- *.txt", which names
// one file with a star in its name. The two extra places reserved are for the fixed arguments.
GitArgs with_literal_paths(GitArgs command, std::span<const std::string> paths) {
  GitArgs args;
  args.reserve(command.size() + paths.size() + 2);
  args.emplace_back("--literal-pathspecs");
  for (auto& arg : command) args.push_back(std::move(arg));
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

}  // namespace tarnbeck::infra
