#pragma once
// What a failed git run means. Git runs with the C locale, so its messages are English and are
// recognised as fixed texts; anything not recognised keeps git's own words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/error_kind.h"

namespace tarnbeck::infra {

class GitFailure {
 public:
  // The order is fixed: it is the kind's number.
  enum class Kind : std::uint8_t {
    gitMissing,
    notRepository,
    unsafeRepository,
    missingIdentity,
    localChanges,
    branchNotMerged,
    nameInUse,
    refConflict,
    nothingToStash,
    credentialsRequired,  // carries the origin that asked, when known
    sshKeyRefused,
    unknownSshHost,
    remoteUnreachable,  // carries why
    pushRejected,
    noUpstream,
    diverged,
    operationConflict,
    destinationNotEmpty,
    cancelled,
    worktreeDirty,
    failed,  // carries git's text
  };
  using enum Kind;

  GitFailure(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  // The text is kept for remoteUnreachable, failed and credentialsRequired only.
  GitFailure(Kind kind, std::string text);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  friend bool operator==(const GitFailure&, const GitFailure&) = default;
  friend bool operator==(const GitFailure& failure, Kind kind) { return failure.kind_ == kind; }

 private:
  Kind kind_;
  std::string text_;
};

inline constexpr std::size_t kGitFailureKindCount = 21;

// The kind's name, such as "gitMissing"; for logs and test output.
std::string_view git_failure_name(GitFailure::Kind kind);

// Whether git stumbled over a broken submodule rather than over the repository itself.
[[nodiscard]] bool mentions_broken_submodule(std::string_view error_text);

// Any failed exit of a git run: submodule trouble, a folder that is no repository, a repository
// git refuses for its owner, or git's trimmed text.
[[nodiscard]] GitFailure classify_git_error(std::string_view error_text);

// Failed history operations (merge, rebase, cherry-pick, revert, continue, skip) and network
// commands. The user information of remote addresses never survives into the texts it keeps.
[[nodiscard]] GitFailure classify_operation_error(std::string_view error_text);

// The lines that start with "fatal:" or "error:", joined with "\n"; the trimmed text when there
// are none.
[[nodiscard]] std::string collect_fatal_lines(std::string_view text);

// The failure as a command reports it.
[[nodiscard]] domain::ErrorKind error_from_git_failure(const GitFailure& failure);

// Git runs whose failed exit is a negative answer rather than an error.
enum class AnsweringRun {
  isAncestor,           // merge-base --is-ancestor <commit> HEAD: not on the current branch
  upstreamCommits,      // rev-list @{upstream}..HEAD: there is no upstream
  lfsFilterConfigured,  // config --get filter.lfs.clean: the LFS filter is not set up
  headExists,           // rev-parse --verify --quiet HEAD: no commit yet
};

// Whether `failure`, the outcome of `run`, is that run's "no". When it is not, the caller
// reports it like any other failure.
[[nodiscard]] bool failure_means_no(AnsweringRun run, const GitFailure& failure);

}  // namespace tarnbeck::infra
