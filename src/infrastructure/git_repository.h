#pragma once
// Finding, creating and summarising repositories for the workspace: the top-level folder a path
// lies in, git's "init", whether a folder is empty, and the short state the home page shows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

struct LastCommit {
  std::string message;     // the subject line
  std::int64_t timestamp;  // committer time, seconds since the epoch

  friend bool operator==(const LastCommit&, const LastCommit&) = default;
};

struct RemoteAddress {
  std::string name;
  std::string address;

  friend bool operator==(const RemoteAddress&, const RemoteAddress&) = default;
};

struct RepositorySummary {
  enum class State : std::uint8_t {
    available,
    missing,     // no folder, or no repository in it
    unsafe,      // git refuses the repository because of its owner
    unreadable,  // anything else; `message` says why
  };
  using enum State;

  std::string path;  // as the caller gave it
  State state = missing;
  std::string message;
  std::optional<std::string> branch;  // none on a detached HEAD
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::uint32_t changed_files = 0;
  std::optional<LastCommit> last_commit;
  std::vector<RemoteAddress> remotes;  // in git's order

  friend bool operator==(const RepositorySummary&, const RepositorySummary&) = default;
};

// The top-level folder `folder` lies in; none when the folder does not exist (git is not run)
// or is in no repository.
[[nodiscard]] std::expected<std::optional<std::string>, GitFailure> discover_toplevel(
    const std::string& folder);

// Git's top-level path trimmed; Linux paths keep their separators.
[[nodiscard]] std::expected<std::string, GitFailure> normalize_toplevel(std::string_view text);

// Runs "init" in `folder` and answers the new repository's top level: the folder itself when git
// then refuses it for its owner.
[[nodiscard]] std::expected<std::string, GitFailure> init_repository(const std::string& folder);

// Whether the folder has no entry at all; the system's text when it cannot be listed.
[[nodiscard]] std::expected<bool, std::string> is_folder_empty(const std::string& folder);

// Never fails: every failure is one of the states.
[[nodiscard]] RepositorySummary repository_summary(const std::string& path);

// Whether git opens the folder as a repository: nothing when it does, else why not with git's
// error text. Failing to start git is the failure.
struct OpenRefusal {
  GitFailure failure;
  std::string error_text;
};
[[nodiscard]] std::expected<std::optional<OpenRefusal>, GitFailure> check_repository_opens(
    const std::string& folder);

// The value git proposes in its "git config --global --add safe.directory" advice, with git's
// shell quoting undone; none when there is no usable one.
[[nodiscard]] std::optional<std::string> safe_directory_suggestion(std::string_view error_text);

// Appends `value` to the global safe.directory list. Any failure, git missing included, is
// failed with the system's or git's text.
[[nodiscard]] std::expected<void, GitFailure> add_safe_directory(const std::string& value);

// What "status --porcelain=v2 --branch" says about the branch and the changes.
struct StatusCounts {
  bool has_commit = true;
  std::optional<std::string> branch;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::uint32_t changed_files = 0;

  friend bool operator==(const StatusCounts&, const StatusCounts&) = default;
};
[[nodiscard]] StatusCounts parse_status_counts(std::string_view porcelain);

// "%ct%x00%s" of the last commit; none when the line does not read.
[[nodiscard]] std::optional<LastCommit> parse_last_commit(std::string_view output);

// Signs dropped, then an unsigned 32-bit decimal; anything else is 0.
[[nodiscard]] std::uint32_t parse_signed_count(std::string_view text);

// "config --get-regexp ^remote\..*\.url$" as (name, address) pairs in line order.
[[nodiscard]] std::vector<RemoteAddress> parse_remote_urls(std::string_view listing);

}  // namespace tarnbeck::infra
