/*
 * Reads the state of the working tree and changes it, mostly by running git and parsing its
 * NUL-separated output. Status records and line counts come from separate git runs and are joined
 * by path in attach_line_counts. Untracked files have no git diff, so they are read straight from
 * disk and shown as one hunk of added lines. Staging, unstaging and discarding split long path
 * lists into batches run one after another, so a failure midway leaves the earlier batches
 * applied.
 */
#include "infrastructure/git_working_tree.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "domain/text.h"
#include "infrastructure/process.h"

namespace tarnbeck::infra {
namespace {

// How much of an untracked file's start is searched for a NUL. A NUL further on does not make the
// file binary.
constexpr std::size_t kBinaryProbeBytes = 8000;

// Splits at single spaces into at most `count` fields; the last holds the rest, spaces and all.
std::vector<std::string_view> split_fields(std::string_view record, std::size_t count) {
  std::vector<std::string_view> fields;
  // Stops one field short of `count` so that a path with spaces stays whole: "1 .M a b" split into
  // 3 gives "1", ".M" and "a b".
  while (fields.size() + 1 < count) {
    const std::size_t space = record.find(' ');
    if (space == std::string_view::npos) break;
    fields.push_back(record.substr(0, space));
    record.remove_prefix(space + 1);
  }
  fields.push_back(record);
  return fields;
}

std::string system_text(int error) { return std::system_category().message(error); }

// Takes off a single carriage return, the one left when a CRLF line is split at its newline.
std::string_view trim_line_end(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

// parse_status_records depends on these options: "-z" ends records with NUL and leaves paths
// unquoted, and version 2 fixes the number of fields. "--untracked-files=all" names the files
// inside a new folder rather than the folder alone.
GitArgs status_arguments() {
  return {"status", "--porcelain=v2", "-z", "--untracked-files=all", "--find-renames"};
}

StatusChanges parse_status_records(std::string_view output) {
  StatusChanges changes;
  NulItems items(output);
  while (auto record = items.next()) {
    if (record->empty()) continue;
    switch (record->front()) {
      case '1':
      case '2': {
        const bool renamed = record->front() == '2';
        // A rename or copy record has one field more, the similarity score ahead of the path.
        const auto fields = split_fields(*record, renamed ? 10 : 9);
        std::optional<std::string> old_path;
        // The path before a rename comes as the next record, whether or not this one is read.
        if (renamed) {
          if (auto previous = items.next()) old_path = std::string(*previous);
        }
        // A short record is skipped only after its old path has been taken; otherwise that path
        // would be read as a record of its own.
        if (fields.size() < (renamed ? 10u : 9u)) break;
        const std::string_view code = fields.size() > 1 ? fields[1] : "..";
        const std::string path(fields.back());
        // The first letter compares the index with HEAD, the second the working tree with the
        // index, and '.' means no change. "MM" therefore lists the file on both sides, ".M" under
        // unstaged alone.
        if (!code.empty() && code[0] != '.') {
          changes.staged.push_back(change_entry(path, old_path, code[0]));
        }
        if (code.size() > 1 && code[1] != '.') {
          changes.unstaged.push_back(change_entry(path, old_path, code[1]));
        }
        break;
      }
      case '?': {
        // The path starts after "? ", and a lone "?" has none.
        if (record->size() < 2) break;
        FileChange change = change_entry(std::string(record->substr(2)), std::nullopt, 'A');
        change.untracked = true;
        changes.unstaged.push_back(std::move(change));
        break;
      }
      // A conflicted file has its path in the eleventh field. It is listed once, as an unstaged
      // modification, whatever the two sides did to it.
      case 'u': {
        const auto fields = split_fields(*record, 11);
        if (fields.size() < 11) break;
        FileChange change = change_entry(std::string(fields.back()), std::nullopt, 'M');
        change.conflicted = true;
        changes.unstaged.push_back(std::move(change));
        break;
      }
      // Other records, such as the "#" headers, carry no file change.
      default:
        break;
    }
  }
  return changes;
}

LineCounts parse_numstat(std::string_view output) {
  LineCounts counts;
  NulItems items(output);
  while (auto record = items.next()) {
    // An ordinary record is "12\t3\ta.txt": the tabs are at 2 and 4, so the counts are "12" and
    // the 4 - 2 - 1 = 1 character "3".
    const std::size_t first_tab = record->find('\t');
    if (first_tab == std::string_view::npos) continue;
    const std::size_t second_tab = record->find('\t', first_tab + 1);
    if (second_tab == std::string_view::npos) continue;
    std::string_view path = record->substr(second_tab + 1);
    if (path.empty()) {
      // A rename or copy: the old path, then the new one, which is the key.
      items.next();
      auto new_path = items.next();
      // The output ended inside a rename, so there is no path to file the counts under and nothing
      // left to read.
      if (!new_path) break;
      path = *new_path;
    }
    counts.insert_or_assign(std::string(path),
                            std::pair{parse_line_count(record->substr(0, first_tab)),
                                      parse_line_count(record->substr(first_tab + 1,
                                                                 second_tab - first_tab - 1))});
  }
  return counts;
}

// "--cached" compares the index with HEAD; without it git compares the working tree with the
// index.
GitArgs numstat_arguments(DiffSide side) {
  GitArgs args = {"diff", "--numstat", "-z"};
  append_common_diff_options(args);
  if (side == DiffSide::staged) args.emplace_back("--cached");
  return args;
}

std::expected<LineCounts, GitFailure> working_tree_numstat(std::string_view repository,
                                                           DiffSide side) {
  auto output = run_git_submodule_fallback(repository, numstat_arguments(side));
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_numstat(*output);
}

// Looks changes up by their current path, which for a rename is also the key parse_numstat uses. A
// change without an entry keeps the counts it came with.
void attach_line_counts(std::vector<FileChange>& changes, const LineCounts& counts) {
  if (counts.empty()) return;
  for (FileChange& change : changes) {
    if (auto found = counts.find(change.path); found != counts.end()) {
      change.additions = found->second.first;
      change.deletions = found->second.second;
    }
  }
}

std::expected<CappedOutput, GitFailure> working_tree_file_diff_bytes(
    std::string_view repository, DiffSide side, std::string_view path,
    std::optional<std::string_view> old_path, std::size_t limit,
    std::function<void(std::string_view)> on_output) {
  // Literal pathspecs keep a name such as "*.c" from matching other files; as an option of git
  // itself it must stand before "diff". The fixed prefixes and the blank-line setting override the
  // user's configuration, so the patch has the same shape everywhere.
  GitArgs args = {"--literal-pathspecs", "-c",          "diff.suppressBlankEmpty=false",
                  "diff",                "-U3",         "--src-prefix=a/",
                  "--dst-prefix=b/"};
  append_common_diff_options(args);
  if (side == DiffSide::staged) args.emplace_back("--cached");
  args.emplace_back("--");
  // With both paths given, git can pair them as a rename; the new path alone would look like a
  // newly added file.
  if (old_path) args.emplace_back(*old_path);
  args.emplace_back(path);
  return run_git_capped(repository, args, limit, std::move(on_output));
}

std::expected<WorkingFileDiff, GitFailure> working_tree_file_diff(
    std::string_view repository, DiffSide side, std::string_view path,
    std::optional<std::string_view> old_path, std::size_t limit) {
  auto output = working_tree_file_diff_bytes(repository, side, path, old_path, limit);
  if (!output) return std::unexpected(std::move(output.error()));
  // A diff cut at the limit is not parsed, so no partial hunks are shown.
  if (output->too_large) return WorkingFileDiff{{FileDiffKind::tooLarge, {}}, std::nullopt};
  if (domain::is_valid_utf8(output->bytes)) {
    // The hunks are parsed before the bytes are moved into `text`. Output that is not valid UTF-8
    // goes through git_text first and is returned without `text`.
    WorkingFileDiff result{parse_unified_diff(output->bytes), std::nullopt};
    result.text = std::move(output->bytes);
    return result;
  }
  return WorkingFileDiff{parse_unified_diff(git_text(output->bytes)), std::nullopt};
}

std::vector<DiffHunk> untracked_file_diff(std::string_view bytes) {
  if (bytes.empty()) return {};
  const std::string text = git_text(bytes);
  DiffHunk hunk;
  std::uint32_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string::npos ? text.size() : newline;
    const std::string_view line = trim_line_end(std::string_view(text).substr(start, end - start));
    hunk.lines.push_back({DiffLineKind::added, std::nullopt, ++count, std::string(line)});
    // Steps over the newline. When the text ends in one, `start` equals the size and the loop
    // stops, so no empty last line is added.
    start = end + 1;
  }
  if (!text.ends_with('\n')) {
    hunk.lines.push_back({DiffLineKind::note, std::nullopt, std::nullopt, "No newline at end of file"});
  }
  hunk.header = "@@ -0,0 +1," + std::to_string(count) + " @@";
  std::vector<DiffHunk> hunks;
  hunks.push_back(std::move(hunk));
  return hunks;
}

namespace {

using WorkingTreeRead = std::expected<WorkingTreeFile, WorkingTreeReadError>;

// Looks at the entry itself rather than where it leads. It can overwrite errno, so callers save
// the error of their failed open first.
bool is_link_at(int folder, const std::string& name) {
  struct stat entry {};
  return ::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(entry.st_mode);
}

// The regular file open at `fd`, at most `limit` + 1 bytes of it; a folder or anything else
// that is no regular file is never read.
WorkingTreeRead read_open_file(int fd, std::size_t limit) {
  struct stat entry {};
  // Asks the open descriptor, not the path, so the type tested belongs to the very file that is
  // read.
  if (::fstat(fd, &entry) != 0) return std::unexpected(WorkingTreeReadError{errno});
  if (S_ISDIR(entry.st_mode)) return WorkingTreeFile{WorkingTreeFile::Kind::folder, {}};
  if (!S_ISREG(entry.st_mode)) return WorkingTreeFile{WorkingTreeFile::Kind::other, {}};

  std::string bytes;
  const auto size = static_cast<std::size_t>(std::max<off_t>(entry.st_size, 0));
  // The byte beyond the limit lets callers tell a file that is too large from one of exactly
  // `limit` bytes. The byte beyond the size leaves room for the read that reports the end: for a
  // size of 10 and a limit of 100, the buffer is 11 bytes and need not grow.
  bytes.resize(std::min(limit + 1, size + 1));
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means the file holds more than its reported size or has reached the cap. At
    // `limit` + 1 bytes reading stops; below that the buffer doubles up to the cap.
    if (filled == bytes.size()) {
      if (bytes.size() > limit) break;
      bytes.resize(std::min(limit + 1, bytes.size() * 2));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The second value sets a failed read apart from a failed open or fstat, which leave it at
      // its default.
      return std::unexpected(WorkingTreeReadError{errno, true});
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return WorkingTreeFile{WorkingTreeFile::Kind::regular, std::move(bytes)};
}

WorkingTreeRead link_at(int folder, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (length < 0) return std::unexpected(WorkingTreeReadError{errno});
  // readlinkat writes no terminating NUL and answers the length instead, so the padding is cut off
  // here.
  target.resize(static_cast<std::size_t>(length));
  return WorkingTreeFile{WorkingTreeFile::Kind::link, std::move(target)};
}

}  // namespace

WorkingTreeRead read_working_tree_file(std::string_view repository, std::string_view file,
                                       std::size_t limit) {
  // Component by component from the repository folder, each opened without following a link,
  // so that nothing on the way can be swapped for a link between a check and the open.
  UniqueFd current(::open(std::string(repository).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return std::unexpected(WorkingTreeReadError{errno});
  std::vector<std::string> components;
  // Empty and "." components are dropped: "a//./b/" gives "a" and "b". A missing slash counts as
  // the end of the path, and `end` + 1 then ends the loop.
  for (std::size_t start = 0; start <= file.size();) {
    const std::size_t end = std::min(file.find('/', start), file.size());
    if (end > start && file.substr(start, end - start) != ".") {
      components.emplace_back(file.substr(start, end - start));
    }
    start = end + 1;
  }
  // An empty path or "." means the repository folder itself.
  if (components.empty()) return WorkingTreeFile{WorkingTreeFile::Kind::folder, {}};
  // Stops before the last component, which need not be a folder.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    UniqueFd next(::openat(current.get(), components[i].c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int error = errno;
      // A link on the way ends the walk and becomes the result: if "docs" is a link, reading
      // "docs/a.txt" gives kind link with the target of "docs" as its bytes.
      if (is_link_at(current.get(), components[i])) return link_at(current.get(), components[i]);
      return std::unexpected(WorkingTreeReadError{error});
    }
    current = std::move(next);
  }
  const std::string& name = components.back();
  // Not blocking: a FIFO without a writer must not hang the open; it is never read.
  UniqueFd fd(::openat(current.get(), name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    // O_NOFOLLOW makes the open fail on a link, so a link is recognised here after the failure and
    // its target is returned. Other failures keep the saved error.
    const int error = errno;
    if (is_link_at(current.get(), name)) return link_at(current.get(), name);
    return std::unexpected(WorkingTreeReadError{error});
  }
  return read_open_file(fd.get(), limit);
}

// Opens the whole path in one step and follows links, unlike read_working_tree_file. Folders and
// special files are still reported by kind without being read.
WorkingTreeRead read_git_folder_file(const std::string& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(WorkingTreeReadError{errno});
  return read_open_file(fd.get(), limit);
}

std::expected<FileDiff, std::string> read_untracked_file_diff(std::string_view repository,
                                                              std::string_view file,
                                                              std::size_t limit) {
  auto read = read_working_tree_file(repository, file, limit);
  if (!read) return std::unexpected(system_text(read.error().error));
  switch (read->kind) {
    case WorkingTreeFile::Kind::link:
      // A link is shown as its target text, which is also what git stores as a link's content.
      return FileDiff{FileDiffKind::text, untracked_file_diff(read->bytes)};
    case WorkingTreeFile::Kind::folder:
    case WorkingTreeFile::Kind::other:
      return FileDiff{};
    case WorkingTreeFile::Kind::regular:
      break;
  }
  const std::string_view probe = std::string_view(read->bytes).substr(0, kBinaryProbeBytes);
  // Tested before the size, so a large file with an early NUL is reported as binary rather than
  // too large.
  if (probe.find('\0') != std::string_view::npos) return FileDiff{FileDiffKind::binary, {}};
  if (read->bytes.size() > limit) return FileDiff{FileDiffKind::tooLarge, {}};
  return FileDiff{FileDiffKind::text, untracked_file_diff(read->bytes)};
}

// Answers half-open index ranges into `paths`. If kPathBatchBytes were 10, three paths of 4 bytes
// would give (0, 2) and (2, 3): the first two add up to 10 with their terminators, and the third
// would exceed that.
std::vector<std::pair<std::size_t, std::size_t>> path_batches(std::span<const std::string> paths) {
  std::vector<std::pair<std::size_t, std::size_t>> batches;
  std::size_t begin = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::size_t length = paths[i].size();
    // A batch holds at least one path, so a path longer than the limit goes out alone instead of
    // producing an empty range.
    if (i > begin && total + length > kPathBatchBytes) {
      batches.emplace_back(begin, i);
      begin = i;
      total = 0;
    }
    total += length + 1;
  }
  if (begin < paths.size()) batches.emplace_back(begin, paths.size());
  return batches;
}

// With no paths git is not run at all. Callers rely on this, since some commands act on the whole
// folder when given no path.
std::expected<void, GitFailure> run_git_path_batches(std::string_view repository,
                                                     const GitArgs& fixed,
                                                     std::span<const std::string> paths) {
  for (const auto& [begin, end] : path_batches(paths)) {
    GitArgs args = fixed;
    args.insert(args.end(), paths.begin() + static_cast<std::ptrdiff_t>(begin),
                paths.begin() + static_cast<std::ptrdiff_t>(end));
    if (auto run = run_git(repository, args); !run) return std::unexpected(std::move(run.error()));
  }
  return {};
}

std::expected<void, GitFailure> git_stage_paths(std::string_view repository,
                                                const domain::FileSelectionDto& files) {
  // "-A" also stages deletions, both for the whole tree and for the listed paths.
  if (files.all) {
    if (auto run = run_git(repository, {"add", "-A"}); !run) {
      return std::unexpected(std::move(run.error()));
    }
    return {};
  }
  return run_git_path_batches(repository, with_literal_paths({"add", "-A"}, {}), files.paths);
}

std::expected<void, GitFailure> git_unstage_paths(std::string_view repository,
                                                  const domain::FileSelectionDto& files) {
  auto head = run_git(repository, {"rev-parse", "--verify", "--quiet", "HEAD"});
  // Before the first commit there is no HEAD, which is an expected answer; another failure is
  // passed on.
  if (!head && !failure_means_no(AnsweringRun::headExists, head.error())) {
    return std::unexpected(std::move(head.error()));
  }
  // A named variable because the span below only refers to it and must not outlive it.
  const std::vector<std::string> top_folder = {"."};
  const std::span<const std::string> paths = files.all ? top_folder : files.paths;
  if (head) return run_git_path_batches(repository, with_literal_paths({"restore", "--staged"}, {}), paths);
  // Without a HEAD there is nothing to restore from, so the entries are taken out of the index;
  // "--cached" keeps the files on disk and "-r" is needed for ".".
  return run_git_path_batches(repository, with_literal_paths({"rm", "-r", "-q", "--cached"}, {}),
                              paths);
}

// Tracked files get their index content back, so staged changes survive. Untracked files are
// deleted afterwards, and not at all if the restore failed.
std::expected<void, GitFailure> git_discard_paths(std::string_view repository,
                                                  std::span<const std::string> tracked,
                                                  std::span<const std::string> untracked) {
  if (auto restored =
          run_git_path_batches(repository, with_literal_paths({"restore", "--worktree"}, {}), tracked);
      !restored) {
    return restored;
  }
  return run_git_path_batches(repository, with_literal_paths({"clean", "-f", "-q"}, {}), untracked);
}

std::expected<void, GitFailure> git_apply_patch(std::string_view repository,
                                                std::string_view patch,
                                                domain::LineActionDto action) {
  GitArgs args = {"apply", "--whitespace=nowarn"};
  // Stage applies the patch forwards to the index, discard applies it backwards to the working
  // tree, and the remaining action applies it backwards to the index.
  if (action != domain::LineActionDto::discard) args.emplace_back("--cached");
  if (action != domain::LineActionDto::stage) args.emplace_back("--reverse");
  // "-" makes git read the patch from standard input, where run_git_with_input supplies it.
  args.emplace_back("-");
  auto run = run_git_with_input(repository, args, patch);
  if (!run) return std::unexpected(std::move(run.error()));
  if (!run->success) return std::unexpected(classify_git_error(run->text));
  return {};
}

}  // namespace tarnbeck::infra
