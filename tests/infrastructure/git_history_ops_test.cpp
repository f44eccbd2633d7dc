/*
 * Checks merging, rebasing, cherry-picking, reverting, branch comparison and the handling of
 * unfinished operations by running real git in repositories made for each test. A test builds a
 * history, calls the function with the repository's path, then inspects the result together with
 * git's log, its marker files or the argument lists a GitRecorder captured. Many tests follow one
 * path: start an operation, let it stop on a conflict, detect its kind, then continue, skip or
 * abort with that kind. The state lives on disk, so the commits and checkouts made before a call
 * decide what git answers.
 */
#include "infrastructure/git_history_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_fixture.h"
#include "support/history_fixture.h"

namespace tarnbeck::infra {
namespace {

namespace fs = std::filesystem;
using domain::OperationKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::GitRecorder;
using test::GitRepo;
using test::TempDir;

// The parse result is dereferenced directly, so hex must be a well-formed commit id, though it
// need not name an existing commit.
domain::ObjectId id_of(const std::string& hex) { return *domain::parse_commit_id(hex); }

// The arguments after git's leading options ("-c core.fsmonitor=false -C <folder>").
std::vector<std::string> command_of(const test::RecordedCall& call) {
  // The four skipped items are -c, its setting, -C and the folder, which makes element 0 of the
  // result the subcommand. A recorded call needs at least four arguments for this range to be
  // valid.
  return {call.argv.begin() + 4, call.argv.end()};
}

// Every recorded call whose command starts with `word`.
std::vector<std::vector<std::string>> calls_of(const GitRecorder& recorder,
                                               const std::string& word) {
  // Filtering by subcommand lets a test compare only the pick or revert and ignore the helper
  // queries recorded around it.
  std::vector<std::vector<std::string>> found;
  for (const auto& call : recorder.calls()) {
    auto command = command_of(call);
    // The emptiness check must come first, since front() on an empty vector is undefined.
    if (!command.empty() && command.front() == word) found.push_back(std::move(command));
  }
  return found;
}

// Looks straight under .git, so it suits only a main worktree. In a linked worktree .git is a
// file, and the marker has to be found through git_path instead.
bool marker_exists(const GitRepo& repo, const std::string& name) {
  return fs::exists(repo.path() / ".git" / name);
}

// GoogleTest builds a new fixture object for each test, so repositories made under dir are not
// shared between tests.
class HistoryOps : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(HistoryOps, MergeTellsWhetherAnythingWasMerged) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  repo.branch("old");
  repo.branch("ahead");
  repo.checkout("ahead");
  // main stays one commit behind this branch and has nothing of its own, which is what makes the
  // first merge a fast-forward.
  const std::string ahead = repo.commit_file("b.txt", "b\n", "ahead");
  repo.checkout("main");

  // Fast-forward: something changed.
  auto forward = git_merge(repo.str(), "ahead");
  ASSERT_TRUE(forward) << testing::PrintToString(forward.error());
  EXPECT_FALSE(forward->already_up_to_date);
  EXPECT_EQ(repo.rev(), ahead);

  // An ancestor: nothing to do, no commit made.
  auto contained = git_merge(repo.str(), "old");
  ASSERT_TRUE(contained);
  EXPECT_TRUE(contained->already_up_to_date);
  EXPECT_EQ(repo.rev(), ahead);

  // A real merge commit, made without an editor.
  repo.checkout("old");
  // The branch old still stands at the first commit. A commit of its own makes it diverge from
  // main, so git can no longer fast-forward.
  repo.commit_file("c.txt", "c\n", "beside");
  auto merged = git_merge(repo.str(), "main");
  ASSERT_TRUE(merged);
  EXPECT_FALSE(merged->already_up_to_date);
  // %P prints the parent ids separated by spaces, so a space in the output proves at least two
  // parents.
  EXPECT_THAT(repo.git({"log", "-1", "--format=%P"}), HasSubstr(" "));
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "Merge branch 'main' into old\n");
}

