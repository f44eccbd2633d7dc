/*
 * Runs git and turns its text output into commit, diff and blame structures, keeping no state of
 * its own between calls. read_commit_details splits one log header into fields, chooses the
 * revisions to compare, then runs diff-tree twice and has parse_name_status join the two listings
 * by position. commit_file_diff gets its parent from first_parent and makes the same choice of
 * revisions before its patch is parsed. read_blame feeds parse_blame, whose lines to_blame_rows
 * then reshapes for the interface. A failing git run ends the operation with an error, except that
 * a HEAD that does not exist counts as having no message.
 */
#include "infrastructure/git_commits.h"

#include <charconv>
#include <unordered_map>
#include <utility>

#include "domain/graph_text.h"
#include "domain/text.h"
#include "domain/workspace.h"
#include "infrastructure/git_identity.h"

namespace tarnbeck::infra {
namespace {

// Must equal the number of placeholders in the log format of read_commit_details, from %P to %b; a
// change to one needs the same change to the other, and to the field indexes used there.
constexpr std::size_t kHeaderFields = 9;
constexpr std::size_t kShortIdLength = 7;
constexpr std::string_view kUnreadableHeader = "le détail du commit est illisible";

// A decimal signed 64-bit integer: an optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_seconds(std::string_view text) {
  // std::from_chars takes a leading "-" but not a "+", so the plus is removed by hand. The second
  // test is needed because "+-5" would otherwise be read as -5 once its plus is gone.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value that overflows sets the error, while trailing text such as the "x" of "12x" only
  // leaves the end pointer short, so both must be tested.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_hex_id(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (domain::hex_digit_value(c) < 0) return false;
  }
  return true;
}

GitFailure unreadable_header() { return GitFailure(GitFailure::failed, std::string(kUnreadableHeader)); }

// Splits at NUL into at most `count` fields, the last taking the rest.
std::vector<std::string_view> split_fields(std::string_view text, std::size_t count) {
  // The fields are views into the given text, so that text must outlive them. Too few separators
  // give a shorter list, which the caller detects by its size: "a", NUL, "b" with a count of 9
  // yields two fields. An empty text still yields one empty field.
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    fields.push_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  fields.push_back(text);
  return fields;
}

// The revisions both diff-tree runs compare: the first parent (as git printed it) and the
// commit, or the root commit against nothing.
GitArgs diff_revisions(const std::optional<std::string_view>& parent, const std::string& commit) {
  // A root commit has no parent to name, so git is told to compare it with the empty tree;
  // --no-commit-id drops the id line that diff-tree prints first when given a single commit, which
  // would otherwise be read as part of the listing.
  if (parent) return {std::string(*parent), commit};
  return {"--root", "--no-commit-id", commit};
}

// What a porcelain header line says about the commit lines that follow it.
struct BlameCommit {
  std::string author;
  std::int64_t author_time = 0;
  std::string summary;
};

}  // namespace

std::expected<void, GitFailure> git_commit(std::string_view repository, std::string_view message,
                                           bool amend) {
  // "-F -" makes git read the message from standard input, so a message that starts with a dash or
  // spans several lines is never taken for an argument.
  GitArgs args = {"commit", "-F", "-"};
  if (amend) args.emplace_back("--amend");
  auto run = run_git_with_input(repository, args, message);
  if (!run) return std::unexpected(std::move(run.error()));
  // Here git did run but refused, so its text is classified to tell a missing identity from other
  // refusals; the check before it covers runs that gave no result at all.
  if (!run->success) return std::unexpected(classify_identity_error(run->text));
  return {};
}

std::expected<std::optional<std::string>, GitFailure> read_last_commit_message(
    std::string_view repository) {
  auto head = run_git(repository, {"rev-parse", "--verify", "--quiet", "HEAD"});
  if (!head) {
    // A repository without commits makes rev-parse fail too, so that one kind of failure is turned
    // into an empty result and the others stay errors.
    if (failure_means_no(AnsweringRun::headExists, head.error())) return std::optional<std::string>();
    return std::unexpected(std::move(head.error()));
  }
  // --no-show-signature overrides a user setting that would print signature checks ahead of the
  // message and mix them into it.
  auto message =
      run_git(repository, {"log", "-1", "--no-show-signature", "--encoding=UTF-8", "--format=%B"});
  if (!message) return std::unexpected(std::move(message.error()));
  return std::optional<std::string>(domain::trim_trailing_white_space(*message));
}

