/*
 * Checks how the state of a working tree is read from git and how it is changed through git. The
 * first tests give hand-written bytes to the parsers and to the path batching and compare the
 * results; one of them also sets the status parser against git's own diff listings on a real
 * repository. The fixture tests then stage, unstage, discard, diff and apply patches in a new
 * repository per test. A GitRecorder collects the runs made meanwhile, so a test can check the
 * arguments and the number of runs, while the repository itself shows the effect.
 */
#include "infrastructure/git_working_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::GitRecorder;
using test::GitRepo;
using test::TempDir;
namespace fs = std::filesystem;

using namespace std::string_literals;

// "<kind> <path>[ <- old][ untracked][ conflicted]" per entry: one readable line to compare.
std::vector<std::string> describe(const std::vector<FileChange>& changes) {
  std::vector<std::string> lines;
  for (const FileChange& c : changes) {
    std::string line = std::string(change_kind_text(c.kind)) + " " + c.path;
    if (c.old_path) line += " <- " + *c.old_path;
    if (c.untracked) line += " untracked";
    if (c.conflicted) line += " conflicted";
    lines.push_back(line);
  }
  return lines;
}

// What the caller gave git, after the leading options every run gets.
std::vector<std::string> caller_args(const test::RecordedCall& call) {
  // Four leading elements are dropped when the third is -C: the program, one more option, -C and
  // its folder. Any other argv comes back whole, so a run without that prefix shows up as a
  // mismatch in the comparing test instead of losing arguments.
  auto begin = call.argv.begin();
  if (call.argv.size() >= 4 && call.argv[2] == "-C") begin += 4;
  return {begin, call.argv.end()};
}

// The fields between the XY letters and the ids in a porcelain v2 record: submodule state, then
// the file modes in HEAD, index and working tree. Both constants end in a space so that the next
// field can follow directly.
constexpr std::string_view kModes = "N... 100644 100644 100644 ";
const std::string kIds = std::string(40, '1') + " " + std::string(40, '2') + " ";

// The two letters after the record type are the index side and the working-tree side, and a dot
// means no change there. MM therefore gives a.txt on both lists, while .D puts gone.txt on the
// unstaged list alone.
TEST(StatusRecords, EachRecordTypeGivesItsSides) {
  // The s suffix is needed on the pieces holding \0: as a plain C string, each would end at its
  // first NUL. The record after a type 2 entry is its old path, so a0.txt must be consumed there
  // and not be parsed as an entry.
  const std::string output =
      "# branch.oid " + std::string(40, 'a') + "\0# branch.head main\0"s +
      "1 MM " + std::string(kModes) + kIds + "a.txt\0"s +
      "2 R. " + std::string(kModes) + kIds + "R100 b.txt\0a0.txt\0"s +
      "2 RM " + std::string(kModes) + kIds + "R090 docs/read me.txt\0docs/old name.txt\0"s +
      "1 .D " + std::string(kModes) + kIds + "gone.txt\0"s +
      "1 .A N... 000000 000000 100644 " + std::string(40, '0') + " " + std::string(40, '0') +
      " intent.txt\0"s +
      "1 M. " + std::string(kModes) + kIds + "tab\there.txt\0"s +
      "u UU N... 100644 100644 100644 100644 " + std::string(40, '1') + " " +
      std::string(40, '2') + " " + std::string(40, '3') + " both ways.txt\0"s +
      "? new folder/x y.txt\0"s + "! ignored.log\0"s + "\0"s +
      "1 M\0"s +  // no path: skipped
      "?\0"s;
  // For RM the old path belongs to the staged rename; the unstaged change of the same file is a
  // plain modification under the new name. Headers, ignored files and records too short to hold a
  // path add nothing to either list.
  const StatusChanges changes = parse_status_records(output);
  EXPECT_THAT(describe(changes.staged),
              ElementsAre("modified a.txt", "renamed b.txt <- a0.txt",
                          "renamed docs/read me.txt <- docs/old name.txt", "modified tab\there.txt"));
  EXPECT_THAT(describe(changes.unstaged),
              ElementsAre("modified a.txt", "modified docs/read me.txt", "deleted gone.txt",
                          "added intent.txt", "modified both ways.txt conflicted",
                          "added new folder/x y.txt untracked"));
  // Status output carries no line counts, so both optionals must stay unset here; a zero would
  // claim that the counts are known.
  for (const auto* side : {&changes.staged, &changes.unstaged}) {
    for (const FileChange& c : *side) EXPECT_FALSE(c.additions || c.deletions) << c.path;
  }
  // A rename record at the very end has no old path to read.
  const StatusChanges last =
      parse_status_records("2 C. " + std::string(kModes) + kIds + "C100 copy.txt\0"s);
  EXPECT_THAT(describe(last.staged), ElementsAre("copied copy.txt"));
}