TEST_F(HistoryOps, ConflictingMergeStopsAndKeepsStopping) {
  auto c = test::conflicting_branches(dir / "repo");
  // Both branches change the same file, so git stops partway and leaves MERGE_HEAD behind for
  // detection to find.
  EXPECT_EQ(git_merge(c.repo.str(), "other").error(), GitFailure::operationConflict);
  EXPECT_TRUE(marker_exists(c.repo, "MERGE_HEAD"));
  EXPECT_EQ(detect_operation(c.repo.str()), OperationKind::merge);
  // The unfinished merge is itself the reason the next one stops.
  EXPECT_EQ(git_merge(c.repo.str(), "other").error(), GitFailure::operationConflict);
  // A stopped merge makes no commit, so after both attempts HEAD is still at the tip it had
  // before.
  EXPECT_EQ(c.repo.rev(), c.ours);
}

TEST_F(HistoryOps, UnknownReferenceKeepsGitsText) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  auto merged = git_merge(repo.str(), "nowhere");
  ASSERT_FALSE(merged);
  // A failure that fits no specific kind is reported as failed and carries git's message, which
  // here names the reference that could not be resolved.
  EXPECT_EQ(merged.error().kind(), GitFailure::failed);
  EXPECT_THAT(merged.error().text(), HasSubstr("nowhere"));
  EXPECT_FALSE(git_rebase_onto(repo.str(), "nowhere"));
}

TEST_F(HistoryOps, RebaseReplaysTheBranchOnTheReference) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  repo.branch("topic");
  // main moves on after topic forked, so the rebase has real work to do: the commit on topic must
  // get this one as its new parent.
  const std::string main_tip = repo.commit_file("m.txt", "m\n", "on main");
  repo.checkout("topic");
  repo.commit_file("t.txt", "t\n", "on topic");
  ASSERT_TRUE(git_rebase_onto(repo.str(), "main"));
  EXPECT_EQ(repo.rev("HEAD~1"), main_tip);
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "on topic\n");
}

TEST_F(HistoryOps, OnlyMergeCommitsArePickedAndRevertedAgainstTheirFirstParent) {
  GitRepo repo = GitRepo::init(dir / "repo");
  const std::string root = repo.commit_file("a.txt", "a\n", "root");
  repo.branch("side");
  const std::string ordinary = repo.commit_file("b.txt", "b\n", "ordinary");
  repo.checkout("side");
  repo.commit_file("s.txt", "s\n", "side");
  repo.checkout("main");
  // --no-ff guarantees a commit with two parents whatever the shape of the history.
  repo.git({"merge", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = repo.rev();

  // The three commits have zero, one and two parents. Only the last counts as a merge, and the
  // parentless root must give a plain false rather than an error.
  EXPECT_EQ(is_merge_commit(repo.str(), id_of(root)), false);
  EXPECT_EQ(is_merge_commit(repo.str(), id_of(ordinary)), false);
  EXPECT_EQ(is_merge_commit(repo.str(), id_of(merge)), true);

  // Starting at the root leaves out both b.txt and s.txt, so each pick below has a change to bring
  // and does not stop as empty.
  repo.branch("target", root);
  repo.checkout("target");
  repo.commit_file("t.txt", "t\n", "target");
  struct Case {
    std::string commit;
    std::vector<std::string> picked;
  };
  const Case cases[] = {
      {merge, {"cherry-pick", "-m", "1", merge}},
      {ordinary, {"cherry-pick", ordinary}},
  };
  for (const Case& c : cases) {
    // A new recorder for each pass keeps the previous pick out of the list being compared.
    GitRecorder recorder;
    ASSERT_TRUE(git_cherry_pick(repo.str(), id_of(c.commit))) << c.commit;
    EXPECT_THAT(calls_of(recorder, "cherry-pick"), ElementsAre(c.picked));
  }
  EXPECT_EQ(repo.read("s.txt"), "s\n");  // the merge brought the side's change

  GitRecorder recorder;
  // The revert also works against the first parent, so it takes away exactly what the merge
  // brought. It can do so here because the loop has already picked that change onto target.
  ASSERT_TRUE(git_revert(repo.str(), id_of(merge)));
  EXPECT_THAT(calls_of(recorder, "revert"),
              ElementsAre(std::vector<std::string>{"revert", "--no-edit", "-m", "1", merge}));
  EXPECT_FALSE(fs::exists(repo.path() / "s.txt"));
}

TEST_F(HistoryOps, FailedMergeTestIsTheAnswerAndNothingIsPicked) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  GitRecorder recorder;
  // Forty hex digits parse as an id, but no such object exists in this repository. The check for a
  // merge commit therefore fails before any pick or revert is started.
  const auto unknown = id_of(std::string(40, 'a'));
  EXPECT_EQ(git_cherry_pick(repo.str(), unknown).error().kind(), GitFailure::failed);
  EXPECT_EQ(git_revert(repo.str(), unknown).error().kind(), GitFailure::failed);
  // The failure has to come from that earlier check, so neither command may appear among the
  // recorded calls.
  EXPECT_TRUE(calls_of(recorder, "cherry-pick").empty());
  EXPECT_TRUE(calls_of(recorder, "revert").empty());
}

TEST_F(HistoryOps, PickingAChangeAlreadyPresentStopsInTheCherryPick) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  repo.branch("copy");
  const std::string change = repo.commit_file("a.txt", "changed\n", "change");
  repo.checkout("copy");
  // The file gets the same content as on main, so the picked change is empty here. git stops on an
  // empty pick and leaves CHERRY_PICK_HEAD, although no path is unmerged.
  repo.commit_file("a.txt", "changed\n", "same change");

  EXPECT_EQ(git_cherry_pick(repo.str(), id_of(change)).error(), GitFailure::operationConflict);
  EXPECT_TRUE(marker_exists(repo, "CHERRY_PICK_HEAD"));
  EXPECT_EQ(detect_operation(repo.str()), OperationKind::cherryPick);
  // Skipping is the way out when there is nothing to commit. It ends the pick and clears the
  // marker.
  ASSERT_TRUE(git_skip_operation(repo.str(), OperationKind::cherryPick));
  EXPECT_EQ(detect_operation(repo.str()), OperationKind::none);
}

