/*
 * Small diffs and a choice of lines go into the patch builder, and the resulting patch text or
 * only its hunk headers are compared. The same diff gives different patches for staging, unstaging
 * and discarding, since each action decides differently which unselected lines become context and
 * which side's line numbers are kept. Separate tests cover the check for diffs that allow line
 * selection, the reading of hunk ranges and the writing of a single hunk.
 */
#include "domain/working_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnbeck::domain {
namespace {

using Action = LineActionDto;

constexpr std::string_view kNotesHeader =
    "diff --git a/notes.txt b/notes.txt\nindex 3f1a2b4..9c8d7e6 100644\n--- a/notes.txt\n"
    "+++ b/notes.txt\n";
// A reference is {hunk, line}, both counted from 0 and with context lines included: alpha is {0,
// 0}, -beta {0, 1}, +BETA {0, 2}, gamma {0, 3} and +delta {0, 4}.
const std::string kNotesDiff =
    std::string(kNotesHeader) + "@@ -1,3 +1,4 @@\n alpha\n-beta\n+BETA\n gamma\n+delta\n";

std::optional<std::string> build(std::string_view diff, std::vector<LineRefDto> refs,
                                 Action action) {
  return build_selection_patch(diff, refs, action);
}

// The hunk headers of a patch, in order.
std::vector<std::string> headers(const std::optional<std::string>& patch) {
  std::vector<std::string> found;
  // No patch gives an empty list, so a test that expected headers fails on the comparison instead
  // of reading an empty optional.
  if (!patch) return found;
  std::size_t start = 0;
  while (start < patch->size()) {
    std::size_t end = patch->find('\n', start);
    // A last line without a line break runs to the end of the text; start then passes the size and
    // the loop ends.
    if (end == std::string::npos) end = patch->size();
    const std::string line = patch->substr(start, end - start);
    if (line.starts_with("@@ ")) found.push_back(line);
    start = end + 1;
  }
  return found;
}

TEST(LineSelection, AllowedOnlyForPlainModifications) {
  struct Case {
    std::string header;
    bool allowed;
  };
  // The same valid hunk follows each header, so only the header can decide the result. Mode 160000
  // is how git marks a submodule.
  const std::string hunk = "@@ -1 +1 @@\n-a\n+b\n";
  for (const Case& c : std::vector<Case>{
           {"diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n", true},
           {"diff --git a/f b/f\nnew file mode 100644\nindex 0..2\n", false},
           {"diff --git a/f b/f\ndeleted file mode 100644\nindex 1..0\n", false},
           {"diff --git a/f b/f\nold mode 100644\nnew mode 100755\n", false},
           {"diff --git a/f b/g\nsimilarity index 90%\nrename from f\nrename to g\n", false},
           {"diff --git a/f b/g\ncopy from f\ncopy to g\n", false},
           {"diff --git a/m b/m\nindex 1111..2222 160000\n", false},
       }) {
    EXPECT_EQ(diff_allows_line_selection(c.header + hunk), c.allowed) << c.header;
  }
  // A plain modification without any hunk has no lines to choose from and is refused too.
  EXPECT_FALSE(diff_allows_line_selection("diff --git a/f b/f\nindex 1..2 100644\n"));
  EXPECT_FALSE(diff_allows_line_selection(""));
}

TEST(LineSelection, HunkRanges) {
  // Only the start is returned and the count after the comma is left out. One plus sign after the
  // expected sign is accepted, two are not, and a start above 32 bits gives nothing.
  EXPECT_EQ(parse_hunk_range("-12,3", '-'), 12u);
  EXPECT_EQ(parse_hunk_range("+7", '+'), 7u);
  EXPECT_EQ(parse_hunk_range("-+5,1", '-'), 5u);
  EXPECT_EQ(parse_hunk_range("-4294967295", '-'), 4294967295u);
  for (std::optional<std::string_view> bad :
       {std::optional<std::string_view>{}, {"+1,2"}, {"-"}, {"-,3"}, {"-x,1"}, {"-4294967296"},
        {"-1a"}, {"-++1"}}) {
    EXPECT_EQ(parse_hunk_range(bad, '-'), std::nullopt) << bad.value_or("(none)");
  }
  const auto [old_piece, new_piece] = hunk_range_pieces("@@\t-1,3  +1,4 @@ section");
  EXPECT_EQ(old_piece, "-1,3");
  EXPECT_EQ(new_piece, "+1,4");
}

TEST(SelectionPatch, StagingOneAddedLineKeepsTheRestUnchanged) {
  // Staging applies to the old side: the unselected removal of beta becomes context and the
  // unselected BETA is left out. That makes 3 old lines and 4 new ones.
  EXPECT_EQ(build(kNotesDiff, {{0, 4}}, Action::stage),
            std::string(kNotesHeader) + "@@ -1,3 +1,4 @@\n alpha\n beta\n gamma\n+delta\n");
}

TEST(SelectionPatch, DiscardingOneRemovedLineKeepsTheAddedOnesAsContext) {
  // Here the new side must match the file as it stands, which is alpha, BETA, gamma and delta.
  // Unselected additions therefore become context, and the old side has beta as its fifth line.
  EXPECT_EQ(build(kNotesDiff, {{0, 1}}, Action::discard),
            std::string(kNotesHeader) + "@@ -1,5 +1,4 @@\n alpha\n-beta\n BETA\n gamma\n delta\n");
}

TEST(SelectionPatch, OffsetsAcrossHunks) {
  const std::string diff = std::string(kNotesHeader) +
                           "@@ -1,2 +1,3 @@\n one\n+two\n three\n"
                           "@@ -10,2 +11,3 @@\n ten\n+eleven\n twelve\n";
  struct Case {
    std::vector<LineRefDto> refs;
    Action action;
    std::vector<std::string> headers;
  };
  // Staging keeps the old start and derives the new one from the lines already emitted. The second
  // hunk alone gives 10 + 0 = 10; after the first hunk, which adds one line, it gives 10 + 1 = 11.
  // Unstaging and discarding keep the new start 11 and derive the old one: 11 alone, and 11 - 1 =
  // 10 when unstaging both.
  const std::vector<Case> cases = {
      {{{0, 1}, {1, 1}}, Action::stage, {"@@ -1,2 +1,3 @@", "@@ -10,2 +11,3 @@"}},
      {{{1, 1}}, Action::stage, {"@@ -10,2 +10,3 @@"}},
      {{{1, 1}}, Action::unstage, {"@@ -11,2 +11,3 @@"}},
      {{{1, 1}}, Action::discard, {"@@ -11,2 +11,3 @@"}},
      {{{0, 1}, {1, 1}}, Action::unstage, {"@@ -1,2 +1,3 @@", "@@ -10,2 +11,3 @@"}},
      // Duplicates count once; references to nothing are ignored.
      {{{1, 1}, {1, 1}, {7, 0}, {0, 9}}, Action::stage, {"@@ -10,2 +10,3 @@"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(headers(build(diff, c.refs, c.action)), c.headers)
        << c.refs.size() << " refs, action " << static_cast<int>(c.action);
  }
  for (Action action : {Action::stage, Action::unstage, Action::discard}) {
    // These references point at context lines, which change nothing, so there is no patch at all.
    EXPECT_EQ(build(diff, {{0, 0}, {1, 2}}, action), std::nullopt);
    EXPECT_EQ(build(diff, {}, action), std::nullopt);
  }
}

TEST(SelectionPatch, EmptySidesMoveTheStart) {
  const std::string diff = std::string(kNotesHeader) +
                           "@@ -3,2 +2,0 @@\n-c\n-d\n@@ -8,0 +7,2 @@\n+h\n+i\n";
  // A side with no lines names the line before the change, hence 3 - 1 = 2 for the first hunk.
  // That hunk removes two lines, so the second starts at 8 - 2 + 1 = 7; staged without the first
  // it starts at 8 + 1 = 9.
  EXPECT_EQ(headers(build(diff, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, Action::stage)),
            (std::vector<std::string>{"@@ -3,2 +2,0 @@", "@@ -8,0 +7,2 @@"}));
  EXPECT_EQ(headers(build(diff, {{1, 0}}, Action::stage)),
            std::vector<std::string>{"@@ -8,0 +9,1 @@"});
  EXPECT_EQ(headers(build(diff, {{0, 0}}, Action::discard)),
            std::vector<std::string>{"@@ -3,1 +2,0 @@"});

  // A start the formulas make negative is written as 0.
  PatchHunk hunk{.old_start = 1, .new_start = 1, .lines = {{"x\n", PatchLineKind::added, {}}}};
  std::string out;
  // The new start would be 1 - 5 + 1 = -3. The offset itself is not clamped: the one added line
  // moves it from -5 to -4.
  std::int64_t offset = -5;
  emit_patch_hunk(hunk, out, offset, false);
  EXPECT_EQ(out, "@@ -1,0 +0,1 @@\n+x\n");
  EXPECT_EQ(offset, -4);
}

TEST(SelectionPatch, NotesFollowTheLineThatEndsEachSide) {
  const std::string note = "\\ No newline at end of file\n";
  // A note line takes up an index of its own, so +c is {0, 4} and not {0, 3}.
  const std::string diff =
      std::string(kNotesHeader) + "@@ -1,2 +1,3 @@\n a\n-b\n" + note + "+b\n+c\n" + note;
  // The removed b stays as context but ends only the old side: it is spelled as a removal with
  // the note and an addition without it.
  EXPECT_EQ(build(diff, {{0, 4}}, Action::stage),
            std::string(kNotesHeader) + "@@ -1,2 +1,3 @@\n a\n-b\n" + note + "+b\n+c\n" + note);
  // The note of the dropped c goes with it.
  EXPECT_EQ(build(diff, {{0, 1}}, Action::stage),
            std::string(kNotesHeader) + "@@ -1,2 +1,1 @@\n a\n-b\n" + note);
}

TEST(SelectionPatch, CarriageReturnsReachThePatch) {
  const std::string header = "diff --git a/w.txt b/w.txt\r\n--- a/w.txt\r\n+++ b/w.txt\r\n";
  const std::string diff = header + "@@ -1,2 +1,3 @@\r\n one\r\n+two\r\n+2b\r\n three\r\n";
  // The hunk header is written anew and ends in a bare LF, while file headers and content lines
  // keep their CR. Losing it in the content would keep the patch from matching the file.
  EXPECT_EQ(build(diff, {{0, 2}}, Action::stage),
            header + "@@ -1,2 +1,3 @@\n one\r\n+2b\r\n three\r\n");
}

TEST(SelectionPatch, UnreadableHunkHeaderGivesNoPatch) {
  // The selected line sits in the first, readable hunk, and still the whole patch is refused.
  EXPECT_EQ(build(std::string(kNotesHeader) + "@@ -1,2 +1,3 @@\n one\n+two\n@@ -x +5 @@\n+y\n",
                  {{0, 1}}, Action::stage),
            std::nullopt);
}

}  // namespace
}  // namespace tarnbeck::domain
