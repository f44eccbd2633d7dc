#include "infrastructure/git_rewrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "infrastructure/git_history_ops.h"
#include "support/git_fixture.h"
#include "support/history_fixture.h"

namespace tarnbeck::infra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using test::GitRecorder;
using test::GitRepo;
using test::TempDir;

domain::ObjectId id_of(const std::string& hex) { return *domain::parse_commit_id(hex); }

std::vector<std::string> subjects(const GitRepo& repo) {
  std::vector<std::string> lines;
  std::string log = repo.git({"log", "--format=%s"});
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find('\n', start);
    lines.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The calls of a recorder whose command (after "-c core.fsmonitor=false -C <folder>") starts
// with `word`.
std::vector<std::vector<std::string>> calls_of(const GitRecorder& recorder, const std::string& word) {
  std::vector<std::vector<std::string>> found;
  for (const auto& call : recorder.calls()) {
    if (call.argv.size() > 4 && call.argv[0] == "-c" && call.argv[4] == word) {
      found.emplace_back(call.argv.begin() + 4, call.argv.end());
    }
  }
  return found;
}

// Three commits on main, each adding its own file: A (the root), B and C.
struct ThreeCommits {
  GitRepo repo;
  std::string a, b, c;
};
ThreeCommits three_commits(const fs::path& folder) {
  GitRepo repo = GitRepo::init(folder);
  std::string a = repo.commit_file("a.txt", "a\n", "A");
  std::string b = repo.commit_file("b.txt", "b\n", "B");
  std::string c = repo.commit_file("c.txt", "c\n", "C");
  return {std::move(repo), a, b, c};
}

RebaseStep step(RebaseAction action, const std::string& commit,
                std::optional<std::string> message = std::nullopt) {
  return {.commit = id_of(commit), .message = std::move(message), .action = action};
}

// HEAD's message as stored.
std::string head_message(const GitRepo& repo) {
  std::string message = repo.git({"log", "-1", "--format=%B"});
  message.pop_back();  // the line end that --format adds
  return message;
}

fs::path private_folder(const GitRepo& repo) { return repo.path() / ".git" / "tarnbeck-rebase"; }

class HistoryRewrite : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST(RewriteLog, ReadsRecordsAndLeavesOutTheUnreadable) {
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  const std::string text =
      a + '\0' + b + '\0' + "Ann" + '\0' + "1700000000" + '\0' + "subject  " + '\0' +
      "body\n\n  \n\x01\n" +
      // A merge, a signed time and an empty body.
      b + '\0' + a + " " + c + '\0' + "Bob" + '\0' + "-5" + '\0' + "merge" + '\0' + "\x01\n" +
      // Unreadable: a short id, a time with a letter, a record of five fields.
      a.substr(1) + '\0' + '\0' + "x" + '\0' + "1" + '\0' + "s" + '\0' + "\x01\n" +
      c + '\0' + '\0' + "x" + '\0' + "12a" + '\0' + "s" + '\0' + "\x01\n" +
      c + '\0' + '\0' + "x" + '\0' + "1" + '\0' + "s" + "\x01\n" +
      c + '\0' + "" + '\0' + "Cy" + '\0' + "+7" + '\0' + "root" + '\0' +
      std::string("b\0dy\x01\n", 6);
  const auto candidates = parse_rewrite_log(text);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], (RewriteCandidate{.id = id_of(a), .subject = "subject  ",
                                             .body = "body", .author = "Ann",
                                             .timestamp = 1700000000}));
  EXPECT_TRUE(candidates[1].is_merge);
  EXPECT_EQ(candidates[1].timestamp, -5);
  EXPECT_EQ(candidates[1].body, "");
  // The sixth field takes the rest, NUL bytes included.
  EXPECT_EQ(candidates[2].body, std::string("b\0dy", 4));
  EXPECT_EQ(candidates[2].timestamp, 7);
  EXPECT_FALSE(candidates[2].is_merge);
  EXPECT_TRUE(parse_rewrite_log("").empty());
}

