/*
 * Runs the history commands by name through the dispatcher against real git repositories built in
 * a temporary folder. Each test prepares a repository with the git fixtures, issues commands as
 * JSON arguments, then checks both the serialized answer and what git holds afterwards: the head
 * commit, its parents or the files under .git. A command without a result answers the text "null",
 * while a failure is an object whose code the tests compare. Merges, picks and rebases that stop
 * on a conflict leave their state in the repository, so the steps inside a test depend on their
 * order.
 */
#include "app/commands/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands/history_commands.h"
#include "support/git_fixture.h"
#include "support/history_fixture.h"

namespace tarnbeck::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Short forms for the commands that take an operation and for reading the operation now under way.
class HistoryCommands : public HistoryCommandTest {
 protected:
  // Serves continue, skip and abort alike, since all three take a path and an operation.
  Outcome operation_call(const std::string& name, const test::GitRepo& repo,
                         const std::string& operation) {
    return call(name, {{"path", repo.str()}, {"operation", operation}});
  }
  // Expects a JSON string such as "merge" or "none". A refusal that is an object makes get throw,
  // so the test fails instead of comparing an empty name.
  std::string current_operation(const test::GitRepo& repo) {
    return call("repository_operation", {{"path", repo.str()}}).value().get<std::string>();
  }
};

// Most rows hold two bad arguments at once, so the code returned tells which check ran first. A
// path of " " with the reference "-x" gives invalidName; a path of "\t" with the sound reference
// "main" gives invalidPath.
TEST_F(HistoryCommands, ArgumentRulesComeBeforeThePath) {
  // Forty hex digits make a well-formed full id; substr(1) below cuts it to 39, which is refused.
  const std::string id(40, 'a');
  struct Case {
    std::string command;
    json arguments;
    std::string code;
  };
  // The last rows show the reverse side: with a readable operation, even "none", a blank path is
  // still refused.
  const Case cases[] = {
      {"merge_reference", {{"path", " "}, {"reference", "-x"}}, "invalidName"},
      {"merge_reference", {{"path", ""}, {"reference", "a..b"}}, "invalidName"},
      {"rebase_onto", {{"path", ""}, {"reference", "a b"}}, "invalidName"},
      {"rebase_onto", {{"path", "\t"}, {"reference", "main"}}, "invalidPath"},
      {"cherry_pick_commit", {{"path", ""}, {"commit", id.substr(1)}}, "invalidCommit"},
      {"revert_commit", {{"path", ""}, {"commit", "HEAD"}}, "invalidCommit"},
      {"revert_commit", {{"path", " "}, {"commit", id}}, "invalidPath"},
      {"compare_branches", {{"path", ""}, {"source", "-f"}, {"target", "origin/main"}},
       "invalidName"},
      {"compare_branches", {{"path", ""}, {"source", "main"}, {"target", "origin/.."}},
       "invalidName"},
      {"compare_branches", {{"path", ""}, {"source", "main"}, {"target", "origin/main"}},
       "invalidPath"},
      {"repository_operation", {{"path", " "}}, "invalidPath"},
      {"continue_operation", {{"path", ""}, {"operation", "none"}}, "invalidPath"},
      {"skip_operation", {{"path", ""}, {"operation", "merge"}}, "invalidPath"},
      {"abort_operation", {{"path", ""}, {"operation", "none"}}, "invalidPath"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.arguments).code(), c.code) << c.command << " " << c.arguments;
  }
}

// Wrong case, a hyphenated spelling, a number and null all fail while the arguments are read. The
// refusal is then a bare JSON string, not an object with a code.
TEST_F(HistoryCommands, AnOperationOutsideTheFiveIsRefusedByTheArgumentReader) {
  for (const json& operation : {json("Merge"), json("cherry-pick"), json(2), json(nullptr)}) {
    const Outcome outcome = call("continue_operation", {{"path", "/x"}, {"operation", operation}});
    EXPECT_FALSE(outcome.resolved);
    EXPECT_TRUE(outcome.value().is_string()) << operation << " " << outcome.text;
  }
}

// The branch "old" stays on the first commit and "ahead" gets one more, so from main one merge has
// something to bring in and the other has nothing.
TEST_F(HistoryCommands, MergeAnswersWhetherTheBranchChanged) {
  test::GitRepo repo = test::GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  repo.branch("old");
  repo.branch("ahead");
  repo.checkout("ahead");
  const std::string ahead = repo.commit_file("b.txt", "b\n", "ahead");
  repo.checkout("main");

  EXPECT_EQ(call("merge_reference", {{"path", repo.str()}, {"reference", "ahead"}}).text, "true");
  // A reference already contained in the branch is a success that answers false, not a failure.
  const Outcome contained = call("merge_reference", {{"path", repo.str()}, {"reference", "old"}});
  EXPECT_TRUE(contained.resolved);
  EXPECT_EQ(contained.text, "false");
  // The head is the very commit of "ahead": the first merge was a fast-forward and the second
  // added no commit.
  EXPECT_EQ(repo.rev(), ahead);
}

