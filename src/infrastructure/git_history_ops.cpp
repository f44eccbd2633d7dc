/*
 * Runs git's history commands in a repository folder and turns their exit and text into values or
 * a GitFailure. Merge, rebase, cherry-pick and revert, and the steps that continue or skip them,
 * go through run_operation, whose failures are classified as operations; queries and aborts use
 * run_git. No state is kept between calls: what is in progress is asked of git each time, through
 * git_path and its marker files. A continue, skip or abort that succeeds ends in
 * remove_rebase_folder, which deletes the private rebase folder once detect_operation finds
 * nothing left. The parsing functions return views into the text they are given, so that text must
 * outlive them.
 */
#include "infrastructure/git_history_ops.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include "domain/text.h"
#include "infrastructure/git_cli.h"

namespace tarnbeck::infra {
namespace {

using domain::OperationKind;

// A history operation: the run's text is kept even when git fails, for the classifier.
std::expected<std::string, GitFailure> run_operation(std::string_view folder, const GitArgs& args) {
  // Two failures are kept apart: a run that gave no result passes its own error on, while a run
  // that exited badly has its text classified. Conflict lines are in that text, which is how a
  // stop on conflicts gets its own kind.
  auto run = run_git_with_input(folder, args, {});
  if (!run) return std::unexpected(std::move(run.error()));
  if (!run->success) return std::unexpected(classify_operation_error(run->text));
  return std::move(run->text);
}

// "-m 1" for a merge commit, so it is taken against its first parent.
std::expected<GitArgs, GitFailure> commit_operation_args(std::string_view folder, GitArgs args,
                                                         const domain::ObjectId& commit) {
  // The merge test comes before any change to the repository. Git refuses to pick or revert a
  // merge without being told which parent to compare with, so a revert of a merge becomes "revert
  // --no-edit -m 1 <id>" and that of a plain commit "revert --no-edit <id>".
  auto merge = is_merge_commit(folder, commit);
  if (!merge) return std::unexpected(std::move(merge.error()));
  if (*merge) {
    args.emplace_back("-m");
    args.emplace_back("1");
  }
  args.push_back(domain::object_id_hex(commit));
  return args;
}

// Completes the arguments, runs the command and drops its text: callers learn only success or the
// failure, which may come from the merge test or from the command itself.
std::expected<void, GitFailure> run_commit_operation(std::string_view folder, GitArgs args,
                                                     const domain::ObjectId& commit) {
  auto full = commit_operation_args(folder, std::move(args), commit);
  if (!full) return std::unexpected(std::move(full.error()));
  auto run = run_operation(folder, *full);
  if (!run) return std::unexpected(std::move(run.error()));
  return {};
}

// An unsigned decimal count, optionally with a leading '+'.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  text = domain::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  // The digit test refuses signs, inner spaces and empty text: "+12\n" gives 12, but "++1" and
  // "-1" give nothing, since only one plus was removed.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not prove the number fits: 18446744073709551616 passes the test above but is
  // one more than 64 bits hold, so from_chars reports an error and the result is empty rather than
  // a wrapped value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Removes at most one line end, "\n" or "\r\n". The order matters: with "\r" tested first, "a\r\n"
// would keep its carriage return. Spaces stay, because a path may end in one.
std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The git command that takes --abort for this kind. It is empty for none, so callers must rule
// none out before building a command from it.
std::string_view abort_word(OperationKind kind) {
  switch (kind) {
    case OperationKind::merge: return "merge";
    case OperationKind::rebase: return "rebase";
    case OperationKind::cherryPick: return "cherry-pick";
    case OperationKind::revert: return "revert";
    case OperationKind::none: break;
  }
  return {};
}

// Runs a continue or skip, then clears up after an operation that is over.
std::expected<void, GitFailure> finish_step(std::string_view folder, const GitArgs& args) {
  // A failed step returns before the cleanup, so a stopped rebase keeps its files. Even success
  // does not prove that the operation is over, so remove_rebase_folder checks for itself; trouble
  // there does not change the result of the step.
  if (auto run = run_operation(folder, args); !run) return std::unexpected(std::move(run.error()));
  remove_rebase_folder(folder);
  return {};
}

}  // namespace

// The words are views into `text` and are valid only as long as it is. Runs of white space count
// as one separator, so no word is empty.
std::vector<std::string_view> split_git_words(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t begin = text.find_first_not_of(" \t\r\n\v\f", start);
    if (begin == std::string_view::npos) break;
    // The last word may have no white space after it; find then gives npos, and the minimum turns
    // that into the end of the text. For "ab  cd" the words span 0 to 2 and 4 to 6.
    const std::size_t end = std::min(text.find_first_of(" \t\r\n\v\f", begin), text.size());
    tokens.push_back(text.substr(begin, end - begin));
    start = end;
  }
  return tokens;
}

