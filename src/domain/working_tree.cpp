/*
 * Turns a diff and a list of selected lines into a smaller patch that git can apply. The diff is
 * read once from top to bottom: header lines are copied, each hunk is gathered as views into the
 * diff text, and a hunk with a selected change is written when the next header or the end arrives.
 * Unselected changes become context or vanish, depending on the direction of the patch, so starts
 * and counts are computed again. A running offset carries the line difference of the hunks already
 * written into the next one.
 */
#include "domain/working_tree.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "domain/text.h"

namespace tarnbeck::domain {
namespace {

// Calls `visit` with each line, line end kept when `keep_ends`, else without "\n" and one "\r"
// before it. A last piece without a line feed is a line; nothing follows a final line feed.
template <class Visit>
void for_each_line(std::string_view text, bool keep_ends, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(start, end - start);
    start = end;
    if (!keep_ends && line.ends_with('\n')) {
      line.remove_suffix(1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    // The visitor returns false to stop early, which spares reading the rest of a long diff.
    if (!visit(line)) return;
  }
}

// The count of a hunk range ("-12,5": 5; "-12": 1); 0 when it cannot be read.
std::size_t hunk_line_bound(std::string_view piece) {
  // This is used only to reserve memory, so a wrong or unreadable count costs speed, not
  // correctness.
  const std::size_t comma = piece.find(',');
  if (comma == std::string_view::npos) return 1;
  std::size_t count = 0;
  const std::string_view digits = piece.substr(comma + 1);
  (void)std::from_chars(digits.data(), digits.data() + digits.size(), count);
  return count;
}

// Git writes the mode at the end of an index line when it did not change, and 160000 is its mode
// for a submodule.
bool is_submodule_index_line(std::string_view line) {
  return line.starts_with("index ") && line.ends_with(" 160000");
}

}  // namespace

std::pair<std::optional<std::string_view>, std::optional<std::string_view>> hunk_range_pieces(
    std::string_view header) {
  std::optional<std::string_view> pieces[3];
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < header.size() && count < 3) {
    // Skip white space, then take everything up to the next white space.
    DecodedChar c = decode_utf8(header, i);
    if (is_white_space(c.value)) {
      i += c.length;
      continue;
    }
    const std::size_t begin = i;
    while (i < header.size()) {
      c = decode_utf8(header, i);
      if (is_white_space(c.value)) break;
      i += c.length;
    }
    // For "@@ -1,3 +1,4 @@ int main()" the pieces are "@@", "-1,3" and "+1,4". Reading stops
    // there, so the text after the ranges plays no part.
    pieces[count++] = header.substr(begin, i - begin);
  }
  return {pieces[1], pieces[2]};
}

std::optional<std::uint32_t> parse_hunk_range(std::optional<std::string_view> piece, char sign) {
  if (!piece || piece->empty() || piece->front() != sign) return std::nullopt;
  std::string_view number = piece->substr(1);
  number = number.substr(0, number.find(','));
  if (number.starts_with('+')) number.remove_prefix(1);
  // The digits are checked first so that signs or trailing text are refused. A number too large
  // for 32 bits, such as 4294967296, passes this test and is refused by the conversion below.
  if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

bool diff_allows_line_selection(std::string_view diff_text) {
  bool allowed = false;
  for_each_line(diff_text, false, [&](std::string_view line) {
    if (line.size() < 3) return true;
    // Reading ends at the first hunk header, so file content that happens to look like "old mode"
    // is not mistaken for a header line.
    if (line.starts_with("@@ ")) {
      allowed = true;
      return false;
    }
    for (std::string_view refused :
         {"new file mode", "deleted file mode", "old mode", "rename from", "copy from"}) {
      if (line.starts_with(refused)) return false;
    }
    return !is_submodule_index_line(line);
  });
  return allowed;
}

void emit_patch_hunk(const PatchHunk& hunk, std::string& out, std::int64_t& offset, bool reverse) {
  std::int64_t old_count = 0;
  std::int64_t new_count = 0;
  std::optional<std::size_t> last_old;
  std::optional<std::size_t> last_new;
  for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
    const PatchLineKind kind = hunk.lines[i].kind;
    // A context line passes both this test and the next, so it counts on both sides. The last
    // index on each side shows where a no-newline note may be written.
    if (kind != PatchLineKind::added) {
      ++old_count;
      last_old = i;
    }
    if (kind != PatchLineKind::removed) {
      ++new_count;
      last_new = i;
    }
  }
  std::int64_t old_start = 0;
  std::int64_t new_start = 0;
  // An empty side is written one line before where the other side starts.
  if (!reverse) {
    old_start = hunk.old_start;
    // With old_start 10, offset 0 and a hunk of two additions, old_count is 0 and the header
    // becomes "@@ -10,0 +11,2 @@". With two removals alone it becomes "@@ -10,2 +9,0 @@".
    new_start = old_start + offset + (old_count == 0) - (new_count == 0);
  } else {
    // A patch applied in reverse is matched against its new side, so that start is taken from the
    // diff and the old one is derived, with the offset subtracted.
    new_start = hunk.new_start;
    old_start = new_start - offset + (new_count == 0) - (old_count == 0);
  }
  // The correction for an empty side can lead below zero, which a hunk header cannot express.
  old_start = std::max<std::int64_t>(old_start, 0);
  new_start = std::max<std::int64_t>(new_start, 0);
  out += "@@ -" + std::to_string(old_start) + "," + std::to_string(old_count) + " +" +
         std::to_string(new_start) + "," + std::to_string(new_count) + " @@\n";

  // Consecutive lines that the diff text holds as written go out as one copy.
  const char* run_begin = nullptr;
  const char* run_end = nullptr;
  const auto end_run = [&] {
    if (run_begin) out.append(run_begin, static_cast<std::size_t>(run_end - run_begin));
    run_begin = run_end = nullptr;
  };
  for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
    const PatchLine& line = hunk.lines[i];
    const bool is_last_old = last_old == i;
    const bool is_last_new = last_new == i;
    const auto write = [&](char marker, bool with_note) {
      const char* end = line.content.data() + line.content.size();
      // A note allows copying only if it is wanted and starts right where the content ends. A note
      // that must be left out sends the line through the piecewise path.
      const bool note_follows = !line.note || (with_note && line.note->data() == end);
      // The byte before the content may be read because in_text promises that the marker stands
      // there. An unselected "-" line turned into context needs a space instead, so it fails this
      // test and is spelled out.
      if (line.in_text && note_follows && line.content.data()[-1] == marker) {
        const char* begin = line.content.data() - 1;
        if (with_note && line.note) end += line.note->size();
        // A line that starts exactly where the run ends just extends it. A gap, left by a dropped
        // line, closes the run and opens a new one.
        if (begin != run_end) {
          end_run();
          run_begin = begin;
        }
        run_end = end;
        return;
      }
      // The pending run must go out first, or this line would land ahead of earlier ones.
      end_run();
      out += marker;
      out += line.content;
      if (with_note && line.note) out += *line.note;
    };
    switch (line.kind) {
      case PatchLineKind::added: write('+', is_last_new); break;
      case PatchLineKind::removed: write('-', is_last_old); break;
      case PatchLineKind::context:
        // A line that ends one side without a line end but not the other must be spelled as a
        // removal and an addition, so each side gets its own ending.
        if (line.note && is_last_old != is_last_new) {
          write('-', is_last_old);
          write('+', is_last_new);
        } else {
          write(' ', is_last_old && is_last_new);
        }
        break;
    }
  }
  end_run();
  offset += new_count - old_count;
}