TEST_F(HistoryCommands, AConflictIsTheOperationsStopUntilItIsFinished) {
  auto c = test::conflicting_branches(dir / "repo");
  const json merge = {{"path", c.repo.str()}, {"reference", "other"}};
  EXPECT_EQ(call("merge_reference", merge).code(), "operationConflict");
  EXPECT_EQ(current_operation(c.repo), "merge");
  // Merging again while the first merge is unfinished gives the same conflict code.
  EXPECT_EQ(call("merge_reference", merge).code(), "operationConflict");

  // Skipping a merge does nothing; continuing it once resolved commits it.
  const std::string head = c.repo.rev();
  EXPECT_EQ(operation_call("skip_operation", c.repo, "merge").text, "null");
  EXPECT_EQ(c.repo.rev(), head);
  EXPECT_EQ(current_operation(c.repo), "merge");
  // The file still has its conflict here, so continuing is refused; writing and adding it below is
  // what marks it resolved for git.
  EXPECT_EQ(operation_call("continue_operation", c.repo, "merge").code(), "operationConflict");
  c.repo.write("file.txt", "resolved\n");
  c.repo.git({"add", "file.txt"});
  EXPECT_EQ(operation_call("continue_operation", c.repo, "merge").text, "null");
  EXPECT_EQ(current_operation(c.repo), "none");
  // %P prints the parents in order. The old head first and the other branch second prove that a
  // real merge commit was made.
  EXPECT_EQ(c.repo.git({"log", "-1", "--format=%P"}), head + " " + c.theirs + "\n");
}

TEST_F(HistoryCommands, SkippingAMergeStartsNoGitBeyondTheReading) {
  auto c = test::conflicting_branches(dir / "repo");
  // The conflict is made with plain git before the recorder exists, so the calls judged below are
  // those of the skip command.
  ASSERT_FALSE(c.repo.try_git({"merge", "other"}).ok());
  test::GitRecorder recorder;
  EXPECT_EQ(operation_call("skip_operation", c.repo, "merge").text, "null");
  // Finding out the state asks git for paths with --git-path; a call without that argument would
  // mean that skipping did more than read.
  for (const auto& recorded : recorder.calls()) {
    EXPECT_THAT(recorded.argv, ::testing::Contains("--git-path")) << recorded.argv.size();
  }
}

// The operation named in the request must match the one in progress. With a cherry-pick stopped on
// a conflict, requests for a rebase answer null and leave the pick as it was.
TEST_F(HistoryCommands, ARequestForAnotherOperationChangesNothing) {
  auto c = test::conflicting_branches(dir / "repo");
  const Outcome picked = call("cherry_pick_commit", {{"path", c.repo.str()}, {"commit", c.theirs}});
  EXPECT_EQ(picked.code(), "operationConflict");
  for (const char* command : {"continue_operation", "skip_operation", "abort_operation"}) {
    EXPECT_EQ(operation_call(command, c.repo, "rebase").text, "null") << command;
    EXPECT_EQ(current_operation(c.repo), "cherryPick") << command;
  }
  // git keeps this file while a cherry-pick is unfinished, so it confirms the state independently
  // of the command's own reading.
  EXPECT_TRUE(fs::exists(c.repo.path() / ".git" / "CHERRY_PICK_HEAD"));
  EXPECT_EQ(operation_call("abort_operation", c.repo, "cherryPick").text, "null");
  EXPECT_EQ(current_operation(c.repo), "none");
  // Aborting the matching operation puts the branch back on its own commit.
  EXPECT_EQ(c.repo.rev(), c.ours);
}

// Aborting "none" answers before the folder is looked at, so even a path that does not exist
// succeeds.
TEST_F(HistoryCommands, NoneNeedsNothingOfTheRepository) {
  const json not_a_repository = {{"path", (dir / "nothing").string()}, {"operation", "none"}};
  EXPECT_EQ(call("abort_operation", not_a_repository).text, "null");
  // Continuing reads the state first, and there is none to read.
  EXPECT_EQ(call("continue_operation", not_a_repository).code(), "notRepository");

  test::GitRepo repo = test::GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  EXPECT_EQ(operation_call("continue_operation", repo, "none").text, "null");
  EXPECT_EQ(operation_call("skip_operation", repo, "none").text, "null");
}