TEST_F(HistoryOps, UnpushedCommitsAgainstTheUpstream) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  EXPECT_EQ(unpushed_commits(repo.str()), std::nullopt);  // no upstream

  repo.branch("base");
  // A local branch serves as the upstream, so no remote is needed. From here an empty set means
  // that nothing is waiting to be pushed, while nullopt means that there is no upstream to compare
  // with.
  repo.git({"branch", "--set-upstream-to=base"});
  EXPECT_EQ(unpushed_commits(repo.str()), CommitSet{});  // level with it

  const std::string one = repo.commit_file("b.txt", "b\n", "one");
  const std::string two = repo.commit_file("c.txt", "c\n", "two");
  EXPECT_EQ(unpushed_commits(repo.str()), (CommitSet{id_of(one), id_of(two)}));

  // A detached HEAD is on no branch and so has no upstream. A folder that does not exist gives the
  // same nullopt.
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(unpushed_commits(repo.str()), std::nullopt);
  EXPECT_EQ(unpushed_commits((dir / "nothing").string()), std::nullopt);
}

TEST(CompareLog, ReadsRecordsAndSkipsThoseWithoutASeparator) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes, which a plain C string would end at. A record ends
  // with \x01 and has \0 between summary and body. The first one, "  subject only \0\n", is
  // trimmed on both sides to "subject only" and an empty body.
  const std::string log =
      "  subject only \0\n\x01"s
      "\n\nsecond\0 body line\n\nmore \n\x01"s
      "\nno separator here\x01"s
      "\n"s;
  EXPECT_THAT(parse_compare_log(log),
              ElementsAre(ComparedCommit{"subject only", ""},
                          ComparedCommit{"second", "body line\n\nmore"}));
  EXPECT_TRUE(parse_compare_log("").empty());
}

// Sets up a source branch and a target that start level. The target is a remote-tracking ref
// written by hand, so no remote and no fetch are involved.
class BranchComparisons : public HistoryOps {
 protected:
  void SetUp() override {
    repo.commit_file("base.txt", "base\n", "base");
    repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    repo.branch("feature/login");
  }
  BranchComparison compare() {
    auto comparison = git_compare_branches(repo.str(), "feature/login", "origin/main");
    // A failure is recorded without stopping the test, and the caller goes on with an empty
    // comparison. ASSERT_TRUE cannot be used here because it returns without a value.
    EXPECT_TRUE(comparison) << testing::PrintToString(comparison.error());
    return comparison.value_or(BranchComparison{});
  }
  std::vector<std::string> summaries(const BranchComparison& comparison) {
    std::vector<std::string> out;
    for (const auto& commit : comparison.commits) out.push_back(commit.summary);
    return out;
  }