std::expected<MergeOutcome, GitFailure> git_merge(std::string_view folder,
                                                  std::string_view reference) {
  auto text = run_operation(folder, {"merge", "--no-edit", std::string(reference)});
  if (!text) return std::unexpected(std::move(text.error()));
  // Git exits with success whether or not it merged anything, so only this sentence tells the two
  // apart. Matching it relies on git running with the C locale.
  return MergeOutcome{.already_up_to_date = text->find("Already up to date") != std::string::npos};
}

std::expected<void, GitFailure> git_rebase_onto(std::string_view folder,
                                                std::string_view reference) {
  auto text = run_operation(folder, {"rebase", std::string(reference)});
  if (!text) return std::unexpected(std::move(text.error()));
  return {};
}

std::expected<void, GitFailure> git_cherry_pick(std::string_view folder,
                                                const domain::ObjectId& commit) {
  return run_commit_operation(folder, {"cherry-pick"}, commit);
}

std::expected<void, GitFailure> git_revert(std::string_view folder,
                                           const domain::ObjectId& commit) {
  // Without --no-edit, git may open an editor for the message of the revert and wait for it.
  return run_commit_operation(folder, {"revert", "--no-edit"}, commit);
}

std::expected<bool, GitFailure> is_merge_commit(std::string_view folder,
                                                const domain::ObjectId& commit) {
  auto line = run_git(folder, {"rev-list", "--parents", "-n", "1", domain::object_id_hex(commit)});
  if (!line) return std::unexpected(std::move(line.error()));
  // Git prints the commit followed by its parents, so the count is one more than the number of
  // parents: a root commit gives 1 word, an ordinary commit 2, a merge 3 or more.
  return split_git_words(*line).size() > 2;
}

std::optional<CommitSet> unpushed_commits(std::string_view folder) {
  auto listed = run_git(folder, {"rev-list", "@{upstream}..HEAD"});
  // No answer must stay distinct from an empty set, which would claim that everything is already
  // on the upstream.
  if (!listed) return std::nullopt;
  CommitSet commits;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    // The line feed is counted in, so each turn consumes at least one character and the loop ends.
    // A 40-digit id with its line feed gives end = 41, and the id is parsed from the 40 digits. A
    // last line without a line feed is still read, and a line that is no id is skipped.
    const std::size_t end = newline == std::string_view::npos ? rest.size() : newline + 1;
    if (auto id = domain::parse_commit_id(without_line_end(rest.substr(0, end)))) {
      commits.insert(*id);
    }
    rest.remove_prefix(end);
  }
  return commits;
}