std::vector<domain::ObjectId> parse_parent_ids(std::string_view field) {
  std::vector<domain::ObjectId> parents;
  for (std::string_view piece : domain::split_white_space(field)) {
    if (auto id = domain::parse_commit_id(piece)) parents.push_back(*id);
  }
  return parents;
}

std::vector<FileChange> parse_name_status(std::string_view name_status, std::string_view numstat) {
  std::vector<FileChange> files;
  NulItems items(name_status);
  while (auto status = items.next()) {
    // A status may carry a similarity score, as in "R100", so only its first letter counts. An
    // empty status is treated as a modification.
    const char letter = status->empty() ? 'M' : status->front();
    std::optional<std::string> old_path;
    if (letter == 'R' || letter == 'C') {
      // With -z a rename or copy takes three items: "R100", the old path, then the new path.
      // Skipping the old one here would shift every later status and path by one.
      auto previous = items.next();
      if (!previous || previous->empty()) break;
      old_path = std::string(*previous);
    }
    auto path = items.next();
    // A listing cut short ends the loop, and the entries completed before it are kept.
    if (!path || path->empty()) break;
    files.push_back(change_entry(std::string(*path), std::move(old_path), letter));
  }

  // Counts are matched by position and not by path, so both listings must come from the same
  // revisions and diff options. When the records run out, the remaining files keep the counts they
  // were created with.
  NulItems counts(numstat);
  for (FileChange& file : files) {
    auto record = counts.next();
    if (!record) break;
    // An ordinary record is "3", tab, "1", tab, path. For a rename the path part is empty, so in
    // "3", tab, "1", tab the second tab is at index 3 and the size is 4, which the test below
    // recognises.
    const std::size_t first_tab = record->find('\t');
    const std::size_t second_tab =
        first_tab == std::string_view::npos ? first_tab : record->find('\t', first_tab + 1);
    const std::string_view additions = record->substr(0, first_tab);
    const std::string_view deletions =
        first_tab == std::string_view::npos
            ? std::string_view()
            : record->substr(first_tab + 1, second_tab == std::string_view::npos
                                                ? std::string_view::npos
                                                : second_tab - first_tab - 1);
    if (second_tab != std::string_view::npos && second_tab + 1 == record->size()) {
      // A rename or copy: its old and new paths follow as items of their own.
      counts.next();
      counts.next();
    }
    file.additions = parse_line_count(additions);
    file.deletions = parse_line_count(deletions);
  }
  return files;
}

std::expected<std::string, GitFailure> commit_diff_tree(std::string_view repository,
                                                        const GitArgs& revisions,
                                                        std::string_view mode) {
  // -r descends into subfolders, so that files are listed and not just the top-level folders that
  // contain them. -z ends items with NUL and leaves paths unquoted, which parse_name_status relies
  // on.
  GitArgs args = {"diff-tree", "-r", "-z", std::string(mode)};
  append_common_diff_options(args);
  args.insert(args.end(), revisions.begin(), revisions.end());
  return run_git(repository, args);
}

