/*
 * Works out which commits a history rewrite would touch, then carries the rewrite out by running
 * git. plan_history_rewrite checks the chosen commit, picks the range and has parse_rewrite_log
 * turn git's log into candidates. For a rewrite, run_interactive_rebase_plan writes one message
 * file per reword, builds the list with rebase_todo and has git copy that list over its own.
 * Writer and list agree on the message files because both name them by the step's index, so the
 * same steps in the same order must reach both. git_reword_head needs none of this and amends HEAD
 * directly.
 */
#include "infrastructure/git_rewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

#include "domain/history_ops.h"
#include "domain/text.h"
#include "infrastructure/git_cli.h"
#include "infrastructure/git_history_ops.h"
#include "infrastructure/git_identity.h"
#include "infrastructure/process.h"

namespace tarnbeck::infra {
namespace {

namespace fs = std::filesystem;

GitFailure system_failure(int error) {
  return {GitFailure::failed, std::system_category().message(error)};
}

GitFailure system_failure(const std::error_code& error) {
  return {GitFailure::failed, error.message()};
}

// Creates or truncates `file` and writes `bytes` exactly.
std::expected<void, GitFailure> write_new_file(const fs::path& file, std::string_view bytes) {
  // The guard closes the descriptor on the early error returns below.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(system_failure(errno));
  // write() may take fewer bytes than it was given, so the loop drops what was taken and offers
  // the rest: of 10 bytes with 4 written, 6 remain for the next round.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_failure(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Closed by hand because close() can report a write error that came late. Releasing first keeps
  // the guard from closing the same descriptor again.
  if (::close(fd.release()) != 0) return std::unexpected(system_failure(errno));
  return {};
}

// A signed decimal number: an optional sign, then digits only.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The emptiness test is needed because all_of is true for no characters, which would let a lone
  // "+" through. A second sign, as in "+-5", fails the digit test.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read with the sign so that the most negative value still fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // An out-of-range number ends here. "-9223372036854775808" is read, while the same digits
  // without the sign are one too many for the type and give none.
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

// Keeps leading white space. The trimmed view must point into `text`, since its offset plus its
// length gives the cut: for "  ab \n" that is 2 + 2 = 4, leaving "  ab".
std::string_view without_trailing_white_space(std::string_view text) {
  const std::string_view trimmed = domain::trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::optional<domain::ObjectId> parse_id(std::string_view text) {
  auto id = domain::parse_commit_id(text);
  if (!id) return std::nullopt;
  return *id;
}

// The private folder, refused when git's answer does not end in its name: it is emptied
// recursively, so nothing else may ever be taken for it.
std::expected<fs::path, GitFailure> private_rebase_folder(std::string_view folder) {
  auto path = git_path(folder, kRebaseFolderName);
  if (!path) return std::unexpected(std::move(path.error()));
  if (path->filename() != kRebaseFolderName) {
    return std::unexpected(GitFailure(GitFailure::failed, "dossier de rebase inattendu"));
  }
  // The exec lines run from the top of the working tree: their paths must not be relative.
  std::error_code error;
  fs::path absolute = fs::absolute(*path, error);
  if (error) return std::unexpected(system_failure(error));
  return absolute;
}

// A reword is written as "pick" because its new message is applied by the exec line that
// rebase_todo adds later; git's own "reword" would open an editor.
std::string_view todo_word(RebaseAction action) {
  switch (action) {
    case RebaseAction::squash: return "squash";
    case RebaseAction::fixup: return "fixup";
    case RebaseAction::drop: return "drop";
    case RebaseAction::pick:
    case RebaseAction::reword: break;
  }
  return "pick";
}

}  // namespace

std::expected<RewritePlan, GitFailure> plan_history_rewrite(std::string_view folder,
                                                            const domain::ObjectId& from) {
  const std::string from_hex = domain::object_id_hex(from);
  RewritePlan plan;

  auto head = run_git(folder, {"rev-parse", "--verify", "HEAD"});
  if (!head) return std::unexpected(std::move(head.error()));
  // Git ends the id with a newline, which has to go before parsing.
  auto head_id = parse_id(domain::trim_white_space(*head));
  if (!head_id) return std::unexpected(GitFailure(GitFailure::failed, "HEAD est illisible"));
  plan.head = *head_id;

  // The answer is git's exit status. A commit counts as its own ancestor, so choosing HEAD itself
  // passes.
  if (auto ancestor = run_git(folder, {"merge-base", "--is-ancestor", from_hex, "HEAD"});
      !ancestor) {
    return std::unexpected(
        GitFailure(GitFailure::failed, "ce commit n'est pas sur la branche courante"));
  }

  auto parents = run_git(folder, {"rev-list", "--parents", "-n", "1", from_hex});
  if (!parents) return std::unexpected(std::move(parents.error()));
  // The line holds the commit's id followed by its parents, so words[1] is the first parent. A
  // root commit gives a single word and leaves `onto` empty.
  const auto words = split_git_words(*parents);
  if (words.size() > 1) plan.onto = parse_id(words[1]);
  // Excluding the parent keeps the chosen commit inside the range. If that commit is a merge,
  // commits reached through its other parents are in the range too. Without a parent, the range is
  // everything reachable from HEAD.
  const std::string range = plan.onto ? domain::object_id_hex(*plan.onto) + "..HEAD" : "HEAD";

  // One record more than the limit tells that the range is too long.
  auto log = run_git(folder, {"log", "--topo-order", "--no-show-signature", "--encoding=UTF-8",
                              "-n" + std::to_string(kRewriteLimit + 1),
                              "--format=%H%x00%P%x00%an%x00%ct%x00%s%x00%b%x01", range});
  if (!log) return std::unexpected(std::move(log.error()));
  plan.commits = parse_rewrite_log(*log);
  // With a limit of 500 git is asked for 501 records: 500 pass, and a 501st means there is too
  // much to rewrite.
  if (plan.commits.size() > kRewriteLimit) {
    return std::unexpected(GitFailure(
        GitFailure::failed,
        "trop de commits à réécrire d'un coup : " + std::to_string(kRewriteLimit) + " au maximum"));
  }

  // A candidate missing from the unpushed set counts as pushed. When that set cannot be had, the
  // flags keep the parser's false and the plan is still returned.
  if (const auto unpushed = unpushed_commits(folder)) {
    for (RewriteCandidate& candidate : plan.commits) {
      candidate.pushed = !unpushed->contains(candidate.id);
    }
  }
  return plan;
}

std::vector<RewriteCandidate> parse_rewrite_log(std::string_view text) {
  std::vector<RewriteCandidate> candidates;
  for (std::string_view record : split_log_records(text)) {
    std::string_view fields[6];
    std::size_t count = 0;
    // Cuts off the first five fields at their NULs; whatever follows the fifth NUL is the body,
    // line breaks included.
    while (count < 5) {
      const std::size_t nul = record.find('\0');
      if (nul == std::string_view::npos) break;
      fields[count++] = record.substr(0, nul);
      record.remove_prefix(nul + 1);
    }
    if (count < 5) continue;
    fields[5] = record;

    // Asks for the full 40 characters before parsing, so a shortened id drops the record.
    const auto id = fields[0].size() == 40 ? parse_id(fields[0]) : std::nullopt;
    const auto timestamp = parse_signed(fields[3]);
    if (!id || !timestamp) continue;
    // The parents field is empty for a root and holds one id for an ordinary commit, so two or
    // more words mark a merge.
    candidates.push_back({.id = *id,
                          .subject = std::string(fields[4]),
                          .body = std::string(without_trailing_white_space(fields[5])),
                          .author = std::string(fields[2]),
                          .timestamp = *timestamp,
                          .pushed = false,
                          .is_merge = split_git_words(fields[1]).size() > 1});
  }
  return candidates;
}

// The position counts all steps, not just rewords: in pick, reword, pick the message file is
// "message-1".
std::string rebase_message_file_name(std::size_t position) {
  return "message-" + std::to_string(position);
}

std::optional<std::string> rebase_todo(std::span<const RebaseStep> steps,
                                       const fs::path& message_folder) {
  std::string todo;
  // Holds the amend command of the latest reword until its squashes and fixups are listed. Reword
  // A, squash B, pick C becomes pick A, squash B, exec, pick C; amending before B would leave B's
  // message to be merged in afterwards.
  std::optional<std::string> pending;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const RebaseStep& step = steps[i];
    if (step.action == RebaseAction::pick || step.action == RebaseAction::reword) {
      domain::push_exec_line(pending, todo);
    }
    todo += todo_word(step.action);
    todo += ' ';
    todo += domain::object_id_hex(step.commit);
    todo += '\n';
    if (step.action == RebaseAction::reword) {
      pending = domain::amend_exec_command((message_folder / rebase_message_file_name(i)).string());
      if (!pending) return std::nullopt;
    }
  }
  // A reword with no later pick or reword still has its command waiting here.
  domain::push_exec_line(pending, todo);
  return todo;
}

// The order matters: the path is checked, the folder emptied, the messages written, then the list
// that names them, and git starts last. With no `onto`, "--root" lets the very first commit be
// rewritten as well.
std::expected<void, GitFailure> run_interactive_rebase_plan(
    std::string_view folder, const std::optional<domain::ObjectId>& onto,
    std::span<const RebaseStep> steps) {
  auto private_folder = private_rebase_folder(folder);
  if (!private_folder) return std::unexpected(std::move(private_folder.error()));
  // Checked before anything is touched: such a path cannot be written into an exec line.
  if (private_folder->string().find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(
        GitFailure(GitFailure::failed, "le chemin du dépôt contient un saut de ligne"));
  }

  std::error_code error;
  fs::remove_all(*private_folder, error);
  fs::create_directories(*private_folder, error);
  if (error) return std::unexpected(system_failure(error));

  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].action != RebaseAction::reword) continue;
    // A reword without a message still gets an empty file, because the exec line will name it.
    auto written = write_new_file(*private_folder / rebase_message_file_name(i),
                                  steps[i].message.value_or(""));
    if (!written) return std::unexpected(std::move(written.error()));
  }
  const auto todo = rebase_todo(steps, *private_folder);
  if (!todo) {
    return std::unexpected(
        GitFailure(GitFailure::failed, "le chemin du dépôt contient un saut de ligne"));
  }
  const fs::path todo_file = *private_folder / "todo";
  if (auto written = write_new_file(todo_file, *todo); !written) {
    return std::unexpected(std::move(written.error()));
  }

  // Git runs the sequence editor through its shell with its own todo file appended, so the
  // prepared list replaces git's unchanged; the path travels in the environment, never in
  // the command text.
  auto run = run_git_with_input(
      folder,
      {"rebase", "-i", "--no-autosquash", onto ? domain::object_id_hex(*onto) : "--root"}, {},
      {{"GIT_SEQUENCE_EDITOR", "cp \"$REBASE_TODO_FILE\""}, {"REBASE_TODO_FILE", todo_file.string()}});
  // Two separate failures: git could not be run at all, or it ran and stopped, in which case its
  // text decides the kind. Both returns leave the private folder in place.
  if (!run) return std::unexpected(std::move(run.error()));
  if (!run->success) return std::unexpected(classify_operation_error(run->text));
  // The rebase is done by now, so trouble in removing the folder is not reported as a failure.
  fs::remove_all(*private_folder, error);
  return {};
}

std::expected<void, GitFailure> git_reword_head(std::string_view folder, std::string_view message) {
  // "--only" without paths keeps staged changes out of the amended commit, "--allow-empty" accepts
  // a commit that changes nothing, and "-F -" reads the message from standard input, so its size
  // and content do not touch the command line.
  auto run = run_git_with_input(folder, {"commit", "--amend", "--only", "--allow-empty", "-F", "-"},
                                message);
  if (!run) return std::unexpected(std::move(run.error()));
  if (!run->success) return std::unexpected(classify_identity_error(run->text));
  return {};
}

}  // namespace tarnbeck::infra