std::expected<BranchComparison, GitFailure> git_compare_branches(std::string_view folder,
                                                                 std::string_view source,
                                                                 std::string_view target) {
  // Full reference names keep a tag or another reference with the same short name from being taken
  // instead of the branch.
  const std::string local = "refs/heads/" + std::string(source);
  const std::string remote = "refs/remotes/" + std::string(target);
  // Two dots list the commits that the local branch has and the remote one lacks. Three dots,
  // given to diff, compare the merge base with the local branch, so files changed only on the
  // remote side are not counted.
  const std::string ahead = remote + ".." + local;
  const std::string since_fork = remote + "..." + local;

  BranchComparison comparison;
  auto count = run_git(folder, {"rev-list", "--count", ahead});
  if (!count) return std::unexpected(std::move(count.error()));
  const auto total = parse_count(*count);
  // An unreadable count is a failure, not zero, which would read as "nothing ahead".
  if (!total) return std::unexpected(GitFailure(GitFailure::failed, "nombre de commits illisible"));
  comparison.total_commits = *total;

  // The limit applies after merges are left out, so with 60 commits ahead, 5 of them merges,
  // total_commits is 60 and 50 commits are listed. --no-show-signature overrides a user setting
  // that would mix signature checks into the records. The format must match what parse_compare_log
  // splits on.
  auto log = run_git(folder, {"log", "--no-merges", "--no-show-signature", "--encoding=UTF-8",
                              "-n" + std::to_string(kComparedCommitLimit),
                              "--format=%s%x00%b%x01", ahead});
  if (!log) return std::unexpected(std::move(log.error()));
  comparison.commits = parse_compare_log(*log);
  std::ranges::reverse(comparison.commits);  // git lists the newest first

  auto names = run_git(folder, {"diff", "--name-only", "-z", since_fork});
  if (!names) return std::unexpected(std::move(names.error()));
  std::string_view rest = *names;
  while (!rest.empty()) {
    // With -z each path ends in a NUL byte and is not quoted, so line feeds in names do no harm.
    // "a\0bc\0" is cut at 1, then at 2, and counts 2 files. Both minimums keep the positions
    // inside the text when the last NUL is absent.
    const std::size_t nul = std::min(rest.find('\0'), rest.size());
    if (nul > 0) ++comparison.changed_files;
    rest.remove_prefix(std::min(nul + 1, rest.size()));
  }
  return comparison;
}

std::vector<std::string_view> split_log_records(std::string_view text) {
  std::vector<std::string_view> records;
  std::size_t start = 0;
  // The test is <=, so text that ends in "\x01" yields one more, empty record, and empty text
  // yields exactly one. When no separator is left, start becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\x01', start), text.size());
    std::string_view record = text.substr(start, end - start);
    start = end + 1;
    // Git ends each record with a line feed, which lands at the start of the next one.
    record.remove_prefix(std::min(record.find_first_not_of("\r\n"), record.size()));
    records.push_back(record);
  }
  return records;
}

std::vector<ComparedCommit> parse_compare_log(std::string_view text) {
  std::vector<ComparedCommit> commits;
  for (std::string_view record : split_log_records(text)) {
    const std::size_t nul = record.find('\0');
    // This drops the remainder after the last separator. A commit with an empty body still has its
    // NUL byte and is kept.
    if (nul == std::string_view::npos) continue;
    commits.push_back({std::string(domain::trim_white_space(record.substr(0, nul))),
                       std::string(domain::trim_white_space(record.substr(nul + 1)))});
  }
  return commits;
}

std::expected<std::filesystem::path, GitFailure> git_path(std::string_view folder,
                                                          std::string_view name) {
  auto answer = run_git(folder, {"rev-parse", "--git-path", std::string(name)});
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Only the line end goes: the rest is a path, spaces and all.
  return std::filesystem::path(folder) / std::filesystem::path(without_line_end(*answer));
}

std::expected<bool, GitFailure> git_path_exists(std::string_view folder, std::string_view name) {
  auto path = git_path(folder, name);
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code error;
  // The link itself is examined, so a dangling link counts as existing. So does a path whose state
  // can't be read, since only a definite not_found means absent; remove_rebase_folder then leaves
  // its folder alone.
  return std::filesystem::symlink_status(*path, error).type() !=
         std::filesystem::file_type::not_found;
}