std::expected<CommitDetails, GitFailure> read_commit_details(std::string_view repository,
                                                             const domain::ObjectId& commit) {
  const std::string id = domain::object_id_hex(commit);
  auto header = run_git(repository, {"log", "-1", "--no-show-signature", "--encoding=UTF-8",
                                     "--format=%P%x00%an%x00%ae%x00%at%x00%cn%x00%ce%x00%ct%x00%s%x00%b",
                                     id});
  if (!header) return std::unexpected(std::move(header.error()));
  // The fields point into the header string, which therefore has to stay alive until the revisions
  // are built. The body comes last because the final field takes whatever remains.
  const std::vector<std::string_view> fields = split_fields(*header, kHeaderFields);
  if (fields.size() < kHeaderFields) return std::unexpected(unreadable_header());
  const auto author_time = parse_seconds(fields[3]);
  const auto committer_time = parse_seconds(fields[6]);
  // Both dates are checked before any detail is filled in, so an unreadable one never leaves a
  // partial result.
  if (!author_time || !committer_time) return std::unexpected(unreadable_header());

  CommitDetails details;
  details.id = commit;
  details.parents = parse_parent_ids(fields[0]);
  details.author_name = fields[1];
  details.author_email = fields[2];
  details.author_time = *author_time;
  details.committer_name = fields[4];
  details.committer_email = fields[5];
  details.committer_time = *committer_time;
  details.subject = fields[7];
  details.body = domain::trim_trailing_white_space(fields[8]);

  // The comparison uses the first parent piece exactly as git printed it, not details.parents,
  // from which pieces that fail to parse are dropped. Filtering could otherwise promote a second
  // parent to first place.
  const std::vector<std::string_view> parent_pieces = domain::split_white_space(fields[0]);
  const GitArgs revisions = diff_revisions(
      parent_pieces.empty() ? std::nullopt : std::optional(parent_pieces.front()), id);
  auto names = commit_diff_tree(repository, revisions, "--name-status");
  if (!names) return std::unexpected(std::move(names.error()));
  auto numstat = commit_diff_tree(repository, revisions, "--numstat");
  if (!numstat) return std::unexpected(std::move(numstat.error()));
  details.files = parse_name_status(*names, *numstat);
  // The total has to be taken before the list is cut: 2500 changed files give a total of 2500 and
  // a list of 2000.
  details.total_files = details.files.size();
  if (details.files.size() > kCommitFilesLimit) details.files.resize(kCommitFilesLimit);
  return details;
}

std::expected<std::optional<std::string>, GitFailure> first_parent(std::string_view repository,
                                                                   const domain::ObjectId& commit) {
  auto line = run_git(repository, {"rev-list", "--parents", "-n", "1", domain::object_id_hex(commit)});
  if (!line) return std::unexpected(std::move(line.error()));
  const std::vector<std::string_view> words = domain::split_white_space(*line);
  // The line holds the commit itself followed by its parents, so a root commit gives one word and
  // a merge gives three or more; words[1] is the first parent.
  if (words.size() < 2) return std::optional<std::string>();
  return std::optional<std::string>(words[1]);
}

std::expected<FileDiff, GitFailure> commit_file_diff(std::string_view repository,
                                                     const domain::ObjectId& commit,
                                                     std::string_view file,
                                                     std::optional<std::string_view> old_file,
                                                     std::size_t limit) {
  auto parent = first_parent(repository, commit);
  if (!parent) return std::unexpected(std::move(parent.error()));
  // --literal-pathspecs is an option of git itself and must precede the subcommand. It stops
  // characters such as "*" or a leading ":" in a file name from acting as a pattern.
  GitArgs args = {"--literal-pathspecs", "diff-tree", "-r", "-p", "-U3"};
  append_common_diff_options(args);
  const GitArgs revisions = diff_revisions(*parent, domain::object_id_hex(commit));
  args.insert(args.end(), revisions.begin(), revisions.end());
  args.emplace_back("--");
  // The path limit hides the other files from rename detection, so the old path must be listed as
  // well; with the new path alone, a renamed file would appear as wholly added.
  if (old_file) args.emplace_back(*old_file);
  args.emplace_back(file);
  auto output = run_git_capped(repository, args, limit);
  if (!output) return std::unexpected(std::move(output.error()));
  if (output->too_large) return FileDiff{FileDiffKind::tooLarge, {}};
  if (domain::is_valid_utf8(output->bytes)) return parse_unified_diff(output->bytes);
  return parse_unified_diff(git_text(output->bytes));
}