// Every state a working tree can be in, read by us and, independently, by git's own listing
// commands on each side.
TEST(StatusRecords, AgreeWithGitOnARealRepository) {
  // The base commit holds a file for each later change, and both branches then rewrite
  // conflict.txt so that merging them cannot succeed.
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.write("both.txt", "1\n2\n3\n");
  repo.write("moved.txt", "a\nb\nc\nd\ne\n");
  repo.write("gone.txt", "x\n");
  repo.write("staged gone.txt", "x\n");
  repo.write("kind.txt", "x\n");
  repo.write("conflict.txt", "base\n");
  repo.commit_all("base");
  repo.branch("other");
  repo.checkout("other");
  repo.commit_file("conflict.txt", "theirs\n", "theirs");
  repo.checkout("main");
  repo.commit_file("conflict.txt", "ours\n", "ours");
  // The merge has to come before the edits below, because git refuses to start one while the index
  // differs from HEAD. It must fail: that leaves conflict.txt unmerged, which is the state under
  // test.
  ASSERT_FALSE(repo.try_git({"merge", "-q", "other"}).ok());

  // Staging the added last line and then adding a first line makes index, HEAD and working tree
  // all differ, so both.txt belongs on both sides.
  repo.write("both.txt", "1\n2\n3\n4\n");
  repo.git({"add", "both.txt"});
  repo.write("both.txt", "0\n1\n2\n3\n4\n");
  repo.git({"mv", "moved.txt", "moved again.txt"});
  repo.remove("gone.txt");
  repo.git({"rm", "-q", "staged gone.txt"});
  // Putting a symbolic link where a regular file was tracked is what git reports as a type change
  // (T).
  repo.remove("kind.txt");
  fs::create_symlink("both.txt", repo.path() / "kind.txt");
  repo.write("intent.txt", "i\n");
  // With -N the path enters the index without its content, so git lists the file as added on the
  // working-tree side.
  repo.git({"add", "-N", "intent.txt"});
  repo.write("new dir/un tracked.txt", "u\n");

  auto output = run_git_submodule_fallback(repo.str(), status_arguments());
  ASSERT_TRUE(output) << output.error().text();
  const StatusChanges ours = parse_status_records(*output);

  // git's lists: letter, tab, path (and the new path of a rename), NUL-separated.
  const auto listed = [&](const test::Args& args) {
    // Splits the output at its NULs. This relies on -z, which ends each item with one: if none
    // were found, nul + 1 would wrap round to 0 and the loop would start over.
    std::vector<std::string> lines;
    const std::string out = repo.git(args);
    std::vector<std::string> items;
    for (std::size_t start = 0; start < out.size();) {
      const std::size_t nul = out.find('\0', start);
      items.push_back(out.substr(start, nul - start));
      start = nul + 1;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The first character is enough because a rename's status also carries a score, as in R100.
      // A rename or copy spans three items (status, old path, new path), so the second step
      // forward replaces the old path with the new one.
      const char letter = items[i][0];
      std::string path = items[++i];
      if (letter == 'R' || letter == 'C') path = items[++i];
      lines.push_back(std::string(1, letter) + " " + path);
    }
    return lines;
  };
  const auto letters = [](const std::vector<FileChange>& side) {
    std::vector<std::string> lines;
    for (const FileChange& c : side) {
      // The kind is used as an index, so this string must follow the order of the enumerators:
      // added, modified, deleted, renamed, copied, typeChanged. A conflict is written as U
      // whatever its kind, as git does.
      const char letter = c.conflicted ? 'U' : "AMDRCT"[static_cast<int>(c.kind)];
      // Untracked files are left out because git diff does not list them; they are checked
      // separately at the end.
      if (!c.untracked) lines.push_back(std::string(1, letter) + " " + c.path);
    }
    // Both sides are sorted before comparing, so this test says nothing about the order of
    // entries.
    std::ranges::sort(lines);
    return lines;
  };
  auto staged = listed({"diff", "--cached", "--name-status", "-z", "--find-renames"});
  // An unmerged path is listed by the index side too; status puts it on the unstaged side only.
  std::erase_if(staged, [](const std::string& line) { return line.starts_with("U "); });
  std::ranges::sort(staged);
  // The working-tree side lists an unmerged path twice: once unmerged, once as its change.
  auto unstaged = listed({"diff", "--name-status", "-z"});
  // The filter looks lines up in this copy, since searching the vector that erase_if is
  // rearranging would give unreliable counts.
  const std::vector<std::string> unmerged = unstaged;
  // Drops "M conflict.txt" when "U conflict.txt" is listed as well; substr(2) cuts the letter and
  // the space.
  std::erase_if(unstaged, [&](const std::string& line) {
    return !line.starts_with("U ") && std::ranges::count(unmerged, "U " + line.substr(2)) > 0;
  });
  std::ranges::sort(unstaged);
  EXPECT_EQ(letters(ours.staged), staged);
  EXPECT_EQ(letters(ours.unstaged), unstaged);
  EXPECT_THAT(describe(ours.unstaged), ::testing::Contains("added new dir/un tracked.txt untracked"));
  EXPECT_THAT(describe(ours.unstaged), ::testing::Contains("typeChanged kind.txt"));
  EXPECT_THAT(describe(ours.staged), ::testing::Contains("renamed moved again.txt <- moved.txt"));
}

