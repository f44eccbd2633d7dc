#pragma once
// The one place that starts git. Every run gets git from PATH, the inherited environment without
// the variables that would choose another repository, the same additions (C locale, no prompts,
// no optional locks, no editor), "-c core.fsmonitor=false" and, for a repository, "-C <folder>"
// ahead of the caller's arguments; its input is /dev/null unless the runner feeds it, it has no
// terminal and no descriptor beyond the standard three. Arguments reach git as they stand: no
// shell.
//
// Git's output becomes text with invalid UTF-8 replaced by U+FFFD and is never trimmed here;
// each reader trims what it reads. Local runs have no time-out.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "infrastructure/git_failure.h"
#include "infrastructure/process.h"

namespace tarnbeck::infra {

// The repository a run concerns; none for the version check and the global configuration.
using GitFolder = std::optional<std::string_view>;
using GitArgs = std::vector<std::string>;
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The variables that choose a repository, its parts or its configuration (GIT_DIR,
// GIT_INDEX_FILE, GIT_CONFIG_PARAMETERS, ...), as a hook or a terminal may have left them. No
// git run inherits them; transport settings (GIT_SSH_COMMAND, GIT_SSL_CAINFO, proxies) and
// GIT_CONFIG_GLOBAL or GIT_CONFIG_NOSYSTEM pass.
[[nodiscard]] bool is_repository_variable(std::string_view name);

// A prepared, unstarted git process: program, environment and leading arguments. Callers append
// their arguments (and environment pairs, which then win over the fixed ones).
[[nodiscard]] ProcessSpec git_command(GitFolder folder);

// Starts a prepared git: gitMissing when git is not on PATH, failed with the system's text for
// any other start failure.
[[nodiscard]] std::expected<Child, GitFailure> start_git(const ProcessSpec& command,
                                                         StdinMode stdin_mode);

// Standard output as text, or the classified failure of a non-zero exit.
[[nodiscard]] std::expected<std::string, GitFailure> run_git(GitFolder folder, const GitArgs& args);

// run_git, retried once with "--ignore-submodules=all" appended when a broken submodule made it
// fail. For argument lists that end with options.
[[nodiscard]] std::expected<std::string, GitFailure> run_git_submodule_fallback(
    GitFolder folder, const GitArgs& args);

// A run_git_submodule_fallback started at once and collected on a thread of its own, so that
// runs which do not wait for each other overlap. Destroying it before its result is taken, or
// stop(), kills git.
class BackgroundGitRun {
 public:
  BackgroundGitRun(std::string folder, GitArgs args);
  BackgroundGitRun(const BackgroundGitRun&) = delete;
  BackgroundGitRun& operator=(const BackgroundGitRun&) = delete;
  ~BackgroundGitRun();

  // Waits for the run; once only.
  [[nodiscard]] std::expected<std::string, GitFailure> result();
  void stop();

 private:
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::expected<std::string, GitFailure> result_;
  std::thread thread_;
};

struct CappedOutput {
  bool too_large = false;
  std::string bytes;  // standard output as git wrote it; empty when too large
};

inline constexpr std::size_t kDiffOutputLimit = 1024 * 1024;
inline constexpr std::size_t kFullOutputLimit = 64 * 1024 * 1024;

// Standard output as raw bytes, or too_large as soon as more than `limit` bytes arrive (git is
// then stopped); exactly `limit` bytes is not too large. `on_output` sees each piece as it is
// read.
[[nodiscard]] std::expected<CappedOutput, GitFailure> run_git_capped(
    GitFolder folder, const GitArgs& args, std::size_t limit,
    std::function<void(std::string_view)> on_output = {});

struct GitRunOutput {
  bool success = false;  // exit code 0
  std::string text;      // standard error, then standard output, nothing between them
};

// Feeds `input` to git's standard input, with `env` set after the fixed environment. Only a
// failed start is a GitFailure; a failed exit is left for the caller to classify.
[[nodiscard]] std::expected<GitRunOutput, GitFailure> run_git_with_input(GitFolder folder,
                                                                         const GitArgs& args,
                                                                         std::string_view input,
                                                                         const EnvPairs& env = {});

// Git's bytes as text: every invalid UTF-8 byte becomes U+FFFD.
[[nodiscard]] std::string git_text(std::string_view bytes);

// The arguments of a command that takes paths: "--literal-pathspecs" first, so no path is read
// as a pattern, then the command, then "--" and the paths, so no path is read as an option.
[[nodiscard]] GitArgs with_literal_paths(GitArgs command, std::span<const std::string> paths);

}  // namespace tarnbeck::infra
