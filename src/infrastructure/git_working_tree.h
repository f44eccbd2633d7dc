#pragma once
// The git side of the changes panel: status records, per-file line counts, the diff of one
// working-tree file (staged or not, or an untracked file read from disk), staging, unstaging
// and discarding whole files, and applying a patch of selected lines.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/working_tree.h"
#include "infrastructure/git_cli.h"
#include "infrastructure/git_diff.h"
#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

// Staged: the index against HEAD (the runs add "--cached"). Unstaged: the working tree against
// the index.
enum class DiffSide : std::uint8_t { staged, unstaged };

// The two sides of a status, in git's order.
struct StatusChanges {
  std::vector<FileChange> staged;
  std::vector<FileChange> unstaged;
};

// "status" in its machine form with every untracked file and renames found.
[[nodiscard]] GitArgs status_arguments();

// Reads `status --porcelain=v2 -z` records: the index letter of an ordinary or renamed entry
// gives a staged entry, its working-tree letter an unstaged one; untracked and unmerged paths
// are unstaged only. Headers and ignored entries are passed over.
[[nodiscard]] StatusChanges parse_status_records(std::string_view output);

// Added and deleted lines per path (the new path of a rename); a binary file's are absent.
using LineCounts =
    std::unordered_map<std::string, std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>>;

// Reads `diff --numstat -z`; a later record for a path replaces an earlier one.
[[nodiscard]] LineCounts parse_numstat(std::string_view output);

// "diff --numstat -z" of one side, as working_tree_numstat runs it.
[[nodiscard]] GitArgs numstat_arguments(DiffSide side);

[[nodiscard]] std::expected<LineCounts, GitFailure> working_tree_numstat(std::string_view repository,
                                                                       DiffSide side);

// Sets the counts of every entry whose path is in `counts`; the others keep theirs.
void attach_line_counts(std::vector<FileChange>& changes, const LineCounts& counts);

struct WorkingFileDiff {
  FileDiff diff;
  // Git's output exactly as printed, when it is valid UTF-8 and within the limit: what the
  // content fingerprint is taken of.
  std::optional<std::string> text;
};

// Git's diff of one tracked file on one side, as printed; too_large past `limit`. `on_output`
// sees each piece as it is read.
[[nodiscard]] std::expected<CappedOutput, GitFailure> working_tree_file_diff_bytes(
    std::string_view repository, DiffSide side, std::string_view path,
    std::optional<std::string_view> old_path, std::size_t limit,
    std::function<void(std::string_view)> on_output = {});

// The diff of one tracked file on one side, read; tooLarge when git prints more than `limit` bytes.
[[nodiscard]] std::expected<WorkingFileDiff, GitFailure> working_tree_file_diff(
    std::string_view repository, DiffSide side, std::string_view path,
    std::optional<std::string_view> old_path, std::size_t limit);

// An untracked file's bytes as added lines: one hunk "@@ -0,0 +1,n @@", a note when the text
// does not end with a line feed; no hunk for no bytes.
[[nodiscard]] std::vector<DiffHunk> untracked_file_diff(std::string_view bytes);

// A file of the working tree as the program reads it itself. A clone may hold anything there,
// so no symbolic link on the way is followed, only a regular file's bytes are read (a FIFO or
// device never is), and never more than `limit` + 1 of them.
struct WorkingTreeFile {
  enum class Kind : std::uint8_t { regular, link, folder, other };
  Kind kind = Kind::regular;
  // regular: the file's first `limit` + 1 bytes at most, so a larger file shows as one;
  // link: the first link met on the way, its target.
  std::string bytes;
};

// The system's error number; `opened` when the file was opened and its read failed.
struct WorkingTreeReadError {
  int error = 0;
  bool opened = false;
};

[[nodiscard]] std::expected<WorkingTreeFile, WorkingTreeReadError> read_working_tree_file(
    std::string_view repository, std::string_view file, std::size_t limit);

// A file of a git folder (`path` in full) read with the same bounds, except that links are
// followed (some layouts link parts of a git folder to another repository's): never `link`.
[[nodiscard]] std::expected<WorkingTreeFile, WorkingTreeReadError> read_git_folder_file(
    const std::string& path, std::size_t limit);

// Reads an untracked file below `repository` for its diff through `read_working_tree_file`: a
// link shows its target as text; a folder, FIFO or device gives a diff with no hunks. A NUL
// byte in the first 8000 bytes makes it binary (before the size test), more than `limit` bytes
// too large. The error is the system's text.
[[nodiscard]] std::expected<FileDiff, std::string> read_untracked_file_diff(
    std::string_view repository, std::string_view file, std::size_t limit);

inline constexpr std::size_t kPathBatchBytes = 20000;

// Consecutive paths as [begin, end) index ranges: a batch closes before a path whose length
// would take the batch's total past 20000 bytes, each path counted with one separator. A single
// longer path is a batch by itself.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> path_batches(
    std::span<const std::string> paths);

// One run of `fixed` followed by each batch's paths, in order; stops at the first failure, and
// the batches before it stay applied. No path, no run.
[[nodiscard]] std::expected<void, GitFailure> run_git_path_batches(std::string_view repository,
                                                                  const GitArgs& fixed,
                                                                  std::span<const std::string> paths);

[[nodiscard]] std::expected<void, GitFailure> git_stage_paths(std::string_view repository,
                                                             const domain::FileSelectionDto& files);

// Restores the index from HEAD, or, before the first commit, removes the paths from the index
// and leaves them in the working tree.
[[nodiscard]] std::expected<void, GitFailure> git_unstage_paths(
    std::string_view repository, const domain::FileSelectionDto& files);

// Restores the tracked paths from the index, then, only when all of that worked, deletes the
// untracked ones.
[[nodiscard]] std::expected<void, GitFailure> git_discard_paths(
    std::string_view repository, std::span<const std::string> tracked,
    std::span<const std::string> untracked);

// Applies `patch`, read by git from its standard input: to the index for stage, to the index in
// reverse for unstage, to the working tree in reverse for discard.
[[nodiscard]] std::expected<void, GitFailure> git_apply_patch(std::string_view repository,
                                                             std::string_view patch,
                                                             domain::LineActionDto action);

}  // namespace tarnbeck::infra