TEST_F(HistoryRewrite, APlanFromTheRootTakesTheWholeHistoryAndRebasesFromTheRoot) {
  auto [repo, a, b, c] = three_commits(dir / "repo");
  GitRecorder recorder;
  auto plan = plan_history_rewrite(repo.str(), id_of(a));
  ASSERT_TRUE(plan) << testing::PrintToString(plan.error());
  EXPECT_FALSE(plan->onto);
  EXPECT_EQ(plan->head, id_of(c));
  ASSERT_EQ(plan->commits.size(), 3u);
  EXPECT_EQ(plan->commits[0].id, id_of(c));
  EXPECT_EQ(plan->commits[2].id, id_of(a));
  EXPECT_EQ(plan->commits[1].subject, "B");
  EXPECT_FALSE(plan->commits[1].pushed);  // no upstream
  ASSERT_EQ(calls_of(recorder, "log").size(), 1u);
  EXPECT_EQ(calls_of(recorder, "log")[0].back(), "HEAD");
  EXPECT_EQ(calls_of(recorder, "log")[0][4], "-n501");

  const RebaseStep steps[] = {step(RebaseAction::reword, a, "A2"), step(RebaseAction::pick, b),
                              step(RebaseAction::pick, c)};
  ASSERT_TRUE(run_interactive_rebase_plan(repo.str(), plan->onto, steps));
  EXPECT_THAT(calls_of(recorder, "rebase").back(),
              ElementsAre("rebase", "-i", "--no-autosquash", "--root"));
  // The todo file's path travels in the environment, never in the editor's command text.
  for (const auto& call : recorder.calls()) {
    if (call.argv.size() < 5 || call.argv[4] != "rebase") continue;
    EXPECT_EQ(call.var("GIT_SEQUENCE_EDITOR"), "cp \"$REBASE_TODO_FILE\"");
    EXPECT_EQ(call.var("REBASE_TODO_FILE"), (private_folder(repo) / "todo").string());
  }
  EXPECT_THAT(subjects(repo), ElementsAre("C", "B", "A2"));
}

TEST_F(HistoryRewrite, APlanFromALaterCommitStartsAtItsParent) {
  auto [repo, a, b, c] = three_commits(dir / "repo");
  GitRecorder recorder;
  auto plan = plan_history_rewrite(repo.str(), id_of(b));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->onto, id_of(a));
  EXPECT_EQ(plan->commits.size(), 2u);
  EXPECT_EQ(calls_of(recorder, "log")[0].back(), a + "..HEAD");
}

TEST_F(HistoryRewrite, RefusesWhatItCannotPlan) {
  auto [repo, a, b, c] = three_commits(dir / "repo");
  repo.git({"checkout", "-q", "-b", "side", a});
  const std::string side = repo.commit_file("s.txt", "s\n", "side");
  repo.checkout("main");
  auto elsewhere = plan_history_rewrite(repo.str(), id_of(side));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(),
            GitFailure(GitFailure::failed, "ce commit n'est pas sur la branche courante"));
  // A commit that does not exist fails the ancestry test like any other.
  auto unknown = plan_history_rewrite(repo.str(), id_of(std::string(40, 'e')));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "ce commit n'est pas sur la branche courante");

  GitRepo empty = GitRepo::init(dir / "empty");
  EXPECT_FALSE(plan_history_rewrite(empty.str(), id_of(a)));
}

TEST_F(HistoryRewrite, FiveHundredCommitsAreTheLimit) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("base.txt", "base\n", "base");
  repo.branch("many");
  test::import_commits(repo, "many", 501, "step");
  repo.checkout("many");

  auto at_limit = plan_history_rewrite(repo.str(), id_of(repo.rev("HEAD~499")));
  ASSERT_TRUE(at_limit) << testing::PrintToString(at_limit.error());
  EXPECT_EQ(at_limit->commits.size(), 500u);
  auto over = plan_history_rewrite(repo.str(), id_of(repo.rev("HEAD~500")));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), GitFailure(GitFailure::failed,
                                     "trop de commits à réécrire d'un coup : 500 au maximum"));
}

TEST_F(HistoryRewrite, PushedMeansOnTheUpstream) {
  auto [repo, a, b, c] = three_commits(dir / "repo");
  repo.branch("up", b);
  repo.git({"branch", "--set-upstream-to=up"});
  auto plan = plan_history_rewrite(repo.str(), id_of(a));
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->commits[0].pushed);
  EXPECT_TRUE(plan->commits[1].pushed);
  EXPECT_TRUE(plan->commits[2].pushed);

  repo.git({"branch", "-f", "up", c});
  plan = plan_history_rewrite(repo.str(), id_of(a));
  ASSERT_TRUE(plan);
  for (const auto& commit : plan->commits) EXPECT_TRUE(commit.pushed);
}