  // The base class is constructed before this member, so dir already exists when the repository is
  // created inside it.
  GitRepo repo = GitRepo::init(dir / "repo");
};

TEST_F(BranchComparisons, LevelBranchesHaveNothingToBring) {
  const BranchComparison level = compare();
  EXPECT_TRUE(level.commits.empty());
  EXPECT_EQ(level.total_commits, 0u);
  EXPECT_EQ(level.changed_files, 0u);
}

TEST_F(BranchComparisons, ListsTheNewestFiftyOldestFirstAndCountsThemAll) {
  // The commits are added to the source branch alone, so all 120 are ahead of the target, and each
  // adds one changed file to the total.
  test::import_commits(repo, "feature/login", 120, "step");
  const BranchComparison ahead = compare();
  EXPECT_EQ(ahead.total_commits, 120u);
  EXPECT_EQ(ahead.changed_files, 120u);
  ASSERT_EQ(ahead.commits.size(), 50u);
  // The list is capped at 50 while the totals are not. The newest fifty of 120 start at 120 - 50 +
  // 1 = 71, and the oldest of them comes first.
  EXPECT_EQ(ahead.commits.front(), (ComparedCommit{"step 71", ""}));
  EXPECT_EQ(ahead.commits.back(), (ComparedCommit{"step 120", ""}));
}

TEST_F(BranchComparisons, MergesCountButAreNotListedAndTheTargetsOwnCommitsDoNotCount) {
  repo.checkout("feature/login");
  // The padding around the body checks that it is trimmed: "  the body  " must come back as "the
  // body".
  repo.commit_file("one.txt", "1\n", "one\n\n  the body  \n");
  repo.branch("side");
  repo.checkout("side");
  repo.commit_file("two.txt", "2\n", "two");
  repo.checkout("feature/login");
  repo.git({"merge", "--no-ff", "-q", "-m", "merge side", "side"});
  // The target moves on by itself: its change is no part of what the source brings.
  repo.checkout("main");
  repo.commit_file("elsewhere.txt", "x\n", "target only");
  // Without a fetch the remote-tracking ref does not follow main, so it is moved by hand.
  repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});

  const BranchComparison comparison = compare();
  // The three are one, two and the merge of side. The two files are one.txt and two.txt.
  // elsewhere.txt does not count, because it changed only on the target after the branches parted.
  EXPECT_EQ(comparison.total_commits, 3u);
  EXPECT_EQ(comparison.changed_files, 2u);
  EXPECT_THAT(summaries(comparison), ElementsAre("one", "two"));
  EXPECT_EQ(comparison.commits.front().body, "the body");
}

// In the second pair feature/login does exist, but as a local branch. It still fails as a target,
// because the target has to be a remote-tracking branch.
TEST_F(BranchComparisons, NamesThatAreNoSuchBranchFailWithGitsText) {
  for (auto [source, target] : {std::pair{"missing", "origin/main"},
                                std::pair{"feature/login", "feature/login"}}) {
    auto comparison = git_compare_branches(repo.str(), source, target);
    ASSERT_FALSE(comparison) << source << " " << target;
    EXPECT_EQ(comparison.error().kind(), GitFailure::failed);
    EXPECT_FALSE(comparison.error().text().empty());
  }
}

