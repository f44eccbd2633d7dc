#pragma once
// The working-tree commands: working_changes, working_diff, stage_files, unstage_files,
// discard_files and apply_lines (declared with the other commands in commands.h), and the JSON
// forms of changed files and file diffs, which the commit commands answer too.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/services.h"
#include "domain/error_kind.h"
#include "domain/text.h"
#include "domain/working_tree.h"
#include "infrastructure/git_diff.h"

namespace tarnbeck::app::commands {

// At most this many entries of a side cross to the interface, and only a side within it has its
// lines counted.
inline constexpr std::size_t kChangesPerSide = 2000;

struct WorkingChanges {
  std::vector<infra::FileChange> staged;    // cut to kChangesPerSide
  std::vector<infra::FileChange> unstaged;  // cut to kChangesPerSide
  std::size_t total_staged = 0;
  std::size_t total_unstaged = 0;
};

// The repository argument of every working-tree and commit command: invalidPath when it is
// blank; otherwise it reaches git untrimmed.
[[nodiscard]] inline std::expected<void, domain::ErrorKind> check_repository_path(
    const std::string& path) {
  if (domain::trim_white_space(path).empty()) return std::unexpected(domain::ErrorKind::invalidPath);
  return {};
}

// One status run, and the line counts of each side that holds 1 to kChangesPerSide entries:
// run alongside the status for the sides `counted` last recorded for this path, after it for
// the others; the sides counted now are recorded. `path` must not be blank; it reaches git
// untrimmed.
[[nodiscard]] std::expected<WorkingChanges, domain::ErrorKind> read_working_changes(
    const std::string& path, application::CountedSides& counted);

// apply_lines: reads the file's diff on the side `action` works on again, refuses with staleDiff
// unless its fingerprint is still `fingerprint`, and applies the patch of the selected lines.
[[nodiscard]] std::expected<void, domain::ErrorKind> apply_selected_lines(
    const std::string& path, const std::string& file, domain::LineActionDto action,
    const std::vector<domain::LineRefDto>& lines, const std::string& fingerprint);

// {path, oldPath, status, untracked, conflicted, additions, deletions}
[[nodiscard]] nlohmann::ordered_json change_entry_dto(const infra::FileChange& change);
// {staged, unstaged, totalStaged, totalUnstaged}
[[nodiscard]] nlohmann::ordered_json working_changes_dto(const WorkingChanges& changes);
// {kind: "text", hunks: [{header, lines: [{kind, oldLine, newLine, content}]}]}, or
// {kind: "binary"} or {kind: "tooLarge"}.
[[nodiscard]] nlohmann::ordered_json file_diff_dto(const infra::FileDiff& diff);

}  // namespace tarnbeck::app::commands