TEST(LineCounts, NumstatRecordsAndAttaching) {
  // A rename leaves the path field empty and puts the old and new paths in the next two NUL-ended
  // items. The text is cut into separate literals because \0 directly followed by the digit 2
  // would be read as the single character \02.
  const LineCounts counts = parse_numstat(
      "3\t1\ta.txt\0-\t-\tpicture.png\0"s
      "2\t0\t\0old name.txt\0new name.txt\0"s
      "9\t9\ta.txt\0"s  // a later record replaces an earlier one
      "only one field\0"s
      "99999999999\t1\tbig.txt\0"s);
  // Four paths remain: a.txt counted once, picture.png, new name.txt and big.txt. The record
  // without tabs is skipped, while 99999999999, too large for 32 bits, keeps its entry with an
  // unknown count.
  ASSERT_EQ(counts.size(), 4u);
  EXPECT_EQ(counts.at("a.txt"), (std::pair{std::optional<std::uint32_t>(9), std::optional<std::uint32_t>(9)}));
  EXPECT_EQ(counts.at("picture.png").first, std::nullopt);
  EXPECT_EQ(counts.at("new name.txt").first, 2u);
  EXPECT_EQ(counts.at("big.txt").first, std::nullopt);

  std::vector<FileChange> changes = {change_entry("a.txt", std::nullopt, 'M'),
                                     change_entry("picture.png", std::nullopt, 'M'),
                                     change_entry("new name.txt", "old name.txt", 'R'),
                                     change_entry("elsewhere.txt", std::nullopt, 'M')};
  // Set beforehand to show that a path missing from the counts keeps what it had: it is still 5
  // after attaching. For picture.png the path is found, but its counts are unknown.
  changes[3].additions = 5;
  attach_line_counts(changes, counts);
  EXPECT_EQ(changes[0].additions, 9u);
  EXPECT_EQ(changes[1].additions, std::nullopt);
  EXPECT_EQ(changes[1].deletions, std::nullopt);
  EXPECT_EQ(changes[2].additions, 2u);
  EXPECT_EQ(changes[2].deletions, 0u);
  EXPECT_EQ(changes[3].additions, 5u);
}