TEST_F(HistoryOps, DetectionReadsGitsMarkersInOrder) {
  struct Case {
    std::vector<std::string> markers;  // folders end with '/'
    OperationKind expected;
  };
  // With several markers present the order is rebase, merge, cherry-pick, revert. A rebase has to
  // win over MERGE_HEAD, for instance, so that continue and abort go to the outer operation.
  const Case cases[] = {
      {{}, OperationKind::none},
      {{"rebase-merge/"}, OperationKind::rebase},
      {{"rebase-apply/"}, OperationKind::rebase},
      {{"MERGE_HEAD"}, OperationKind::merge},
      {{"CHERRY_PICK_HEAD"}, OperationKind::cherryPick},
      {{"REVERT_HEAD"}, OperationKind::revert},
      {{"rebase-merge/", "MERGE_HEAD"}, OperationKind::rebase},
      {{"MERGE_HEAD", "REVERT_HEAD"}, OperationKind::merge},
      {{"CHERRY_PICK_HEAD", "REVERT_HEAD"}, OperationKind::cherryPick},
  };
  int number = 0;
  for (const Case& c : cases) {
    // Each case gets its own repository, so markers from earlier cases cannot affect the answer.
    GitRepo repo = GitRepo::init(dir / ("repo" + std::to_string(number++)));
    for (const std::string& marker : c.markers) {
      if (marker.ends_with('/')) {
        fs::create_directories(repo.path() / ".git" / marker);
      } else {
        // No operation is really running and the content is no valid id, so the presence of the
        // marker alone must decide.
        test::write_file(repo.path() / ".git" / marker, "0\n");
      }
    }
    EXPECT_EQ(detect_operation(repo.str()), c.expected) << ::testing::PrintToString(c.markers);
  }
  EXPECT_EQ(detect_operation((dir / "nothing").string()).error(), GitFailure::notRepository);
}

TEST_F(HistoryOps, RebasesOfEitherBackendAndRevertsAreDetected) {
  auto c = test::conflicting_branches(dir / "repo");
  struct Case {
    std::vector<std::string> start;
    OperationKind expected;
  };
  // The two rebase backends keep their state in different folders, rebase-merge and rebase-apply.
  // Both must be reported as the same kind.
  const Case cases[] = {
      {{"rebase", "other"}, OperationKind::rebase},
      {{"rebase", "--apply", "other"}, OperationKind::rebase},
      {{"cherry-pick", c.theirs}, OperationKind::cherryPick},
  };
  for (const Case& step : cases) {
    // These commands are meant to stop on a conflict, so their exit status is not checked.
    c.repo.try_git(step.start);
    EXPECT_EQ(detect_operation(c.repo.str()), step.expected) << step.start[1];
    // The abort also restores the branch, which lets the next case start from the same commit.
    EXPECT_TRUE(git_abort_operation(c.repo.str(), step.expected));
    EXPECT_EQ(detect_operation(c.repo.str()), OperationKind::none);
  }
  // Another change to the same file makes the revert of the earlier commit conflict instead of
  // applying cleanly.
  c.repo.commit_file("file.txt", "again\n", "again");
  EXPECT_FALSE(c.repo.try_git({"revert", "--no-edit", c.ours}).ok());
  EXPECT_EQ(detect_operation(c.repo.str()), OperationKind::revert);
}

TEST_F(HistoryOps, LinkedWorktreesHaveTheirOwnMarkers) {
  auto c = test::conflicting_branches(dir / "repo");
  // A branch can be checked out in only one worktree, so the linked one gets a new branch starting
  // at main.
  c.repo.git({"worktree", "add", "-q", "-b", "linked", (dir / "linked").string(), "main"});
  const std::string linked = (dir / "linked").string();
  EXPECT_EQ(git_cherry_pick(linked, id_of(c.theirs)).error(), GitFailure::operationConflict);
  EXPECT_EQ(detect_operation(linked), OperationKind::cherryPick);
  EXPECT_EQ(detect_operation(c.repo.str()), OperationKind::none);
  // git_path has to resolve the marker inside the linked worktree's own git folder, not in the
  // main one.
  auto marker = git_path(linked, "CHERRY_PICK_HEAD");
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->is_absolute());
  EXPECT_TRUE(fs::exists(*marker));
}