TEST(RebaseTodo, RewordsBecomePicksAmendedBeforeTheNextPickOrReword) {
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c'), d(40, 'd');
  const fs::path folder = "/r/.git/tarnbeck-rebase";
  const std::string exec0 = "exec git commit --amend -q -F '/r/.git/tarnbeck-rebase/message-0'\n";
  const std::string exec1 = "exec git commit --amend -q -F '/r/.git/tarnbeck-rebase/message-1'\n";
  const std::string exec2 = "exec git commit --amend -q -F '/r/.git/tarnbeck-rebase/message-2'\n";
  struct Case {
    std::vector<RebaseStep> steps;
    std::string todo;
  };
  const Case cases[] = {
      {{step(RebaseAction::pick, a), step(RebaseAction::reword, b, "new"),
        step(RebaseAction::pick, c)},
       "pick " + a + "\npick " + b + "\n" + exec1 + "pick " + c + "\n"},
      {{step(RebaseAction::reword, a, "new"), step(RebaseAction::squash, b)},
       "pick " + a + "\nsquash " + b + "\n" + exec0},
      {{step(RebaseAction::reword, a, "x"), step(RebaseAction::drop, b),
        step(RebaseAction::fixup, c), step(RebaseAction::reword, d, "y")},
       "pick " + a + "\ndrop " + b + "\nfixup " + c + "\n" + exec0 + "pick " + d + "\n" +
           "exec git commit --amend -q -F '/r/.git/tarnbeck-rebase/message-3'\n"},
      {{step(RebaseAction::reword, a, "x"), step(RebaseAction::reword, b, "y"),
        step(RebaseAction::reword, c, "z")},
       "pick " + a + "\n" + exec0 + "pick " + b + "\n" + exec1 + "pick " + c + "\n" + exec2},
      {{step(RebaseAction::drop, a), step(RebaseAction::drop, b)},
       "drop " + a + "\ndrop " + b + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(rebase_todo(c.steps, folder), c.todo);

  const RebaseStep reword[] = {step(RebaseAction::reword, a, "m")};
  EXPECT_EQ(rebase_todo(reword, "/it's \\ $x/tarnbeck-rebase"),
            "pick " + a + "\nexec git commit --amend -q -F '/it'\\''s \\ $x/tarnbeck-rebase/message-0'\n");
  EXPECT_EQ(rebase_todo(reword, "/a\nb/tarnbeck-rebase"), std::nullopt);
  EXPECT_EQ(rebase_todo(reword, "/a\rb/tarnbeck-rebase"), std::nullopt);
}

TEST_F(HistoryRewrite, ARewordInTheMiddleKeepsTheRestAndLeavesNoFolder) {
  auto [repo, a, b, c] = three_commits(dir / "repo");
  const RebaseStep steps[] = {step(RebaseAction::pick, a),
                              step(RebaseAction::reword, b, "new\n\nwith a body"),
                              step(RebaseAction::pick, c)};
  auto done = run_interactive_rebase_plan(repo.str(), std::nullopt, steps);
  ASSERT_TRUE(done) << testing::PrintToString(done.error());
  EXPECT_THAT(subjects(repo), ElementsAre("C", "new", "A"));
  EXPECT_EQ(head_message(repo), "C\n");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B", "HEAD~1"}), "new\n\nwith a body\n\n");
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", "HEAD~1"}), "a.txt\nb.txt\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_FALSE(fs::exists(private_folder(repo)));
}

TEST_F(HistoryRewrite, SquashesIntoARewordTakeItsMessage) {
  auto [repo, a, b, c] = three_commits(dir / "repo");
  const RebaseStep steps[] = {step(RebaseAction::reword, b, "B and C"),
                              step(RebaseAction::squash, c)};
  ASSERT_TRUE(run_interactive_rebase_plan(repo.str(), id_of(a), steps));
  EXPECT_THAT(subjects(repo), ElementsAre("B and C", "A"));
  EXPECT_EQ(head_message(repo), "B and C\n");
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", "HEAD"}), "a.txt\nb.txt\nc.txt\n");
}

TEST_F(HistoryRewrite, DropsFixupsAndMovesAreCarriedOut) {
  auto [repo, a, b, c] = three_commits(dir / "repo");
  const RebaseStep moved[] = {step(RebaseAction::pick, c), step(RebaseAction::fixup, b)};
  ASSERT_TRUE(run_interactive_rebase_plan(repo.str(), id_of(a), moved));
  EXPECT_THAT(subjects(repo), ElementsAre("C", "A"));
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", "HEAD"}), "a.txt\nb.txt\nc.txt\n");

  const std::string top = repo.rev();
  const RebaseStep dropped[] = {step(RebaseAction::drop, top)};
  ASSERT_TRUE(run_interactive_rebase_plan(repo.str(), id_of(a), dropped));
  EXPECT_EQ(repo.rev(), a);
}

// Exec lines run under /bin/sh (dash here): the quoting must hold for a folder with a quote,
// a space and a dollar sign, and backslashes stay file-name characters.
TEST_F(HistoryRewrite, ARewordWorksInAFolderWithShellCharacters) {
  for (const std::string name : {"a'b $x", "back\\slash `pwd`"}) {
    auto [repo, a, b, c] = three_commits(dir / name);
    const RebaseStep steps[] = {step(RebaseAction::reword, c, "it's $HOME")};
    auto done = run_interactive_rebase_plan(repo.str(), id_of(b), steps);
    ASSERT_TRUE(done) << name << " " << testing::PrintToString(done.error());
    EXPECT_EQ(head_message(repo), "it's $HOME\n") << name;
    EXPECT_FALSE(fs::exists(private_folder(repo))) << name;
  }
}

TEST_F(HistoryRewrite, AStopOnAConflictKeepsThePlanUntilTheRebaseEnds) {
  GitRepo repo = GitRepo::init(dir / "repo");
  const std::string a = repo.commit_file("f.txt", "1\n", "A");
  const std::string b = repo.commit_file("f.txt", "2\n", "B");
  const std::string c = repo.commit_file("f.txt", "3\n", "C");
  // Without B, C no longer applies; its new message waits for the end of the stop.
  const RebaseStep steps[] = {step(RebaseAction::drop, b),
                              step(RebaseAction::reword, c, "C reworded")};
  auto stopped = run_interactive_rebase_plan(repo.str(), id_of(a), steps);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), GitFailure::operationConflict);
  EXPECT_EQ(detect_operation(repo.str()), domain::OperationKind::rebase);
  EXPECT_TRUE(fs::exists(private_folder(repo) / "todo"));
  EXPECT_EQ(test::read_file(private_folder(repo) / "message-1"), "C reworded");

  repo.write("f.txt", "3\n");
  repo.git({"add", "f.txt"});
  ASSERT_TRUE(git_continue_operation(repo.str(), domain::OperationKind::rebase));
  EXPECT_THAT(subjects(repo), ElementsAre("C reworded", "A"));
  EXPECT_FALSE(fs::exists(private_folder(repo)));
}

TEST_F(HistoryRewrite, LocalChangesInTheWayStopNothing) {
  auto [repo, a, b, c] = three_commits(dir / "repo");
  repo.write("b.txt", "changed\n");
  const RebaseStep steps[] = {step(RebaseAction::drop, b), step(RebaseAction::pick, c)};
  auto refused = run_interactive_rebase_plan(repo.str(), id_of(a), steps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), GitFailure::localChanges);
  EXPECT_EQ(repo.rev(), c);
}

TEST_F(HistoryRewrite, RewordingHeadNeedsAnIdentity) {
  auto [repo, a, b, c] = three_commits(dir / "repo");
  repo.git({"config", "user.useConfigOnly", "true"});
  test::ScopedEnv name("GIT_COMMITTER_NAME", std::nullopt);
  test::ScopedEnv email("GIT_COMMITTER_EMAIL", std::nullopt);
  test::ScopedEnv fallback("EMAIL", std::nullopt);
  auto refused = git_reword_head(repo.str(), "new\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), GitFailure::missingIdentity);
  EXPECT_EQ(repo.rev(), c);
}

}  // namespace
}  // namespace tarnbeck::infra
