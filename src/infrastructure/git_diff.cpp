/*
 * Turns git's textual diff output into the FileChange and UnifiedDiff records. parse_unified_diff
 * walks the text once, line by line, with three pieces of state: the open hunk and the next old
 * and new line numbers. A hunk header resets all three, and the lines after it consume the
 * numbers. The other functions are small and stateless: they map status letters, kind names and
 * numstat counts, and add the shared options to an argument list.
 */
#include "infrastructure/git_diff.h"

#include <charconv>

#include "domain/text.h"
#include "domain/working_tree.h"

namespace tarnbeck::infra {
namespace {

// Indexed by the numeric value of ChangeKind, so the order must match the enum; a kind added there
// needs its text at the same position.
constexpr std::string_view kChangeKindTexts[] = {"added",   "modified", "deleted",
                                                 "renamed", "copied",   "typeChanged"};

// The line without its first character, which may take more than one byte.
std::string_view after_first_character(std::string_view line) {
  if (line.empty()) return line;
  return line.substr(domain::decode_utf8(line, 0).length);
}

}  // namespace

std::string_view change_kind_text(ChangeKind kind) {
  return kChangeKindTexts[static_cast<std::size_t>(kind)];
}

FileChange change_entry(std::string path, std::optional<std::string> old_path, char letter) {
  FileChange change;
  change.path = std::move(path);
  switch (letter) {
    case 'A': change.kind = ChangeKind::added; break;
    case 'D': change.kind = ChangeKind::deleted; break;
    case 'R': change.kind = ChangeKind::renamed; break;
    case 'C': change.kind = ChangeKind::copied; break;
    case 'T': change.kind = ChangeKind::typeChanged; break;
    default: change.kind = ChangeKind::modified; break;
  }
  if (letter == 'R' || letter == 'C') change.old_path = std::move(old_path);
  return change;
}

UnifiedDiff parse_unified_diff(std::string_view text) {
  UnifiedDiff diff;
  DiffHunk* hunk = nullptr;
  std::uint32_t old_line = 0;
  std::uint32_t new_line = 0;
  std::size_t start = 0;
  // The bound is inclusive so that the piece after the last line feed is visited too. For "a\n"
  // that is an empty piece at start 2, which adds nothing; start then becomes 3 and the loop ends.
  while (start <= text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (line.starts_with("@@ ")) {
      // emplace_back may move the earlier hunks, but the pointer is replaced in the same step, so
      // no stale one is used.
      hunk = &diff.hunks.emplace_back();
      hunk->header = line;
      old_line = 0;
      new_line = 0;
      const auto [first, second] = domain::hunk_range_pieces(line);
      // The sign decides which counter a piece sets, not its position. A range that cannot be read
      // leaves its counter at 0.
      for (const auto& piece : {first, second}) {
        if (!piece || piece->empty()) continue;
        if (piece->front() == '-') old_line = domain::parse_hunk_range(piece, '-').value_or(0);
        if (piece->front() == '+') new_line = domain::parse_hunk_range(piece, '+').value_or(0);
      }
      continue;
    }
    // File headers must be skipped here: "--- a/x" would otherwise be read as a removed line.
    if (!hunk) {
      if (line.starts_with("Binary files ") || line == "GIT binary patch") {
        return UnifiedDiff{FileDiffKind::binary, {}};
      }
      continue;
    }
    if (line.empty()) continue;
    // With counters at 3 and 5, a context line takes 3 and 5, a removed line then takes old 4, and
    // an added line takes new 6.
    switch (line.front()) {
      case ' ':
        hunk->lines.push_back({DiffLineKind::context, old_line++, new_line++,
                               std::string(line.substr(1))});
        break;
      case '+':
        hunk->lines.push_back({DiffLineKind::added, std::nullopt, new_line++,
                               std::string(line.substr(1))});
        break;
      case '-':
        hunk->lines.push_back({DiffLineKind::removed, old_line++, std::nullopt,
                               std::string(line.substr(1))});
        break;
      case '\\':
        hunk->lines.push_back({DiffLineKind::note, std::nullopt, std::nullopt,
                               std::string(after_first_character(line.substr(1)))});
        break;
      default:
        break;
    }
  }
  return diff;
}

std::optional<std::uint32_t> parse_line_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12a" stops early and "4294967296" overflows, so both give
  // none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void append_common_diff_options(GitArgs& args) {
  args.insert(args.end(), kCommonDiffOptions.begin(), kCommonDiffOptions.end());
}

}  // namespace tarnbeck::infra