TEST_F(HistoryOps, ContinuingAResolvedMergeCommitsItWithGitsMessageAndNoEditor) {
  auto c = test::conflicting_branches(dir / "repo");
  // Whatever editor the user has, none may start.
  const fs::path opened = dir / "editor-opened";
  const fs::path editor = dir / "editor.sh";
  test::write_file(editor, "#!/bin/sh\ntouch '" + opened.string() + "'\n");
  fs::permissions(editor, fs::perms::owner_all);
  // git tries GIT_EDITOR first and falls back to VISUAL and EDITOR. Setting all three leaves no
  // way to reach another editor unnoticed.
  test::ScopedEnv git_editor("GIT_EDITOR", editor.string());
  test::ScopedEnv visual("VISUAL", editor.string());
  test::ScopedEnv plain("EDITOR", editor.string());

  ASSERT_EQ(git_merge(c.repo.str(), "other").error(), GitFailure::operationConflict);
  EXPECT_EQ(git_continue_operation(c.repo.str(), OperationKind::merge).error(),
            GitFailure::operationConflict);  // still unmerged
  // Writing the file is not enough: the add is what clears the unmerged entries, and continuing
  // before it is reported as a conflict again.
  c.repo.write("file.txt", "both\n");
  c.repo.git({"add", "file.txt"});
  ASSERT_TRUE(git_continue_operation(c.repo.str(), OperationKind::merge));
  EXPECT_EQ(detect_operation(c.repo.str()), OperationKind::none);
  EXPECT_EQ(c.repo.git({"log", "-1", "--format=%P"}), c.ours + " " + c.theirs + "\n");
  EXPECT_EQ(c.repo.git({"log", "-1", "--format=%s"}), "Merge branch 'other'\n");

  // A rebase continued after a conflict asks for the message, with or without a terminal.
  c.repo.branch("ours-tip", c.ours);
  c.repo.checkout("other");
  ASSERT_EQ(git_rebase_onto(c.repo.str(), "ours-tip").error(), GitFailure::operationConflict);
  c.repo.write("file.txt", "rebased\n");
  c.repo.git({"add", "file.txt"});
  ASSERT_TRUE(git_continue_operation(c.repo.str(), OperationKind::rebase));
  EXPECT_EQ(c.repo.git({"log", "-1", "--format=%s"}), "theirs\n");
  EXPECT_FALSE(fs::exists(opened));
}

TEST_F(HistoryOps, ContinuingAStepResolvedToNothingAsksForASkip) {
  auto c = test::conflicting_branches(dir / "repo");
  struct Case {
    std::vector<std::string> start;
    OperationKind kind;
  };
  // A later change to the same line makes both the pick and the revert below conflict.
  c.repo.commit_file("file.txt", "later\n", "later");
  const Case cases[] = {
      {{"cherry-pick", c.theirs}, OperationKind::cherryPick},
      {{"revert", "--no-edit", c.ours}, OperationKind::revert},
  };
  for (const Case& step : cases) {
    const std::string head = c.repo.git({"rev-parse", "HEAD"});
    ASSERT_FALSE(c.repo.try_git(step.start).ok());
    c.repo.write("file.txt", "later\n");  // the resolution keeps HEAD as it is
    c.repo.git({"add", "file.txt"});
    // After the add nothing is unmerged, but the step has no change left to commit, so git stops
    // again. It is reported as a conflict and the operation stays open until it is skipped.
    EXPECT_EQ(git_continue_operation(c.repo.str(), step.kind).error(),
              GitFailure::operationConflict)
        << step.start[0];
    EXPECT_EQ(detect_operation(c.repo.str()), step.kind);
    ASSERT_TRUE(git_skip_operation(c.repo.str(), step.kind));
    EXPECT_EQ(detect_operation(c.repo.str()), OperationKind::none);
    // A skipped step adds no commit, so the next case starts from the same HEAD.
    EXPECT_EQ(c.repo.git({"rev-parse", "HEAD"}), head);
  }
}

TEST_F(HistoryOps, NothingRunsForNoneOrForSkippingAMerge) {
  auto c = test::conflicting_branches(dir / "repo");
  ASSERT_FALSE(git_merge(c.repo.str(), "other"));
  // Created after the merge, so it holds only what the four calls below run, which must be
  // nothing.
  GitRecorder recorder;
  // git has no skip for a merge. The call reports success without running anything, and the merge
  // stays open.
  EXPECT_TRUE(git_skip_operation(c.repo.str(), OperationKind::merge));
  EXPECT_TRUE(git_continue_operation(c.repo.str(), OperationKind::none));
  EXPECT_TRUE(git_skip_operation(c.repo.str(), OperationKind::none));
  EXPECT_TRUE(git_abort_operation(c.repo.str(), OperationKind::none));
  EXPECT_TRUE(recorder.calls().empty());
  EXPECT_TRUE(marker_exists(c.repo, "MERGE_HEAD"));
}

