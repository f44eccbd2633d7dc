#pragma once
// Rules of the working-tree commands that need no git: which files a staging command names,
// and the patch that carries only the lines a user selected in a diff.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbeck::domain {

// Every change of the repository, or these repository-relative paths in this order.
struct FileSelectionDto {
  bool all = false;
  std::vector<std::string> paths;
};

// The order is fixed. Unstage and discard apply the patch in reverse.
enum class LineActionDto : std::uint8_t { stage, unstage, discard };

// A hunk's index in the diff and a line's index in its hunk, both from 0, notes counted.
struct LineRefDto {
  std::uint32_t hunk = 0;
  std::uint32_t line = 0;
  friend bool operator==(const LineRefDto&, const LineRefDto&) = default;
};

// The second and third white-space-separated pieces of a hunk header: its two ranges as
// written, such as "-1,3" and "+1,4".
[[nodiscard]] std::pair<std::optional<std::string_view>, std::optional<std::string_view>>
hunk_range_pieces(std::string_view header);

// The start line of a range piece that begins with `sign`: the decimal number up to the first
// "," (one "+" before the digits allowed, at most 4294967295); none otherwise.
[[nodiscard]] std::optional<std::uint32_t> parse_hunk_range(std::optional<std::string_view> piece,
                                                            char sign);

// Whether lines of this working-tree diff may be applied one by one: a hunk header comes
// before any header line of a new, deleted, mode-changed, renamed or copied file or of a
// submodule.
[[nodiscard]] bool diff_allows_line_selection(std::string_view diff_text);

enum class PatchLineKind : std::uint8_t { context, added, removed };

// Views into the diff text the patch is built from, which outlives them.
struct PatchLine {
  std::string_view content;  // without the marker, with its own line end
  PatchLineKind kind = PatchLineKind::context;
  std::optional<std::string_view> note;  // the no-newline line that followed it, whole
  // `content` lies in the diff text right after the line's own marker: where the patch writes
  // that marker, runs of such lines are copied as they stand.
  bool in_text = false;
};

struct PatchHunk {
  std::uint32_t old_start = 0;
  std::uint32_t new_start = 0;
  std::vector<PatchLine> lines;
  bool holds_selected_change = false;
  std::uint32_t line_index = 0;
  bool previous_kept = false;
};

// Appends `hunk` with starts and counts computed again; `offset` is what the hunks written
// before it moved the new side by, and grows by this hunk's difference.
void emit_patch_hunk(const PatchHunk& hunk, std::string& out, std::int64_t& offset, bool reverse);

// The file header of `diff_text` followed by its hunks that hold a selected change, each keeping
// only the selected changes and turning the others into what git must find unchanged. None
// when nothing is selected or a hunk header cannot be read. Line ends, carriage returns
// included, are kept byte for byte.
[[nodiscard]] std::optional<std::string> build_selection_patch(std::string_view diff_text,
                                                               std::span<const LineRefDto> lines,
                                                               LineActionDto action);

}  // namespace tarnbeck::domain
