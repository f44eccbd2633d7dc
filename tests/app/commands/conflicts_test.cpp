/*
 * Runs the conflict commands against a real repository whose merge has stopped half way. A read
 * splits the working file into text and conflict segments and returns a fingerprint of its
 * content; applying a resolution takes that fingerprint back with one choice per conflict, so a
 * file that changed in between is refused. Taking a whole side is the other way out, for content
 * that cannot be split. The tests check the working file and the index together, since resolving
 * has to change both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/commands/history_commands.h"
#include "domain/checks.h"
#include "support/git_fixture.h"
#include "support/history_fixture.h"

namespace tarnbeck::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Three conflicts, the second with a base section, in CRLF lines.
constexpr std::string_view kThreeConflicts =
    "top\r\n"
    "<<<<<<< HEAD\r\nours 1\r\n=======\r\ntheirs 1\r\n>>>>>>> other\r\n"
    "middle\r\n"
    "<<<<<<< HEAD\r\nours 2\r\n||||||| base\r\nbase 2\r\n=======\r\ntheirs 2\r\n>>>>>>> other\r\n"
    "<<<<<<<< not a marker\r\n"
    "<<<<<<< HEAD\r\n=======\r\ntheirs 3\r\n>>>>>>> other\r\n";

class ConflictCommands : public HistoryCommandTest {
 protected:
  // file.txt in conflict after merging "other" into main.
  void SetUp() override {
    HistoryCommandTest::SetUp();
    // The merge has to fail, hence the call that reports failure instead of the one that expects
    // success. A fatal failure here also keeps the test body from running on a repository without
    // a conflict.
    ASSERT_FALSE(conflict.repo.try_git({"merge", "other"}).ok());
  }

  Outcome read(const std::string& file = "file.txt") {
    return call("read_conflict", {{"path", conflict.repo.str()}, {"file", file}});
  }
  Outcome apply(json choices, const std::string& fingerprint) {
    return call("apply_conflict_resolution", {{"path", conflict.repo.str()},
                                              {"file", "file.txt"},
                                              {"choices", std::move(choices)},
                                              {"fingerprint", fingerprint}});
  }
  Outcome take(const std::string& side, const std::string& file = "file.txt") {
    return call("resolve_conflict_side",
                {{"path", conflict.repo.str()}, {"file", file}, {"side", side}});
  }
  // Each line holds mode, object id, stage, a tab and the path. Stage 2 is our side of an unmerged
  // file, stage 0 a merged one, and a path missing from the index prints nothing.
  std::string index_entries() const { return conflict.repo.git({"ls-files", "-s", "file.txt"}); }

  // Uses the inherited directory, which exists by now because base members are built first.
  test::ConflictingBranches conflict = test::conflicting_branches(dir / "repo");
};

TEST_F(ConflictCommands, ArgumentsAreCheckedBeforeGit) {
  // Backslashes and a drive prefix are refused as well, although a POSIX file name may contain
  // them.
  for (const std::string file : {"", "../x", "/etc/passwd", "a/.git/config", "a\\..\\b", "C:x"}) {
    EXPECT_EQ(call("read_conflict", {{"path", "/x"}, {"file", file}}).code(), "invalidPath") << file;
    EXPECT_EQ(call("resolve_conflict_side", {{"path", "/x"}, {"file", file}, {"side", "ours"}})
                  .code(),
              "invalidPath")
        << file;
    EXPECT_EQ(call("apply_conflict_resolution",
                   {{"path", "/x"}, {"file", file}, {"choices", json::array()}, {"fingerprint", ""}})
                  .code(),
              "invalidPath")
        << file;
  }
  EXPECT_EQ(call("read_conflict", {{"path", " "}, {"file", "a.txt"}}).code(), "invalidPath");

  // Sides and choices outside their strings never reach the command.
  const Outcome side = call("resolve_conflict_side", {{"path", "/x"}, {"file", "a"}, {"side", "both"}});
  // The rejection is a bare string, not an error object with a code. "both" is a valid choice for
  // a block but not a side for a whole file.
  EXPECT_TRUE(!side.resolved && side.value().is_string()) << side.text;
  // Braces build arrays and parentheses a plain value: an array with an unknown choice, a string
  // in place of an array, and an array holding a number.
  for (const json& choices : {json{"ours", "mine"}, json("ours"), json{1}}) {
    const Outcome outcome = call("apply_conflict_resolution", {{"path", "/x"},
                                                               {"file", "a"},
                                                               {"choices", choices},
                                                               {"fingerprint", ""}});
    EXPECT_TRUE(!outcome.resolved && outcome.value().is_string()) << choices << outcome.text;
  }
}

TEST_F(ConflictCommands, AConflictedFileReadsAsSegments) {
  // Replaces just the working file; the index keeps the unmerged stages left by the merge.
  conflict.repo.write("file.txt", kThreeConflicts);
  const Outcome outcome = read();
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  // The ordered type keeps the keys as sent; plain json would sort them and hide a changed order.
  const auto document = ordered_json::parse(outcome.text);
  std::vector<std::string> keys;
  for (const auto& [key, ignored] : document.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("segments", "fingerprint", "hasOurs", "hasTheirs"));
  // The hash covers the raw bytes of the file, carriage returns and markers included.
  EXPECT_EQ(document["fingerprint"], domain::stable_hash(kThreeConflicts));
  EXPECT_EQ(document["hasOurs"], true);
  EXPECT_EQ(document["hasTheirs"], true);

  const auto& segments = document["segments"];
  // Text "top", block 1, text "middle", block 2, the line with eight brackets as text, block 3.
  ASSERT_EQ(segments.size(), 6u);
  EXPECT_EQ(segments[0].dump(), R"({"kind":"text","text":"top\r\n"})");
  EXPECT_EQ(segments[1].dump(),
            R"({"kind":"conflict","ours":"ours 1\r\n","theirs":"theirs 1\r\n","base":null,)"
            R"("oursLabel":"HEAD","theirsLabel":"other"})");
  EXPECT_EQ(segments[3]["base"], "base 2\r\n");
  EXPECT_EQ(segments[4]["text"], "<<<<<<<< not a marker\r\n");
  // A side without lines is still a string, whereas a missing base section is null.
  EXPECT_EQ(segments[5]["ours"], "");
}

TEST_F(ConflictCommands, AResolutionIsWrittenOnlyOverTheFileThatWasShown) {
  conflict.repo.write("file.txt", kThreeConflicts);
  const std::string fingerprint = read().value()["fingerprint"];
  std::string upper = fingerprint;
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  ASSERT_NE(upper, fingerprint);  // the sum has a letter among its digits

  // Same digits in another letter case: the comparison is exact.
  EXPECT_EQ(apply({"ours", "theirs", "both"}, upper).code(), "staleDiff");
  // Three blocks need three choices; two or four are refused even with the right fingerprint.
  EXPECT_EQ(apply({"ours", "theirs"}, fingerprint).code(), "staleDiff");
  EXPECT_EQ(apply({"ours", "theirs", "both", "ours"}, fingerprint).code(), "staleDiff");
  EXPECT_EQ(conflict.repo.read("file.txt"), kThreeConflicts);
  // Stage 2 is still there, so the refused attempts left the index as unmerged as before.
  EXPECT_THAT(index_entries(), HasSubstr(" 2\tfile.txt"));

  // Block 1 keeps "theirs 1". Block 2 keeps "ours 2" then "theirs 2" and drops its base. Block 3
  // has no lines of ours, so "both" leaves just "theirs 3". Line endings stay CRLF.
  ASSERT_EQ(apply({"theirs", "both", "both"}, fingerprint).text, "null");
  EXPECT_EQ(conflict.repo.read("file.txt"),
            "top\r\ntheirs 1\r\nmiddle\r\nours 2\r\ntheirs 2\r\n<<<<<<<< not a marker\r\ntheirs 3\r\n");
  EXPECT_THAT(index_entries(), HasSubstr(" 0\tfile.txt"));
  // Resolved, the file has no blocks left: a second resolution is stale.
  const std::string now = read().value()["fingerprint"];
  EXPECT_EQ(read().value()["segments"], nullptr);
  // The fingerprint is current and zero choices match zero blocks, so what refuses this is that
  // nothing is left to resolve.
  EXPECT_EQ(apply(json::array(), now).code(), "staleDiff");
}

TEST_F(ConflictCommands, AFileThatIsNoTextCanOnlyBeResolvedBySide) {
  // One file is too big at 9 MiB, the other holds a NUL byte. The explicit length 4 matters:
  // without it the string would end at the NUL and be just "a".
  for (const std::string& content : {std::string(9 * 1024 * 1024, 'x'), std::string("a\0b\n", 4)}) {
    conflict.repo.write("file.txt", content);
    const json document = read().value();
    EXPECT_EQ(document["segments"], nullptr);
    EXPECT_EQ(document["fingerprint"], "");
    EXPECT_EQ(apply(json::array(), "").code(), "staleDiff");
    // Even the true hash of the bytes does not open the way to a resolution by blocks.
    EXPECT_EQ(apply({"ours"}, domain::stable_hash(content)).code(), "staleDiff");
  }
  // Taking a side does not depend on what is in the working file, here still the binary content;
  // our version replaces it and is staged.
  EXPECT_EQ(take("ours").text, "null");
  EXPECT_EQ(conflict.repo.read("file.txt"), "ours\n");
  EXPECT_THAT(index_entries(), HasSubstr(" 0\tfile.txt"));
}

TEST_F(ConflictCommands, ASideThatDeletedTheFileRemovesIt) {
  test::GitRepo& repo = conflict.repo;
  // The merge begun in the set-up must go first, since git will not switch branches with unmerged
  // entries in the index.
  repo.git({"merge", "--abort"});
  repo.checkout("other");
  repo.remove("file.txt");
  repo.commit_all("delete");
  repo.checkout("main");
  // Now one branch changed the file and the other deleted it, which git also reports as a
  // conflict.
  ASSERT_FALSE(repo.try_git({"merge", "other"}).ok());

  const json document = read().value();
  EXPECT_EQ(document["segments"], nullptr);
  // Git leaves our version in the working tree without markers, so there are no segments, yet the
  // text still gets a fingerprint.
  EXPECT_EQ(document["fingerprint"], domain::stable_hash("ours\n"));
  EXPECT_EQ(document["hasOurs"], true);
  EXPECT_EQ(document["hasTheirs"], false);
  // Choosing the side that deleted the file succeeds by removing it from both the working tree and
  // the index.
  EXPECT_EQ(take("theirs").text, "null");
  EXPECT_FALSE(fs::exists(repo.path() / "file.txt"));
  EXPECT_EQ(index_entries(), "");
}

}  // namespace
}  // namespace tarnbeck::app