TEST(UntrackedDiff, LinesOfTheFile) {
  struct Case {
    std::string bytes;
    std::string header;
    std::vector<std::string> added;
    bool note;
  };
  // The note is expected exactly when the last byte is not a line feed, so "two\r" at the end
  // loses its CR and still gets one. The lone byte E9 is not valid UTF-8 and becomes U+FFFD. A
  // one-line file has its count written out, as +1,1.
  for (const Case& c : std::vector<Case>{
           {"x\ny", "@@ -0,0 +1,2 @@", {"x", "y"}, true},
           {"a\nb\n", "@@ -0,0 +1,2 @@", {"a", "b"}, false},
           {"one\r\ntwo\r\n", "@@ -0,0 +1,2 @@", {"one", "two"}, false},
           {"one\r\ntwo\r", "@@ -0,0 +1,2 @@", {"one", "two"}, true},
           {"\n\n", "@@ -0,0 +1,2 @@", {"", ""}, false},
           {"caf\xE9\n", "@@ -0,0 +1,1 @@", {"caf\xEF\xBF\xBD"}, false},
       }) {
    const auto hunks = untracked_file_diff(c.bytes);
    ASSERT_EQ(hunks.size(), 1u);
    EXPECT_EQ(hunks[0].header, c.header);
    std::vector<std::string> added;
    for (std::size_t i = 0; i < hunks[0].lines.size(); ++i) {
      const DiffLine& line = hunks[0].lines[i];
      if (line.kind != DiffLineKind::added) continue;
      // Line numbers start at 1 and can be compared with i + 1 because the only other line, the
      // note, comes last.
      EXPECT_EQ(line.new_line, i + 1);
      EXPECT_EQ(line.old_line, std::nullopt);
      added.push_back(line.content);
    }
    EXPECT_EQ(added, c.added);
    const bool has_note = hunks[0].lines.back().kind == DiffLineKind::note;
    EXPECT_EQ(has_note, c.note) << c.bytes;
    if (has_note) {
      EXPECT_EQ(hunks[0].lines.back().content, "No newline at end of file");
    }
  }
  // An empty file gives no hunk at all, not a hunk with zero lines.
  EXPECT_TRUE(untracked_file_diff("").empty());
}

TEST(UntrackedDiff, ReadFromDisk) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  // The NUL at index 99 makes this file binary. At 5,000,000 bytes it is also larger than big.txt,
  // which is refused as too large below, so the binary verdict must win over the size.
  std::string nul_at_100(5'000'000, 'a');
  nul_at_100[99] = '\0';
  repo.write("big.bin", nul_at_100);
  repo.write("big.txt", std::string(2'000'000, 'b'));
  repo.write("empty.txt", "");
  repo.write("folder/inside.txt", "x\n");
  // The target does not exist, which makes no difference to a link that is shown as its own text.
  fs::create_symlink("../outside/target.txt", repo.path() / "link");
  fs::create_symlink("folder", repo.path() / "folder link");

  EXPECT_EQ(read_untracked_file_diff(repo.str(), "big.bin", kDiffOutputLimit)->kind, FileDiffKind::binary);
  EXPECT_EQ(read_untracked_file_diff(repo.str(), "big.txt", kDiffOutputLimit)->kind, FileDiffKind::tooLarge);
  const auto full = read_untracked_file_diff(repo.str(), "big.txt", kFullOutputLimit);
  ASSERT_EQ(full->kind, FileDiffKind::text);
  EXPECT_EQ(full->hunks.at(0).lines.size(), 2u);  // one line and its note
  EXPECT_TRUE(read_untracked_file_diff(repo.str(), "empty.txt", kDiffOutputLimit)->hunks.empty());
  // Asking for a folder succeeds with no hunks, whereas a missing file further down is an error.
  EXPECT_TRUE(read_untracked_file_diff(repo.str(), "folder", kDiffOutputLimit)->hunks.empty());

  // Links are shown, never followed, wherever they sit on the way.
  for (const auto& [file, target] : {std::pair{"link", "../outside/target.txt"},
                                     std::pair{"folder link/inside.txt", "folder"}}) {
    // For "folder link/inside.txt" the answer is the link met on the way, with the content
    // "folder", not the x stored in inside.txt. The target text has no line feed, hence the note
    // as second line.
    const auto link = read_untracked_file_diff(repo.str(), file, kDiffOutputLimit);
    ASSERT_TRUE(link) << link.error();
    ASSERT_EQ(link->hunks.size(), 1u);
    ASSERT_EQ(link->hunks[0].lines.size(), 2u);
    EXPECT_EQ(link->hunks[0].lines[0].content, target);
    EXPECT_EQ(link->hunks[0].lines[1].kind, DiffLineKind::note);
  }
  const auto missing = read_untracked_file_diff(repo.str(), "folder/nothing.txt", kDiffOutputLimit);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("No such file"));
}

