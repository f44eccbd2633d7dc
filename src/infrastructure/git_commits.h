#pragma once
// Commits: making one from the staged changes (or rewriting the last), and the inspection side:
// the last message, a commit's identity, dates, message, parents and changed files with their
// line counts, the diff of one of its files against its first parent, and the blame of a file at
// a commit or in the working tree. Everything is read afresh from git.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/checks.h"
#include "infrastructure/git_cli.h"
#include "infrastructure/git_diff.h"
#include "infrastructure/git_failure.h"

namespace tarnbeck::infra {

// "commit -F -" (with "--amend" to rewrite HEAD) with `message` on standard input; the
// repository's hooks run. A refusal for want of an identity is missingIdentity.
[[nodiscard]] std::expected<void, GitFailure> git_commit(std::string_view repository,
                                                         std::string_view message, bool amend);

// HEAD's whole message without its trailing white space; none when there is no commit yet.
[[nodiscard]] std::expected<std::optional<std::string>, GitFailure> read_last_commit_message(
    std::string_view repository);

// At most this many changed files of a commit are kept; the total still counts them all.
inline constexpr std::size_t kCommitFilesLimit = 2000;

// A commit's files carry no working-tree flags: untracked and conflicted stay false.
struct CommitDetails {
  domain::ObjectId id{};
  std::vector<domain::ObjectId> parents;  // first parent first
  std::string author_name;
  std::string author_email;
  std::int64_t author_time = 0;
  std::string committer_name;
  std::string committer_email;
  std::int64_t committer_time = 0;
  std::string subject;  // as git prints it
  std::string body;     // without trailing white space
  std::vector<FileChange> files;  // at most kCommitFilesLimit, in git's order
  std::size_t total_files = 0;
};

// The pieces of the parent field that are 40 hexadecimal digits, in order; others are left out.
[[nodiscard]] std::vector<domain::ObjectId> parse_parent_ids(std::string_view field);

// The commit's files from `diff-tree -z --name-status`, with the counts of the same position in
// `diff-tree -z --numstat` (a binary file's stay absent).
[[nodiscard]] std::vector<FileChange> parse_name_status(std::string_view name_status,
                                                        std::string_view numstat);

// "diff-tree -r -z <mode>", the common diff options, then `revisions`: the first parent and the
// commit, or "--root", "--no-commit-id" and the commit.
[[nodiscard]] std::expected<std::string, GitFailure> commit_diff_tree(
    std::string_view repository, const GitArgs& revisions, std::string_view mode);

// The header, then the file list and the line counts against the first parent (a merge is
// compared with that parent only, a root commit with nothing). A header that cannot be read
// fails with "le détail du commit est illisible", without partial details.
[[nodiscard]] std::expected<CommitDetails, GitFailure> read_commit_details(
    std::string_view repository, const domain::ObjectId& commit);

// The first parent of `commit`, none for a root commit.
[[nodiscard]] std::expected<std::optional<std::string>, GitFailure> first_parent(
    std::string_view repository, const domain::ObjectId& commit);

// The diff of one file between `commit` and its first parent (or of the root commit's file
// against nothing), the old path of a rename before the path. `file` and `old_file` reach git
// only after "--" and as literal paths. tooLarge beyond `limit` bytes; a file the commit did
// not change is text without hunks.
[[nodiscard]] std::expected<FileDiff, GitFailure> commit_file_diff(
    std::string_view repository, const domain::ObjectId& commit, std::string_view file,
    std::optional<std::string_view> old_file, std::size_t limit);

struct BlameLine {
  std::optional<domain::ObjectId> commit;  // none for a line not committed yet
  std::string author;
  std::int64_t author_time = 0;
  std::string summary;
  std::string content;  // without its line end
};

// The order is fixed.
enum class BlameKind : std::uint8_t { lines, binary, tooLarge };

struct BlameResult {
  BlameKind kind = BlameKind::lines;
  std::vector<BlameLine> lines;  // lines only
};

// Reads `blame --porcelain` text. Git prints a commit's author, time and summary only the first
// time the commit appears; every later line of it takes them from what was seen then.
[[nodiscard]] std::vector<BlameLine> parse_blame(std::string_view porcelain);

// Blames `path` at `commit`, or the working-tree file when there is none; 64 MiB of output at
// most (tooLarge beyond), binary when the output holds a NUL byte.
[[nodiscard]] std::expected<BlameResult, GitFailure> read_blame(
    std::string_view repository, const std::optional<domain::ObjectId>& commit,
    std::string_view path);

// One blamed line as the interface receives it.
struct BlameRow {
  std::optional<std::string> commit;    // 40 lowercase hexadecimal digits
  std::optional<std::string> short_id;  // the first 7 of them
  std::string author;
  std::int64_t timestamp = 0;
  std::string summary;
  std::string content;
};

[[nodiscard]] std::vector<BlameRow> to_blame_rows(std::vector<BlameLine> lines);

}  // namespace tarnbeck::infra
