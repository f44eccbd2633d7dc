#include "infrastructure/git_diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnbeck::infra {
namespace {

using K = DiffLineKind;
using N = std::optional<std::uint32_t>;
constexpr N none = std::nullopt;

struct Line {
  K kind;
  N old_line;
  N new_line;
  std::string content;
  friend bool operator==(const Line&, const Line&) = default;
};

std::vector<Line> lines_of(const DiffHunk& hunk) {
  std::vector<Line> lines;
  for (const DiffLine& line : hunk.lines) {
    lines.push_back({line.kind, line.old_line, line.new_line, line.content});
  }
  return lines;
}

void PrintTo(const Line& line, std::ostream* out) {
  *out << static_cast<int>(line.kind) << " " << (line.old_line ? std::to_string(*line.old_line) : "-")
       << " " << (line.new_line ? std::to_string(*line.new_line) : "-") << " '" << line.content
       << "'";
}

constexpr std::string_view kFileHeader =
    "diff --git a/f.txt b/f.txt\nindex 1111111..2222222 100644\n--- a/f.txt\n+++ b/f.txt\n";

TEST(ParseUnifiedDiff, NumbersLinesOfEachHunk) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<Line> lines;
  };
  const std::vector<Case> cases = {
      {"new file", "@@ -0,0 +1,3 @@\n+a\n+b\n+c\n",
       {{K::added, none, 1, "a"}, {K::added, none, 2, "b"}, {K::added, none, 3, "c"}}},
      {"modification", "@@ -1,3 +1,3 @@ int main()\n a\n-b\n+B\n c\n",
       {{K::context, 1, 1, "a"}, {K::removed, 2, none, "b"}, {K::added, none, 2, "B"},
        {K::context, 3, 3, "c"}}},
      {"ranges without counts", "@@ -5 +7 @@\n x\n", {{K::context, 5, 7, "x"}}},
      {"ranges that are not numbers", "@@ -x,1 +y,1 @@\n x\n-y\n", {{K::context, 0, 0, "x"}, {K::removed, 1, none, "y"}}},
      {"range beyond 32 bits", "@@ -4294967296,1 +2,1 @@\n x\n", {{K::context, 0, 2, "x"}}},
      {"note keeps the counters", "@@ -1,2 +1,2 @@\n-a\n\\ No newline at end of file\n+b\n x\n",
       {{K::removed, 1, none, "a"}, {K::note, none, none, "No newline at end of file"},
        {K::added, none, 1, "b"}, {K::context, 2, 2, "x"}}},
      {"lone backslash", "@@ -1 +1 @@\n a\n\\\n", {{K::context, 1, 1, "a"}, {K::note, none, none, ""}}},
      {"blank context, empty line skipped", "@@ -1,2 +1,2 @@\n \n\n b\n",
       {{K::context, 1, 1, ""}, {K::context, 2, 2, "b"}}},
      {"carriage returns", "@@ -1,2 +1,2 @@\r\n a\r\n\r\n-b\r\n+c\r\n",
       {{K::context, 1, 1, "a"}, {K::removed, 2, none, "b"}, {K::added, none, 2, "c"}}},
      {"binary marker inside a hunk is skipped", "@@ -1 +1 @@\nBinary files a and b differ\n a\n",
       {{K::context, 1, 1, "a"}}},
      {"non-ASCII first byte skipped", "@@ -1,2 +1,2 @@\n a\n\xC3\xA9t\xC3\xA9\n b\n",
       {{K::context, 1, 1, "a"}, {K::context, 2, 2, "b"}}},
  };
  for (const Case& c : cases) {
    const UnifiedDiff diff = parse_unified_diff(std::string(kFileHeader) + c.body);
    ASSERT_EQ(diff.kind, FileDiffKind::text) << c.name;
    ASSERT_EQ(diff.hunks.size(), 1u) << c.name;
    EXPECT_EQ(lines_of(diff.hunks[0]), c.lines) << c.name;
  }
}

TEST(ParseUnifiedDiff, HeadersAndSeveralHunks) {
  const UnifiedDiff diff = parse_unified_diff(std::string(kFileHeader) +
                                              "@@ -1,2 +1,3 @@ section\r\n one\n+two\n three\n"
                                              "@@ -10,2 +11,3 @@\n ten\n+eleven\n twelve");
  ASSERT_EQ(diff.hunks.size(), 2u);
  EXPECT_EQ(diff.hunks[0].header, "@@ -1,2 +1,3 @@ section");
  EXPECT_EQ(diff.hunks[1].header, "@@ -10,2 +11,3 @@");
  EXPECT_EQ(lines_of(diff.hunks[1]),
            (std::vector<Line>{{K::context, 10, 11, "ten"}, {K::added, none, 12, "eleven"},
                               {K::context, 11, 13, "twelve"}}));
}

TEST(ParseUnifiedDiff, BinaryOnlyBeforeTheFirstHunk) {
  for (const std::string& marker : {std::string("Binary files a/f.bin and b/f.bin differ\n"),
                                    std::string("GIT binary patch\nliteral 3\n")}) {
    EXPECT_EQ(parse_unified_diff("diff --git a/f.bin b/f.bin\n" + marker).kind, FileDiffKind::binary)
        << marker;
  }
  // A header without a hunk (a mode change, an empty new file) is text with no hunks.
  const UnifiedDiff mode =
      parse_unified_diff("diff --git a/s.sh b/s.sh\nold mode 100644\nnew mode 100755\n");
  EXPECT_EQ(mode.kind, FileDiffKind::text);
  EXPECT_TRUE(mode.hunks.empty());
  EXPECT_TRUE(parse_unified_diff("").hunks.empty());
}

TEST(ChangeEntry, LettersAndOldPaths) {
  struct Case {
    char letter;
    ChangeKind kind;
    bool keeps_old_path;
  };
  for (const Case& c : {Case{'A', ChangeKind::added, false}, {'D', ChangeKind::deleted, false},
                        {'R', ChangeKind::renamed, true}, {'C', ChangeKind::copied, true},
                        {'T', ChangeKind::typeChanged, false}, {'M', ChangeKind::modified, false},
                        {'X', ChangeKind::modified, false}}) {
    const FileChange change = change_entry("new.txt", "old.txt", c.letter);
    EXPECT_EQ(change.kind, c.kind) << c.letter;
    EXPECT_EQ(change.old_path.has_value(), c.keeps_old_path) << c.letter;
    EXPECT_FALSE(change.untracked || change.conflicted || change.additions || change.deletions);
  }
  EXPECT_EQ(change_kind_text(ChangeKind::typeChanged), "typeChanged");
}

}  // namespace
}  // namespace tarnbeck::infra