TEST(PathBatches, CutAt20000BytesWithSeparators) {
  // With its separator each path takes 6001 bytes: three make 18003, a fourth would make 24004.
  // The pairs are half-open index ranges, so {0, 3} holds paths 0 to 2.
  const std::string path_6000(6000, 'p');
  EXPECT_THAT(path_batches(std::vector<std::string>(4, path_6000)),
              ElementsAre(std::pair{0u, 3u}, std::pair{3u, 4u}));
  // 20000 bytes exactly fit: 9999 + 1 + 9999 + 1 = 20000 before nothing else comes.
  EXPECT_THAT(path_batches(std::vector<std::string>{std::string(9999, 'a'), std::string(9999, 'b'), "c"}),
              ElementsAre(std::pair{0u, 2u}, std::pair{2u, 3u}));
  // A path longer than the limit is not dropped or cut; it gets a batch of its own, and its
  // neighbours are not joined across it, which keeps the order.
  EXPECT_THAT(path_batches(std::vector<std::string>{"a", std::string(30000, 'l'), "b"}),
              ElementsAre(std::pair{0u, 1u}, std::pair{1u, 2u}, std::pair{2u, 3u}));
  EXPECT_TRUE(path_batches({}).empty());
}

// The order of the members matters: repo is created inside dir, so dir must be constructed first
// and destroyed last.
class WorkingTreeGit : public ::testing::Test {
 protected:
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
};

TEST_F(WorkingTreeGit, BatchesRunInOrderAndStopAtTheFirstFailure) {
  const std::vector<std::string> paths(4, std::string(6000, 'p'));
  {
    GitRecorder recorder;
    // ls-files succeeds for paths it does not know, so both batches run although no such file
    // exists.
    ASSERT_TRUE(run_git_path_batches(repo.str(), with_literal_paths({"ls-files"}, {}), paths));
    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The first 3 are --literal-pathspecs, ls-files and --, repeated in each batch; the second
    // number is the paths, split 3 and 1.
    EXPECT_EQ(caller_args(calls[0]).size(), 3u + 3u);
    EXPECT_EQ(caller_args(calls[1]).size(), 3u + 1u);
  }
  GitRecorder recorder;
  // Here git add fails on the unknown paths of the first batch, and a single recorded run shows
  // that the second was not started.
  const auto failed = run_git_path_batches(repo.str(), with_literal_paths({"add", "-A"}, {}), paths);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), GitFailure::failed);
  EXPECT_EQ(recorder.calls().size(), 1u);

  GitRecorder none;
  // No paths and no request for everything must mean no git run, since git add -A without a path
  // stages the whole tree.
  EXPECT_TRUE(git_stage_paths(repo.str(), {false, {}}));
  EXPECT_TRUE(none.calls().empty());
}

