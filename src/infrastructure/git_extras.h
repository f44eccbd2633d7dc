#pragma once
// The git side of worktrees, submodules and LFS: reading git's worktree and submodule listings,
// removing a linked worktree, and running LFS commands (installing the LFS filters into the
// repository first where a command needs them). LFS is an extension of git that may be missing;
// every LFS run then fails with one French text instead of git's own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/checks.h"
#include "infrastructure/git_cli.h"
#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

inline constexpr std::string_view kLfsMissingText = "Git LFS n'est pas installé sur cette machine.";

// --- Worktrees --------------------------------------------------------------------------------

struct WorktreeRecord {
  std::string path;  // as git lists it
  std::optional<domain::ObjectId> head;
  std::optional<std::string> branch;  // without "refs/heads/"; none when detached or bare
  bool is_current = false;            // path equals the repository path the caller was given
  bool is_main = false;               // the first one git lists
  bool locked = false;
  bool prunable = false;  // its folder no longer exists

  friend bool operator==(const WorktreeRecord&, const WorktreeRecord&) = default;
};

// Reads "worktree list --porcelain"; `current_path` is compared byte for byte with each path.
[[nodiscard]] std::vector<WorktreeRecord> parse_worktree_list(std::string_view output,
                                                              std::string_view current_path);

[[nodiscard]] std::expected<std::vector<WorktreeRecord>, GitFailure> git_list_worktrees(
    std::string_view folder);

// With `create_branch`, a new branch at the current commit goes into the new folder; else an
// existing branch. `target` reaches git as given.
[[nodiscard]] std::expected<void, GitFailure> git_add_worktree(std::string_view folder,
                                                               std::string_view target,
                                                               std::string_view branch,
                                                               bool create_branch);

// worktreeDirty when the worktree holds changes and `force` is off.
[[nodiscard]] std::expected<void, GitFailure> git_remove_worktree(std::string_view folder,
                                                                  std::string_view target, bool force);

// --- Submodules -------------------------------------------------------------------------------

enum class SubmoduleState : std::uint8_t { notInitialized, upToDate, modified, conflict };

struct SubmoduleStatus {
  std::string path;
  std::optional<domain::ObjectId> id;
  SubmoduleState state = SubmoduleState::upToDate;

  friend bool operator==(const SubmoduleStatus&, const SubmoduleStatus&) = default;
};

// Reads the standard output of "submodule status".
[[nodiscard]] std::vector<SubmoduleStatus> parse_submodule_status(std::string_view output);

[[nodiscard]] std::expected<std::vector<SubmoduleStatus>, GitFailure> git_submodule_status(
    std::string_view folder);

// The address a submodule is fetched from: its configured "submodule.<name>.url" (set once it is
// initialised), else the one ".gitmodules" declares. A relative address ("./", "../") lives on
// the superproject's default remote, whose address is answered instead. None when nothing names
// an address for that path.
[[nodiscard]] std::optional<std::string> git_submodule_address(std::string_view folder,
                                                               std::string_view submodule_path);

// --- LFS --------------------------------------------------------------------------------------

// The failure of an LFS run: git's answer when its LFS extension is missing becomes failed with
// kLfsMissingText; anything else is kept.
[[nodiscard]] GitFailure lfs_run_failure(GitFailure failure);

// Runs an LFS command; a git without the LFS extension fails with kLfsMissingText.
[[nodiscard]] std::expected<std::string, GitFailure> run_git_lfs(std::string_view folder,
                                                                 const GitArgs& args);

// Writes the LFS filters into the repository's own configuration unless "filter.lfs.clean" is
// already set there or above; the repository's hooks are left alone.
[[nodiscard]] std::expected<void, GitFailure> git_lfs_install_if_missing(std::string_view folder);

// Installs the filters when missing, then tracks `pattern` (already checked and trimmed).
[[nodiscard]] std::expected<void, GitFailure> git_lfs_track(std::string_view folder,
                                                            std::string_view pattern);
[[nodiscard]] std::expected<void, GitFailure> git_lfs_untrack(std::string_view folder,
                                                              std::string_view pattern);

// Whether "lfs version" runs, outside any repository.
[[nodiscard]] bool git_lfs_available();

}  // namespace tarnbeck::infra