// The two markers are written by hand, with no real rebase or merge behind them. Both are present,
// and the rebase must win.
TEST_F(HistoryCommands, RepositoryOperationPrefersTheRebaseAndReportsFailures) {
  test::GitRepo repo = test::GitRepo::init(dir / "repo");
  fs::create_directories(repo.path() / ".git" / "rebase-merge");
  test::write_file(repo.path() / ".git" / "MERGE_HEAD", "0\n");
  EXPECT_EQ(current_operation(repo), "rebase");
  EXPECT_EQ(call("repository_operation", {{"path", (dir / "nothing").string()}}).code(),
            "notRepository");
}

// Reverts a merge named by its id in capitals, which shows both the change to lower case and the
// choice of parent.
TEST_F(HistoryCommands, CommitIdsReachGitInLowerCaseAndMergesTakeTheFirstParent) {
  test::GitRepo repo = test::GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "root");
  repo.branch("side");
  repo.checkout("side");
  repo.commit_file("s.txt", "s\n", "side");
  repo.checkout("main");
  // A commit on main as well keeps the merge from being a fast-forward, so it has two parents.
  repo.commit_file("m.txt", "m\n", "main");
  repo.git({"merge", "-q", "--no-edit", "side"});
  const std::string merge = repo.rev();
  std::string upper = merge;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  test::GitRecorder recorder;
  EXPECT_EQ(call("revert_commit", {{"path", repo.str()}, {"commit", upper}}).text, "null");
  // git refuses to revert a merge without -m. Parent 1 is main's side, so the revert takes out
  // what "side" brought in, and s.txt disappears.
  EXPECT_THAT(recorder.last().argv,
              ::testing::ElementsAre("-c", "core.fsmonitor=false", "-C", repo.str(), "revert",
                                     "--no-edit", "-m", "1", merge));
  EXPECT_FALSE(fs::exists(repo.path() / "s.txt"));
}

TEST_F(HistoryCommands, RebaseOntoAReferenceAndItsRefusals) {
  test::GitRepo repo = test::GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  repo.branch("topic");
  const std::string tip = repo.commit_file("m.txt", "m\n", "main");
  repo.checkout("topic");
  repo.commit_file("t.txt", "t\n", "topic");
  // An uncommitted change to a tracked file stops the rebase before it starts; the checkout below
  // discards it so that the same request can succeed.
  repo.write("t.txt", "changed\n");
  const json rebase = {{"path", repo.str()}, {"reference", "main"}};
  EXPECT_EQ(call("rebase_onto", rebase).code(), "localChangesConflict");
  repo.git({"checkout", "--", "t.txt"});
  EXPECT_EQ(call("rebase_onto", rebase).text, "null");
  // Topic's single commit now sits directly on main's tip.
  EXPECT_EQ(repo.rev("HEAD~1"), tip);

  // "nowhere" is a well-formed name, so it passes the argument check and it is git that fails; its
  // message must reach the caller.
  const Outcome unknown = call("rebase_onto", {{"path", repo.str()}, {"reference", "nowhere"}});
  EXPECT_EQ(unknown.code(), "git");
  EXPECT_THAT(unknown.value().value("message", ""), HasSubstr("nowhere"));
}

TEST_F(HistoryCommands, CompareBranchesAnswersItsRecordInOrder) {
  test::GitRepo repo = test::GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "a\n", "first");
  // Writes a remote-tracking reference directly, so no remote or fetch is needed.
  repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  repo.branch("feature/login");
  repo.checkout("feature/login");
  repo.commit_file("b.txt", "b\n", "Add login\n\nWith a form.");
  repo.commit_file("c.txt", "c\n", "Check password");

  const Outcome outcome = call(
      "compare_branches",
      {{"path", repo.str()}, {"source", "feature/login"}, {"target", "origin/main"}});
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  // Compared as text because parsing into json would sort the keys and hide their order. Commits
  // come oldest first, the message is split at its blank line, and b.txt and c.txt make two
  // changed files.
  EXPECT_EQ(outcome.text,
            R"({"commits":[{"summary":"Add login","body":"With a form."},)"
            R"({"summary":"Check password","body":""}],"totalCommits":2,"changedFiles":2})");

  const Outcome missing = call(
      "compare_branches", {{"path", repo.str()}, {"source", "feature/login"}, {"target", "up/main"}});
  EXPECT_EQ(missing.code(), "git");
}

}  // namespace
}  // namespace tarnbeck::app