TEST_F(WorkingTreeGit, StageAndUnstageEverything) {
  repo.write("a.txt", "a\n");
  repo.write("dir/b.txt", "b\n");
  {
    GitRecorder recorder;
    ASSERT_TRUE(git_stage_paths(repo.str(), {true, {}}));
    EXPECT_THAT(caller_args(recorder.last()), ElementsAre("add", "-A"));
  }
  EXPECT_EQ(repo.git({"ls-files"}), "a.txt\ndir/b.txt\n");

  // No commit yet: the index empties, the files stay.
  {
    GitRecorder recorder;
    ASSERT_TRUE(git_unstage_paths(repo.str(), {true, {}}));
    // git restore --staged needs a HEAD to take the entries from. Before the first commit the
    // entries are removed from the index instead, and --cached keeps rm away from the files
    // themselves.
    EXPECT_THAT(caller_args(recorder.last()),
                ElementsAre("--literal-pathspecs", "rm", "-r", "-q", "--cached", "--", "."));
  }
  EXPECT_EQ(repo.git({"ls-files"}), "");
  EXPECT_EQ(repo.read("dir/b.txt"), "b\n");

  repo.commit_all("first");
  repo.write("a.txt", "A\n");
  // Stages an edit of a committed file, so that the unstage below has a HEAD version to put back.
  ASSERT_TRUE(git_stage_paths(repo.str(), {false, {"a.txt"}}));
  {
    GitRecorder recorder;
    ASSERT_TRUE(git_unstage_paths(repo.str(), {true, {}}));
    EXPECT_THAT(caller_args(recorder.last()),
                ElementsAre("--literal-pathspecs", "restore", "--staged", "--", "."));
  }
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(repo.read("a.txt"), "A\n");
}

// Only a silent probe means "no commit yet"; anything git says ends the unstage before it
// touches the index.
TEST_F(WorkingTreeGit, UnstageStopsWhenTheHeadProbeFailsLoudly) {
  GitRecorder recorder;
  const auto failed = git_unstage_paths((dir / "not a repository").string(), {true, {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), GitFailure::notRepository);
  // One run is the probe alone: neither rm nor restore was started after it.
  EXPECT_EQ(recorder.calls().size(), 1u);
}

TEST_F(WorkingTreeGit, DiscardRestoresThenCleansOnlyAfterASuccess) {
  repo.write("kept.txt", "kept\n");
  repo.commit_all("first");
  repo.write("kept.txt", "changed\n");
  repo.write("new.txt", "new\n");
  // A file whose real name contains a star. Read as a pattern it would also match patterned.txt,
  // so deleting that file too would show that paths were not taken literally.
  repo.write("pattern*.txt", "literal\n");
  repo.write("patterned.txt", "must stay\n");

  const std::vector<std::string> unknown = {"kept.txt", "no such file.txt"};
  const std::vector<std::string> untracked = {"new.txt"};
  // The unknown tracked path makes the restore step fail. new.txt must survive this, because
  // untracked files cannot be brought back from git once cleaned.
  const auto failed = git_discard_paths(repo.str(), unknown, untracked);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text(), HasSubstr("no such file.txt"));
  EXPECT_TRUE(fs::exists(repo.path() / "new.txt"));

  GitRecorder recorder;
  const std::vector<std::string> tracked = {"kept.txt"};
  const std::vector<std::string> literal = {"new.txt", "pattern*.txt"};
  ASSERT_TRUE(git_discard_paths(repo.str(), tracked, literal));
  EXPECT_EQ(repo.read("kept.txt"), "kept\n");
  EXPECT_FALSE(fs::exists(repo.path() / "new.txt"));
  EXPECT_FALSE(fs::exists(repo.path() / "pattern*.txt"));
  EXPECT_TRUE(fs::exists(repo.path() / "patterned.txt"));
  EXPECT_THAT(caller_args(recorder.calls().back()),
              ElementsAre("--literal-pathspecs", "clean", "-f", "-q", "--", "new.txt", "pattern*.txt"));

  GitRecorder only_untracked;
  ASSERT_TRUE(git_discard_paths(repo.str(), {}, std::vector<std::string>{"patterned.txt"}));
  // With no tracked paths the restore step is left out, so clean is the single run; its name is at
  // index 1, after --literal-pathspecs.
  ASSERT_EQ(only_untracked.calls().size(), 1u);
  EXPECT_EQ(caller_args(only_untracked.last())[1], "clean");
}