std::vector<BlameLine> parse_blame(std::string_view porcelain) {
  std::vector<BlameLine> lines;
  // References to elements of an unordered_map survive rehashing, which is what lets the current
  // pointer stay valid while other commits are inserted.
  std::unordered_map<std::string, BlameCommit> commits;
  std::string current_text;
  BlameCommit* current = nullptr;
  std::optional<domain::ObjectId> current_id;
  // Creates the commit's record at its first detail line, under the id read last. Later details
  // reuse the pointer without another lookup.
  const auto entry = [&]() -> BlameCommit& {
    if (current == nullptr) current = &commits[current_text];
    return *current;
  };

  std::size_t start = 0;
  while (start < porcelain.size()) {
    const std::size_t newline = porcelain.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? porcelain.size() : newline;
    const std::string_view line = porcelain.substr(start, end - start);
    start = end + 1;

    // Porcelain output puts a tab before each line of file content, so this test comes first: a
    // source line that reads "author x" cannot be taken for a header.
    if (line.starts_with('\t')) {
      std::string_view content = line.substr(1);
      if (content.ends_with('\r')) content.remove_suffix(1);
      BlameLine& blamed = lines.emplace_back();
      blamed.commit = current_id;
      if (current != nullptr) {
        blamed.author = current->author;
        blamed.author_time = current->author_time;
        blamed.summary = current->summary;
      }
      blamed.content = content;
    } else if (line.starts_with("author ")) {
      entry().author = line.substr(7);
    } else if (line.starts_with("author-time ")) {
      // A time that cannot be parsed becomes 0, and the line is still reported.
      entry().author_time = parse_seconds(line.substr(12)).value_or(0);
    } else if (line.starts_with("summary ")) {
      entry().summary = line.substr(8);
    } else if (const std::string_view first = line.substr(0, line.find(' ')); is_hex_id(first)) {
      if (first != current_text) {
        current_text = first;
        const auto found = commits.find(current_text);
        // A commit met before gets its stored record back, since git does not repeat its details.
        // For a new one the pointer stays null until entry() creates the record.
        current = found == commits.end() ? nullptr : &found->second;
        // Git names lines that are not committed yet with an all-zero id.
        current_id.reset();
        if (auto id = domain::parse_commit_id(first); id && *id != domain::ObjectId{}) current_id = *id;
      }
    }
  }
  return lines;
}

std::expected<BlameResult, GitFailure> read_blame(std::string_view repository,
                                                  const std::optional<domain::ObjectId>& commit,
                                                  std::string_view path) {
  // --no-textconv makes git blame the stored content and not the output of a configured conversion
  // filter, so the lines match the file.
  GitArgs args = {"--literal-pathspecs", "blame", "--porcelain", "--no-textconv", "--encoding=UTF-8"};
  if (commit) args.push_back(domain::object_id_hex(*commit));
  args.emplace_back("--");
  args.emplace_back(path);
  auto output = run_git_capped(repository, args, kFullOutputLimit);
  if (!output) return std::unexpected(std::move(output.error()));
  if (output->too_large) return BlameResult{BlameKind::tooLarge, {}};
  // NUL is looked for in the raw bytes, before they are converted or split into lines.
  if (output->bytes.find('\0') != std::string::npos) return BlameResult{BlameKind::binary, {}};
  if (domain::is_valid_utf8(output->bytes)) return BlameResult{BlameKind::lines, parse_blame(output->bytes)};
  return BlameResult{BlameKind::lines, parse_blame(git_text(output->bytes))};
}

std::vector<BlameRow> to_blame_rows(std::vector<BlameLine> lines) {
  std::vector<BlameRow> rows;
  rows.reserve(lines.size());
  for (BlameLine& line : lines) {
    BlameRow& row = rows.emplace_back();
    // A line not committed yet leaves both ids absent, while its author, time and summary are
    // still copied across.
    if (line.commit) {
      row.commit = domain::object_id_hex(*line.commit);
      row.short_id = row.commit->substr(0, kShortIdLength);
    }
    row.author = std::move(line.author);
    row.timestamp = line.author_time;
    row.summary = std::move(line.summary);
    row.content = std::move(line.content);
  }
  return rows;
}

}  // namespace tarnbeck::infra
