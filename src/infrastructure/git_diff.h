#pragma once
// The records every diff is read into: changed files, and the hunks of numbered lines of one
// file's unified diff, with the reader of git's text and the options every diff run shares.
// Working-tree diffs and commit diffs both end up here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/git_cli.h"

namespace tarnbeck::infra {

// The order is fixed.
enum class ChangeKind : std::uint8_t { added, modified, deleted, renamed, copied, typeChanged };

// "added", "modified", "deleted", "renamed", "copied", "typeChanged".
std::string_view change_kind_text(ChangeKind kind);

// One changed path. Counts stay absent until they are attached, and for a binary file.
struct FileChange {
  std::string path;                     // repository-relative, as git printed it; the new path
  std::optional<std::string> old_path;  // renamed and copied only
  ChangeKind kind = ChangeKind::modified;
  bool untracked = false;
  bool conflicted = false;
  std::optional<std::uint32_t> additions;
  std::optional<std::uint32_t> deletions;
};

// The entry of one status letter: A, D, R, C, T by name, every other letter modified. The old
// path survives for R and C only.
[[nodiscard]] FileChange change_entry(std::string path, std::optional<std::string> old_path,
                                      char letter);

enum class DiffLineKind : std::uint8_t { context, added, removed, note };

struct DiffLine {
  DiffLineKind kind = DiffLineKind::context;
  std::optional<std::uint32_t> old_line;  // context and removed
  std::optional<std::uint32_t> new_line;  // context and added
  // Without the marker and one trailing carriage return; a note without its "\ ".
  std::string content;
};

struct DiffHunk {
  std::string header;  // from "@@ " to the end of the line, section text included
  std::vector<DiffLine> lines;
};

// The order is fixed.
enum class FileDiffKind : std::uint8_t { text, binary, tooLarge };

// One file's diff. Hunks only for text; a text diff may have none (a mode change, an empty new
// file).
struct FileDiff {
  FileDiffKind kind = FileDiffKind::text;
  std::vector<DiffHunk> hunks;
};

// What the reader gives: text or binary, never tooLarge (only a size cap says that).
using UnifiedDiff = FileDiff;

// Reads the unified diff of one file in one pass; never fails. Hunk i, line j of the result is
// what a line selection calls (i, j): notes take an index, lines with an unknown marker none.
// Binary is recognised only before the first hunk header.
[[nodiscard]] UnifiedDiff parse_unified_diff(std::string_view text);

// The NUL-terminated items of a "-z" output, one after the other; a last item without its NUL
// counts too.
class NulItems {
 public:
  explicit NulItems(std::string_view output) : rest_(output) {}
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t nul = rest_.find('\0');
    const std::string_view item = rest_.substr(0, nul);
    rest_.remove_prefix(nul == std::string_view::npos ? rest_.size() : nul + 1);
    return item;
  }

 private:
  std::string_view rest_;
};

// A numstat count: a decimal unsigned 32-bit number; none for anything else, such as the dash
// git prints for a binary file.
[[nodiscard]] std::optional<std::uint32_t> parse_line_count(std::string_view text);

// Given together and in this order to every diff run.
inline constexpr std::array<std::string_view, 5> kCommonDiffOptions = {
    "--no-ext-diff", "--no-textconv", "--no-color", "--find-renames", "--no-abbrev"};

void append_common_diff_options(GitArgs& args);

}  // namespace tarnbeck::infra