TEST_F(WorkingTreeGit, FileDiffKeepsGitsTextWhenItIsValidUtf8) {
  repo.write("f.txt", "one\ntwo\n");
  repo.write("latin1.txt", "caf\xE9\n");
  repo.commit_all("first");
  repo.write("f.txt", "one\nTWO\n");
  repo.write("latin1.txt", "th\xE9\n");

  const auto diff = working_tree_file_diff(repo.str(), DiffSide::unstaged, "f.txt", std::nullopt,
                                           kDiffOutputLimit);
  ASSERT_TRUE(diff) << diff.error().text();
  ASSERT_TRUE(diff->text);
  // The text is git's output byte for byte, including the full object ids that --no-abbrev asks
  // for.
  EXPECT_EQ(*diff->text, repo.git({"diff", "--no-color", "--no-abbrev", "--", "f.txt"}));
  ASSERT_EQ(diff->diff.hunks.size(), 1u);
  EXPECT_EQ(diff->diff.hunks[0].header, "@@ -1,2 +1,2 @@");

  const auto latin1 = working_tree_file_diff(repo.str(), DiffSide::unstaged, "latin1.txt",
                                             std::nullopt, kDiffOutputLimit);
  ASSERT_TRUE(latin1);
  EXPECT_FALSE(latin1->text);
  EXPECT_EQ(latin1->diff.hunks.at(0).lines.at(0).content, "caf\xEF\xBF\xBD");

  // Passing the limit of 10 bytes is a result of its own kind, not an error.
  const auto capped = working_tree_file_diff(repo.str(), DiffSide::unstaged, "f.txt", std::nullopt, 10);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->diff.kind, FileDiffKind::tooLarge);
  EXPECT_FALSE(capped->text);

  GitRecorder recorder;
  // Neither path exists, which git accepts after --, so the run succeeds and its arguments can be
  // read. For a rename both paths are given, as git needs the old one to pair them. The fixed
  // prefixes, context size and -c setting keep a user's configuration from changing the format.
  ASSERT_TRUE(working_tree_file_diff(repo.str(), DiffSide::staged, "new.txt", "old.txt", kDiffOutputLimit));
  EXPECT_THAT(caller_args(recorder.last()),
              ElementsAre("--literal-pathspecs", "-c", "diff.suppressBlankEmpty=false", "diff", "-U3",
                          "--src-prefix=a/", "--dst-prefix=b/", "--no-ext-diff", "--no-textconv",
                          "--no-color", "--find-renames", "--no-abbrev", "--cached", "--", "old.txt",
                          "new.txt"));
}

TEST_F(WorkingTreeGit, ApplyFeedsThePatchOnStandardInput) {
  repo.write("f.txt", "one\n");
  repo.commit_all("first");
  repo.write("f.txt", "one\ntwo\n");
  const std::string patch = repo.git({"diff"});
  GitRecorder recorder;
  // Staging applies to the index alone (--cached); the final - makes git read the patch from
  // standard input.
  ASSERT_TRUE(git_apply_patch(repo.str(), patch, domain::LineActionDto::stage));
  EXPECT_THAT(caller_args(recorder.last()), ElementsAre("apply", "--whitespace=nowarn", "--cached", "-"));
  EXPECT_THAT(recorder.last().stdin_target, HasSubstr("pipe"));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "f.txt\n");

  // The index already holds the added line, so the same patch no longer fits.
  const auto refused = git_apply_patch(repo.str(), patch, domain::LineActionDto::stage);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), GitFailure::failed);
  EXPECT_THAT(refused.error().text(), HasSubstr("patch does not apply"));

  ASSERT_TRUE(git_apply_patch(repo.str(), patch, domain::LineActionDto::unstage));
  EXPECT_THAT(caller_args(recorder.last()),
              ElementsAre("apply", "--whitespace=nowarn", "--cached", "--reverse", "-"));
  // Without --cached the reversed patch changes the working file, which still had both lines after
  // the unstage, and takes it back to "one".
  ASSERT_TRUE(git_apply_patch(repo.str(), patch, domain::LineActionDto::discard));
  EXPECT_THAT(caller_args(recorder.last()), ElementsAre("apply", "--whitespace=nowarn", "--reverse", "-"));
  EXPECT_EQ(repo.read("f.txt"), "one\n");
}

}  // namespace
}  // namespace tarnbeck::infra
