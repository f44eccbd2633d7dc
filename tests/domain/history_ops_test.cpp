#include "domain/history_ops.h"

#include <gtest/gtest.h>

#include <utility>

namespace tarnbeck::domain {
namespace {

TEST(OperationKinds, TravelAsTheirExactNames) {
  const std::pair<OperationKind, const char*> names[] = {
      {OperationKind::none, "none"},
      {OperationKind::merge, "merge"},
      {OperationKind::rebase, "rebase"},
      {OperationKind::cherryPick, "cherryPick"},
      {OperationKind::revert, "revert"},
  };
  for (const auto& [kind, name] : names) {
    EXPECT_EQ(operation_kind_name(kind), name);
    EXPECT_EQ(parse_operation_kind(name), kind) << name;
  }
  for (const char* other : {"", "Merge", "cherry-pick", "cherry_pick", " rebase", "revert\n"}) {
    EXPECT_EQ(parse_operation_kind(other), std::nullopt) << other;
  }
}

TEST(ConflictMarkers, RecogniseSevenMarkerCharactersAndAnOptionalLabel) {
  struct Case {
    const char* line;
    char marker;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"<<<<<<< HEAD\n", '<', "HEAD"},
      {"<<<<<<< HEAD\r\n", '<', "HEAD"},
      {"<<<<<<<\n", '<', ""},
      {"<<<<<<< \n", '<', ""},
      {"<<<<<<<   x\n", '<', "  x"},
      {"<<<<<<<< x\n", '<', std::nullopt},
      {"<<<<<<<\tx\n", '<', std::nullopt},
      {"<<<<<< x\n", '<', std::nullopt},
      {"\r\n", '<', std::nullopt},
      {"=======", '=', ""},
      {">>>>>>> feature", '<', std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(conflict_marker_label(c.line, c.marker), c.label) << c.line;
}

TEST(ConflictFiles, SplitIntoTextAndConflictSegments) {
  const std::string file =
      "top\n"
      "<<<<<<< HEAD\nours 1\n=======\ntheirs 1\n>>>>>>> feature\n"
      "middle\n"
      "<<<<<<< HEAD\r\nours 2\r\n||||||| base\r\nbase 2\r\n=======\r\ntheirs 2\r\n>>>>>>> b\r\n"
      "tail";
  const auto segments = parse_conflict_file(file);
  ASSERT_TRUE(segments);
  const std::vector<ConflictSegment> expected = {
      CommonText{"top\n"},
      ConflictHunk{"ours 1\n", std::nullopt, "theirs 1\n", "HEAD", "feature"},
      CommonText{"middle\n"},
      ConflictHunk{"ours 2\r\n", "base 2\r\n", "theirs 2\r\n", "HEAD", "b"},
      CommonText{"tail"},
  };
  EXPECT_EQ(*segments, expected);

  using Choices = std::vector<ConflictChoice>;
  EXPECT_EQ(join_resolution(*segments, Choices{ConflictChoice::ours, ConflictChoice::theirs}),
            "top\nours 1\nmiddle\ntheirs 2\r\ntail");
  EXPECT_EQ(join_resolution(*segments, Choices{ConflictChoice::both, ConflictChoice::both}),
            "top\nours 1\ntheirs 1\nmiddle\nours 2\r\ntheirs 2\r\ntail");
  EXPECT_EQ(join_resolution(*segments, Choices{ConflictChoice::ours}), std::nullopt);
  EXPECT_EQ(join_resolution(*segments, Choices(3, ConflictChoice::ours)), std::nullopt);
  EXPECT_EQ(join_resolution({}, {}), "");
}

TEST(ConflictFiles, KeepMarkerLookalikesAsContent) {
  const auto segments = parse_conflict_file(
      "<<<<<<<< not a marker\n"
      "<<<<<<< a\n<<<<<<< nested\n||||||| b1\n|||||||\n======= x\n=======\n<<<<<<< c\n=======\n"
      ">>>>>>> d\n");
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 2u);
  EXPECT_EQ(std::get<CommonText>((*segments)[0]).text, "<<<<<<<< not a marker\n");
  const auto& hunk = std::get<ConflictHunk>((*segments)[1]);
  EXPECT_EQ(hunk.ours, "<<<<<<< nested\n");
  EXPECT_EQ(hunk.base, "|||||||\n======= x\n");
  EXPECT_EQ(hunk.theirs, "<<<<<<< c\n=======\n");
  EXPECT_EQ(hunk.theirs_label, "d");

  const auto empty_base = parse_conflict_file("<<<<<<< a\nx\n|||||||\n=======\ny\n>>>>>>> b\n");
  ASSERT_TRUE(empty_base);
  EXPECT_EQ(std::get<ConflictHunk>((*empty_base)[0]).base, "");

  EXPECT_EQ(parse_conflict_file("no conflict\n"), std::nullopt);
  EXPECT_EQ(parse_conflict_file(""), std::nullopt);
  EXPECT_EQ(parse_conflict_file("<<<<<<< a\nx\n=======\ny\n"), std::nullopt);
  EXPECT_EQ(parse_conflict_file("<<<<<<< a\nx\n=======\ny\n>>>>>>> b\n<<<<<<< c\n"), std::nullopt);
}

TEST(TodoExecLines, AreWrittenOncePerPendingCommand) {
  std::string todo = "pick a\n";
  std::optional<std::string> pending;
  push_exec_line(pending, todo);
  EXPECT_EQ(todo, "pick a\n");
  pending = "git commit --amend";
  push_exec_line(pending, todo);
  push_exec_line(pending, todo);
  EXPECT_EQ(todo, "pick a\nexec git commit --amend\n");
  EXPECT_FALSE(pending);
}

TEST(TodoExecLines, QuoteTheMessagePathForTheShell) {
  EXPECT_EQ(amend_exec_command("/repo/.git/x/msg-1"), "git commit --amend -q -F '/repo/.git/x/msg-1'");
  EXPECT_EQ(amend_exec_command("/it's/a b"), "git commit --amend -q -F '/it'\\''s/a b'");
  EXPECT_EQ(amend_exec_command("/a\\b/$(x)"), "git commit --amend -q -F '/a\\b/$(x)'");
  EXPECT_EQ(amend_exec_command("/a\nexec rm -rf ~/msg"), std::nullopt);
  EXPECT_EQ(amend_exec_command("/a\rb"), std::nullopt);
}

TEST(ShortCommitId, IsTheFirstSevenLowercaseDigits) {
  std::array<std::uint8_t, 20> id{};
  id[0] = 0xAB;
  id[1] = 0xCD;
  id[2] = 0xEF;
  id[3] = 0x12;
  EXPECT_EQ(short_commit_id(id), "abcdef1");
}

}  // namespace
}  // namespace tarnbeck::domain