std::optional<std::string> build_selection_patch(std::string_view diff_text,
                                                 std::span<const LineRefDto> lines,
                                                 LineActionDto action) {
  // Diff lines come in (hunk, line) order, so a sorted list is read with one moving cursor.
  std::vector<std::uint64_t> selected;
  selected.reserve(lines.size());
  for (const LineRefDto& ref : lines) selected.push_back(std::uint64_t{ref.hunk} << 32 | ref.line);
  if (!std::ranges::is_sorted(selected)) std::ranges::sort(selected);
  auto cursor = selected.begin();
  const bool reverse = action != LineActionDto::stage;

  // The file's header lines all come before its first hunk, so both go to one text.
  std::string patch;
  patch.reserve(diff_text.size());
  bool emitted = false;
  std::int64_t offset = 0;
  std::optional<PatchHunk> current;
  std::uint32_t hunk_index = 0;
  bool seen_header = false;
  bool unreadable = false;

  const auto flush = [&] {
    if (current && current->holds_selected_change) {
      emit_patch_hunk(*current, patch, offset, reverse);
      emitted = true;
    }
    current.reset();
  };

  for_each_line(diff_text, true, [&](std::string_view line) {
    // Content lines begin with their marker, so a file line that itself starts with "@@ " is not
    // taken for a header here.
    if (line.size() > 2 && line.starts_with("@@ ")) {
      flush();
      // The first header keeps index 0; each later one moves on, whether or not the hunk before it
      // was written.
      if (seen_header) ++hunk_index;
      seen_header = true;
      const auto [old_piece, new_piece] = hunk_range_pieces(line);
      const auto old_start = parse_hunk_range(old_piece, '-');
      const auto new_start = parse_hunk_range(new_piece, '+');
      if (!old_start || !new_start) {
        unreadable = true;
        return false;
      }
      current.emplace();
      current->old_start = *old_start;
      current->new_start = *new_start;
      // The two counts bound the hunk's lines: a long hunk then grows its list only once.
      current->lines.reserve(std::min<std::size_t>(
          hunk_line_bound(*old_piece) + hunk_line_bound(*new_piece), diff_text.size() / 2 + 1));
      return true;
    }
    if (!current) {
      patch += line;
      return true;
    }
    PatchHunk& hunk = *current;
    const auto add = [&](PatchLineKind kind) {
      hunk.lines.push_back({line.substr(1), kind, std::nullopt, true});
      hunk.previous_kept = true;
    };
    const auto take_index = [&] {
      // The index grows with every call, so lines whose answer is ignored must call this too, or
      // later selections would hit the wrong lines. Keys that match no diff line are skipped, and
      // duplicates do no harm because the cursor passes them at the next line.
      const std::uint64_t key = std::uint64_t{hunk_index} << 32 | hunk.line_index++;
      while (cursor != selected.end() && *cursor < key) ++cursor;
      return cursor != selected.end() && *cursor == key;
    };
    switch (line.front()) {
      case ' ':
        take_index();
        add(PatchLineKind::context);
        break;
      case '+':
        if (take_index()) {
          add(PatchLineKind::added);
          hunk.holds_selected_change = true;
        } else if (reverse) {
          // In reverse the patch meets a text that already has this addition, so it must appear as
          // context. Going forward the text lacks it, and the line is dropped.
          add(PatchLineKind::context);
        } else {
          hunk.previous_kept = false;
        }
        break;
      case '-':
        if (take_index()) {
          add(PatchLineKind::removed);
          hunk.holds_selected_change = true;
        } else if (!reverse) {
          // The mirror case: going forward the removed line is still present in the text to be
          // patched, while in reverse it is absent.
          add(PatchLineKind::context);
        } else {
          hunk.previous_kept = false;
        }
        break;
      case '\\':
        take_index();
        // The note belongs to the line just before it. If that line was dropped, attaching the
        // note to the last kept line would take away the wrong line end.
        if (hunk.previous_kept && !hunk.lines.empty()) hunk.lines.back().note = line;
        break;
      default:
        break;
    }
    return true;
  });
  if (unreadable) return std::nullopt;
  // No header follows the last hunk, so it is written here.
  flush();
  // Without a written hunk the patch holds just the file header, which is no use to the caller.
  if (!emitted) return std::nullopt;
  return patch;
}

}  // namespace tarnbeck::domain
