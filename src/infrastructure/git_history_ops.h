#pragma once
// The history operations git carries out on the current branch in one step (merge, rebase,
// cherry-pick, revert), the comparison of a local branch with a remote-tracking one, and the
// operation git has stopped in: detecting it, continuing, skipping or aborting it.
//
// Every operation takes the repository folder first and hands it to git unchanged. The
// arguments are checked by the callers: references are valid reference names (none starts with
// "-"), so they reach git without "--".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/checks.h"
#include "domain/history_ops.h"
#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

struct MergeOutcome {
  bool already_up_to_date = false;  // nothing was merged
};

// "merge --no-edit <reference>"; a stop on conflicts is operationConflict and leaves the merge
// in progress, like every other operation below that git halts.
[[nodiscard]] std::expected<MergeOutcome, GitFailure> git_merge(std::string_view folder,
                                                                std::string_view reference);
[[nodiscard]] std::expected<void, GitFailure> git_rebase_onto(std::string_view folder,
                                                              std::string_view reference);
// A merge commit is applied or undone against its first parent. When the merge test fails,
// that failure is the answer and nothing else runs.
[[nodiscard]] std::expected<void, GitFailure> git_cherry_pick(std::string_view folder,
                                                              const domain::ObjectId& commit);
[[nodiscard]] std::expected<void, GitFailure> git_revert(std::string_view folder,
                                                         const domain::ObjectId& commit);

// Whether the commit has more than one parent.
[[nodiscard]] std::expected<bool, GitFailure> is_merge_commit(std::string_view folder,
                                                              const domain::ObjectId& commit);

// The words of a line of git's output, such as "<commit> <parent>...", split at ASCII white
// space.
[[nodiscard]] std::vector<std::string_view> split_git_words(std::string_view text);

using CommitSet = std::set<domain::ObjectId>;

// The commits of HEAD that its upstream lacks. None when there is no answer (no upstream, a
// detached HEAD, any failed run); an empty set when the upstream has every commit of HEAD.
[[nodiscard]] std::optional<CommitSet> unpushed_commits(std::string_view folder);

struct ComparedCommit {
  std::string summary;
  std::string body;
  friend bool operator==(const ComparedCommit&, const ComparedCommit&) = default;
};

struct BranchComparison {
  std::vector<ComparedCommit> commits;  // the newest 50 non-merge commits ahead, oldest first
  std::uint64_t total_commits = 0;      // every commit ahead, merges included
  std::uint64_t changed_files = 0;      // paths changed on the source since the merge base
};

inline constexpr int kComparedCommitLimit = 50;

// What the local branch `source` has that the remote-tracking branch `target` ("origin/main")
// lacks. A name that is not such a branch fails with git's text.
[[nodiscard]] std::expected<BranchComparison, GitFailure> git_compare_branches(
    std::string_view folder, std::string_view source, std::string_view target);

// The records of a log formatted with "%x01" after each record, without the line breaks git
// puts between them; the last one is what follows the last "%x01" (usually empty).
[[nodiscard]] std::vector<std::string_view> split_log_records(std::string_view text);

// Records of "%s%x00%b%x01", in git's order; a record without a NUL byte is skipped.
[[nodiscard]] std::vector<ComparedCommit> parse_compare_log(std::string_view text);

// Where git keeps `name` for this repository (its per-worktree git folder for the operation
// markers), asked of git rather than guessed, so linked worktrees and separate git folders are
// right. A relative answer is joined to `folder`; an absolute one stays as it is.
[[nodiscard]] std::expected<std::filesystem::path, GitFailure> git_path(std::string_view folder,
                                                                        std::string_view name);
// Whether anything, of any type, exists at git_path(folder, name).
[[nodiscard]] std::expected<bool, GitFailure> git_path_exists(std::string_view folder,
                                                              std::string_view name);

// The private folder in which interactive rebases keep their todo list and messages.
inline constexpr std::string_view kRebaseFolderName = "tarnbeck-rebase";

// The operation in progress, by git's markers: a rebase folder (either backend), MERGE_HEAD,
// CHERRY_PICK_HEAD, REVERT_HEAD; the first one found wins.
[[nodiscard]] std::expected<domain::OperationKind, GitFailure> detect_operation(
    std::string_view folder);

// Continue and skip classify git's refusals as history operations; none (and skipping a merge,
// which git cannot do) runs nothing and succeeds. After a run that succeeds, the private rebase
// folder goes once no operation is left.
[[nodiscard]] std::expected<void, GitFailure> git_continue_operation(std::string_view folder,
                                                                     domain::OperationKind kind);
[[nodiscard]] std::expected<void, GitFailure> git_skip_operation(std::string_view folder,
                                                                 domain::OperationKind kind);
// "<operation> --abort", with the generic classification of its failure; none runs nothing.
[[nodiscard]] std::expected<void, GitFailure> git_abort_operation(std::string_view folder,
                                                                  domain::OperationKind kind);

// Removes the private rebase folder when no operation is in progress; a rebase that stopped
// again still needs it. Never fails: any trouble leaves things as they are.
void remove_rebase_folder(std::string_view folder);

}  // namespace tarnbeck::infra