std::expected<domain::OperationKind, GitFailure> detect_operation(std::string_view folder) {
  struct Marker {
    std::string_view name;
    OperationKind kind;
  };
  // A rebase stopped on a merge commit also leaves MERGE_HEAD: the rebase comes first.
  static constexpr std::array<Marker, 5> kMarkers{{
      {"rebase-merge", OperationKind::rebase},
      {"rebase-apply", OperationKind::rebase},
      {"MERGE_HEAD", OperationKind::merge},
      {"CHERRY_PICK_HEAD", OperationKind::cherryPick},
      {"REVERT_HEAD", OperationKind::revert},
  }};
  // Each marker costs one git run, so none is answered only after all five. A failed run ends the
  // search with its error, because going on could report a later marker or none wrongly.
  for (const Marker& marker : kMarkers) {
    auto exists = git_path_exists(folder, marker.name);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) return marker.kind;
  }
  return OperationKind::none;
}

std::expected<void, GitFailure> git_continue_operation(std::string_view folder,
                                                       domain::OperationKind kind) {
  switch (kind) {
    case OperationKind::none: return {};
    // Committing with git's prepared message is how a merge is continued.
    case OperationKind::merge: return finish_step(folder, {"commit", "--no-edit"});
    case OperationKind::rebase: return finish_step(folder, {"rebase", "--continue"});
    case OperationKind::cherryPick: return finish_step(folder, {"cherry-pick", "--continue"});
    case OperationKind::revert: {
      // A revert whose resolution undoes nothing gets only git status's "nothing to commit":
      // the commit is empty and waits, like a cherry-pick that says so, to be skipped.
      auto step = finish_step(folder, {"revert", "--continue"});
      // Only the kind failed is examined, so a refusal the classifier has already recognised keeps
      // its own kind.
      if (!step && step.error() == GitFailure::failed &&
          step.error().text().find("nothing to commit") != std::string::npos) {
        return std::unexpected(GitFailure::operationConflict);
      }
      return step;
    }
  }
  // Reached only for a value outside the enumerators; like none, it runs nothing.
  return {};
}

std::expected<void, GitFailure> git_skip_operation(std::string_view folder,
                                                   domain::OperationKind kind) {
  // Success here does not mean that something was skipped: a merge stays in progress, untouched.
  switch (kind) {
    case OperationKind::none:
    case OperationKind::merge: return {};
    case OperationKind::rebase: return finish_step(folder, {"rebase", "--skip"});
    case OperationKind::cherryPick: return finish_step(folder, {"cherry-pick", "--skip"});
    case OperationKind::revert: return finish_step(folder, {"revert", "--skip"});
  }
  return {};
}

std::expected<void, GitFailure> git_abort_operation(std::string_view folder,
                                                    domain::OperationKind kind) {
  // Needed before abort_word, which has no command for none.
  if (kind == OperationKind::none) return {};
  auto run = run_git(folder, {std::string(abort_word(kind)), "--abort"});
  if (!run) return std::unexpected(std::move(run.error()));
  remove_rebase_folder(folder);
  return {};
}

void remove_rebase_folder(std::string_view folder) {
  auto operation = detect_operation(folder);
  // A failed detection also keeps the folder, since a rebase may still be using it.
  if (!operation || *operation != OperationKind::none) return;
  // An empty answer from git would make this path the repository folder with an empty last name,
  // which the name test below refuses.
  auto path = git_path(folder, kRebaseFolderName);
  // Whatever git answered, nothing but the private folder itself is ever removed.
  if (!path || path->filename() != kRebaseFolderName) return;
  std::error_code ignored;
  // The error_code form reports trouble without throwing, and a folder that does not exist is no
  // error.
  std::filesystem::remove_all(*path, ignored);
}

}  // namespace tarnbeck::infra