TEST_F(HistoryOps, AbortUndoesTheOperationAndRefusalsKeepGitsText) {
  auto c = test::conflicting_branches(dir / "repo");
  ASSERT_FALSE(git_merge(c.repo.str(), "other"));
  ASSERT_TRUE(git_abort_operation(c.repo.str(), OperationKind::merge));
  EXPECT_EQ(detect_operation(c.repo.str()), OperationKind::none);
  EXPECT_EQ(c.repo.read("file.txt"), "ours\n");

  // No rebase is in progress now, so git itself refuses and its message must reach the caller.
  auto refused = git_abort_operation(c.repo.str(), OperationKind::rebase);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), GitFailure::failed);
  EXPECT_THAT(refused.error().text(), HasSubstr("rebase"));
  EXPECT_EQ(git_abort_operation((dir / "nothing").string(), OperationKind::merge).error(),
            GitFailure::notRepository);
}

TEST_F(HistoryOps, PrivateRebaseFolderGoesOnlyOnceNoOperationIsLeft) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "0\n", "base");
  repo.branch("topic");
  repo.commit_file("a.txt", "main\n", "main");
  repo.checkout("topic");
  // Both commits on topic change the line that main changed, so the rebase stops twice: first on
  // "one", then on "two", which expects "1" but finds "1 on main".
  repo.commit_file("a.txt", "1\n", "one");
  repo.commit_file("a.txt", "2\n", "two");
  auto folder = git_path(repo.str(), kRebaseFolderName);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, repo.path() / ".git" / "tarnbeck-rebase");

  remove_rebase_folder(repo.str());  // never created: nothing happens
  // The folder is filled by hand to stand for one in use. Its file shows whether a continue that
  // stops again leaves the content alone.
  test::write_file(*folder / "todo", "pick 0\n");

  ASSERT_EQ(git_rebase_onto(repo.str(), "main").error(), GitFailure::operationConflict);
  repo.write("a.txt", "1 on main\n");
  repo.git({"add", "a.txt"});
  // The next commit conflicts too: the rebase goes on and so does its folder.
  EXPECT_EQ(git_continue_operation(repo.str(), OperationKind::rebase).error(),
            GitFailure::operationConflict);
  EXPECT_TRUE(fs::exists(*folder / "todo"));
  repo.write("a.txt", "2\n");
  repo.git({"add", "a.txt"});
  ASSERT_TRUE(git_continue_operation(repo.str(), OperationKind::rebase));
  // The folder may go only now: removing it while commits were still waiting would take its
  // content away from a running rebase.
  EXPECT_EQ(detect_operation(repo.str()), OperationKind::none);
  EXPECT_FALSE(fs::exists(*folder));
  EXPECT_EQ(repo.git({"log", "--format=%s", "-3"}), "two\none\nmain\n");
}

TEST_F(HistoryOps, AbortAndSkipClearThePrivateFolderToo) {
  auto c = test::conflicting_branches(dir / "repo");
  auto folder = git_path(c.repo.str(), kRebaseFolderName);
  ASSERT_TRUE(folder);
  // Both functions take the same arguments, so one loop can cover both ways of ending a rebase.
  for (auto finish : {git_abort_operation, git_skip_operation}) {
    fs::create_directories(*folder);
    ASSERT_EQ(git_rebase_onto(c.repo.str(), "other").error(), GitFailure::operationConflict);
    ASSERT_TRUE(finish(c.repo.str(), OperationKind::rebase));
    EXPECT_EQ(detect_operation(c.repo.str()), OperationKind::none);
    EXPECT_FALSE(fs::exists(*folder));
    // Skipping drops the branch's only own commit and leaves it at the tip of other, while
    // aborting restores it. The reset makes every pass start from the same commit whatever the
    // order.
    c.repo.git({"reset", "-q", "--hard", c.ours});
  }
}

}  // namespace
}  // namespace tarnbeck::infra
