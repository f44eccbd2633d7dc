#pragma once
// Rewriting the recent history of the current branch: the commits a rewrite from a chosen
// commit would touch, an interactive rebase carried out from a prepared list of steps without
// any editor, and a new message for HEAD.
//
// The interactive rebase keeps its todo list and the new messages in a private folder under
// the repository's git folder (kRebaseFolderName). It goes as soon as git finishes; a rebase
// that stops keeps it, since the rewords after the stop still need their messages, and the
// in-progress operations remove it once nothing is left in progress.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/checks.h"
#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

struct RewriteCandidate {
  domain::ObjectId id{};
  std::string subject;    // git's subject line, as git prints it
  std::string body;       // git's body, trailing white space removed
  std::string author;     // the author's name
  std::int64_t timestamp = 0;  // committer time, seconds since the epoch
  bool pushed = false;    // known to be on the branch's upstream
  bool is_merge = false;  // more than one parent
  friend bool operator==(const RewriteCandidate&, const RewriteCandidate&) = default;
};

struct RewritePlan {
  std::vector<RewriteCandidate> commits;  // from the chosen commit up to HEAD, newest first
  domain::ObjectId head{};                // HEAD when the plan was read
  std::optional<domain::ObjectId> onto;   // the chosen commit's first parent; none for a root
};

// The most commits one rewrite may touch.
inline constexpr std::size_t kRewriteLimit = 500;

// The commits from `from` (included) up to HEAD, in git's topological order. Fails with a text
// of its own when HEAD is unreadable, when `from` is not on the current branch and when more
// than kRewriteLimit commits would be rewritten.
[[nodiscard]] std::expected<RewritePlan, GitFailure> plan_history_rewrite(
    std::string_view folder, const domain::ObjectId& from);

// Records of "%H%x00%P%x00%an%x00%ct%x00%s%x00%b%x01" in git's order; records that cannot be
// read are left out. Nothing is marked pushed.
[[nodiscard]] std::vector<RewriteCandidate> parse_rewrite_log(std::string_view text);

enum class RebaseAction : std::uint8_t { pick, reword, squash, fixup, drop };

struct RebaseStep {
  domain::ObjectId commit{};
  std::optional<std::string> message;  // the new message of a reword; read for rewords only
  RebaseAction action = RebaseAction::pick;
};

// The file, in the private folder, that holds the message of the reword at `position` in the
// step list.
[[nodiscard]] std::string rebase_message_file_name(std::size_t position);

// Git's todo list for `steps` (oldest first), with the message files in `message_folder`. A
// reword is picked as it is and then amended by an exec line, placed before the next pick or
// reword (or at the end) so that squashes and fixups into it come first. None when the folder's
// path holds a line break, which would split an exec line.
[[nodiscard]] std::optional<std::string> rebase_todo(std::span<const RebaseStep> steps,
                                                     const std::filesystem::path& message_folder);

// Carries out `steps` with "rebase -i" onto `onto` (the root when none). Git's refusals and
// stops are classified as history operations; a stop on conflicts is operationConflict and
// leaves the rebase in progress. Callers make sure no operation is in progress: the private
// folder is emptied first.
[[nodiscard]] std::expected<void, GitFailure> run_interactive_rebase_plan(
    std::string_view folder, const std::optional<domain::ObjectId>& onto,
    std::span<const RebaseStep> steps);

// Gives HEAD `message`, leaving its tree as it is even when changes are staged.
[[nodiscard]] std::expected<void, GitFailure> git_reword_head(std::string_view folder,
                                                              std::string_view message);

}  // namespace tarnbeck::infra
