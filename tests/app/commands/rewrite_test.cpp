#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/commands/history_commands.h"
#include "support/git_fixture.h"

namespace tarnbeck::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;

json step(const std::string& action, const std::string& commit) {
  return {{"commit", commit}, {"action", action}};
}
json reword_step(const std::string& commit, json message) {
  return {{"commit", commit}, {"action", "reword"}, {"message", std::move(message)}};
}

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

class RewriteCommands : public HistoryCommandTest {
 protected:
  // Four commits on main, each adding its own file.
  void SetUp() override {
    HistoryCommandTest::SetUp();
    a = repo.commit_file("a.txt", "a\n", "A");
    b = repo.commit_file("b.txt", "b\n", "B");
    c = repo.commit_file("c.txt", "c\n", "C");
    d = repo.commit_file("d.txt", "d\n", "D");
  }

  Outcome rebase(const std::string& from, json steps, std::string head = {}) {
    return call("run_interactive_rebase", {{"path", repo.str()},
                                           {"from", from},
                                           {"head", head.empty() ? repo.rev() : head},
                                           {"steps", std::move(steps)}});
  }
  Outcome reword(const std::string& commit, const std::string& subject,
                 const std::string& body = "") {
    return call("reword_commit", {{"path", repo.str()},
                                  {"commit", commit},
                                  {"head", repo.rev()},
                                  {"subject", subject},
                                  {"body", body}});
  }
  std::vector<std::string> subjects() const {
    std::vector<std::string> lines;
    const std::string log = repo.git({"log", "--format=%s"});
    for (std::size_t start = 0; start < log.size();) {
      const std::size_t end = log.find('\n', start);
      lines.push_back(log.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  fs::path private_folder() const { return repo.path() / ".git" / "tarnbeck-rebase"; }

  test::GitRepo repo = test::GitRepo::init(dir / "repo");
  std::string a, b, c, d;
};

TEST_F(RewriteCommands, ArgumentsAreCheckedInOrderBeforeGit) {
  const std::string id(40, 'a');
  const std::string nowhere = "/nonexistent/repo";
  struct Case {
    std::string command;
    json arguments;
    std::string code;
  };
  const auto plan = [&](json path, json from, json head, json steps) {
    return json{{"path", path}, {"from", from}, {"head", head}, {"steps", steps}};
  };
  const auto rewording = [&](json path, json commit, json head, json subject) {
    return json{{"path", path}, {"commit", commit}, {"head", head}, {"subject", subject},
                {"body", "b"}};
  };
  const Case cases[] = {
      {"rebase_candidates", {{"path", ""}, {"from", "HEAD"}}, "invalidCommit"},
      {"rebase_candidates", {{"path", " \t"}, {"from", id}}, "invalidPath"},
      // Step commits come first, then the path, then from and head, then the plan itself.
      {"run_interactive_rebase", plan("", "x", "x", {step("pick", id), step("pick", "HEAD")}),
       "invalidCommit"},
      {"run_interactive_rebase", plan(" ", "x", "x", {step("pick", id)}), "invalidPath"},
      {"run_interactive_rebase", plan(nowhere, id.substr(1), id, json::array()), "invalidCommit"},
      {"run_interactive_rebase", plan(nowhere, id, "main", json::array()), "invalidCommit"},
      {"run_interactive_rebase", plan(nowhere, id, id, json::array()), "invalidRebasePlan"},
      {"run_interactive_rebase", plan(nowhere, id, id, {step("fixup", id), step("pick", id)}),
       "invalidRebasePlan"},
      {"run_interactive_rebase",
       plan(nowhere, id, id, {step("drop", id), step("squash", id), step("pick", id)}),
       "invalidRebasePlan"},
      {"run_interactive_rebase", plan(nowhere, id, id, {reword_step(id, " \n\u00a0")}),
       "invalidRebasePlan"},
      {"run_interactive_rebase", plan(nowhere, id, id, {reword_step(id, nullptr)}),
       "invalidRebasePlan"},
      {"run_interactive_rebase", plan(nowhere, id, id, {step("reword", id)}), "invalidRebasePlan"},
      {"reword_commit", rewording(" ", "x", "x", ""), "invalidPath"},
      {"reword_commit", rewording(nowhere, "x", id, "s"), "invalidCommit"},
      {"reword_commit", rewording(nowhere, id, "x", "s"), "invalidCommit"},
      {"reword_commit", rewording(nowhere, id, id, " \t"), "emptyMessage"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.arguments).code(), c.code) << c.command << " " << c.arguments;
  }

  // Malformed steps never reach the command.
  for (const json& bad : {json{{"commit", id}, {"action", "edit"}}, json{{"action", "pick"}},
                          json{{"commit", 7}, {"action", "pick"}},
                          json{{"commit", id}, {"action", "reword"}, {"message", 3}},
                          json("pick")}) {
    const Outcome outcome = call("run_interactive_rebase", plan(nowhere, id, id, {bad}));
    EXPECT_FALSE(outcome.resolved) << bad;
    EXPECT_TRUE(outcome.value().is_string()) << bad << " " << outcome.text;
  }
}

TEST_F(RewriteCommands, CandidatesAreListedNewestFirst) {
  repo.git({"commit", "-q", "--amend", "-m", "D\n\nthe body  \n\n"});
  const std::string head = repo.rev();
  const Outcome outcome = call("rebase_candidates", {{"path", repo.str()}, {"from", upper(c)}});
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  const auto value = nlohmann::ordered_json::parse(outcome.text);
  EXPECT_EQ(value.begin().key(), "head");
  EXPECT_EQ(value["head"], head);
  ASSERT_EQ(value["commits"].size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, ignored] : value["commits"][0].items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("id", "shortId", "subject", "body", "author", "timestamp",
                                "pushed", "isMerge"));
  EXPECT_EQ(value["commits"][0]["id"], head);
  EXPECT_EQ(value["commits"][0]["shortId"], head.substr(0, 7));
  EXPECT_EQ(value["commits"][0]["body"], "the body");
  EXPECT_EQ(value["commits"][1]["subject"], "C");
  EXPECT_EQ(value["commits"][1]["timestamp"],
            std::stoll(repo.git({"log", "-1", "--format=%ct", c})));
  EXPECT_EQ(value["commits"][1]["pushed"], false);
  EXPECT_EQ(value["commits"][1]["isMerge"], false);

  test::GitRepo other = test::GitRepo::init(dir / "other");
  const std::string foreign = other.commit_file("x.txt", "x\n", "x");
  const Outcome elsewhere = call("rebase_candidates", {{"path", repo.str()}, {"from", foreign}});
  EXPECT_EQ(elsewhere.code(), "git");
  EXPECT_EQ(elsewhere.value()["message"], "ce commit n'est pas sur la branche courante");
}

TEST_F(RewriteCommands, APlanIsCarriedOutOnlyWhenItMatchesTheCandidates) {
  // A commit named twice and another left out, one step missing, a moved branch.
  EXPECT_EQ(rebase(b, {step("pick", b), step("pick", b), step("pick", d)}).code(),
            "staleHistory");
  EXPECT_EQ(rebase(b, {step("pick", b), step("pick", c)}).code(), "staleHistory");
  EXPECT_EQ(rebase(c, {step("pick", c), step("pick", d)}, c).code(), "staleHistory");
  EXPECT_EQ(repo.rev(), d);

  // Identical to the candidates: allowed, and nothing changes.
  EXPECT_EQ(rebase(c, {step("pick", upper(c)), step("pick", d)}).text, "null");
  EXPECT_EQ(repo.rev(), d);

  // Pick, fixup, squash, in the user's order.
  const Outcome done = rebase(b, {step("pick", b), step("fixup", d), step("squash", c)});
  ASSERT_EQ(done.text, "null") << done.text;
  EXPECT_THAT(subjects(), ElementsAre("B", "A"));
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", "HEAD"}), "a.txt\nb.txt\nc.txt\nd.txt\n");
  EXPECT_FALSE(fs::exists(private_folder()));
}

TEST_F(RewriteCommands, APlanMadeBeforeANewCommitIsStale) {
  const std::string shown = repo.rev();
  repo.commit_file("e.txt", "e\n", "E");
  EXPECT_EQ(rebase(c, {step("pick", c), step("drop", d)}, shown).code(), "staleHistory");
  EXPECT_EQ(subjects().front(), "E");
}

TEST_F(RewriteCommands, MergesAmongTheCandidatesAreRefusedBelowHead) {
  repo.git({"checkout", "-q", "-b", "side", b});
  repo.commit_file("s.txt", "s\n", "S");
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-edit", "side"});
  const std::string merge = repo.rev();

  EXPECT_EQ(rebase(c, {step("pick", c), step("pick", d), step("drop", merge)}).code(),
            "rebaseOverMerge");
  EXPECT_EQ(reword(c, "new C").code(), "rebaseOverMerge");
  EXPECT_EQ(repo.rev(), merge);
  // HEAD itself may be a merge: only its message changes.
  EXPECT_EQ(reword(merge, "Merged").text, "null");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s%n%P"}),
            "Merged\n" + repo.rev("HEAD^1") + " " + repo.rev("HEAD^2") + "\n");
}

TEST_F(RewriteCommands, RewordingHeadChangesOnlyItsMessage) {
  const std::string tree = repo.rev("HEAD^{tree}");
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  ASSERT_EQ(reword(d, "  New D ", "\n Body\n").text, "null");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "New D\n\nBody\n\n");
  EXPECT_EQ(repo.rev("HEAD^{tree}"), tree);
  EXPECT_EQ(repo.rev("HEAD~1"), c);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "M  a.txt\n");
}

TEST_F(RewriteCommands, RewordingAnOlderCommitReplaysTheRest) {
  ASSERT_EQ(reword(b, "New B", "why").text, "null");
  EXPECT_THAT(subjects(), ElementsAre("D", "C", "New B", "A"));
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B", "HEAD~2"}), "New B\n\nwhy\n\n");
  EXPECT_EQ(repo.rev("HEAD~3"), a);
  EXPECT_NE(repo.rev("HEAD~1"), c);
  EXPECT_FALSE(fs::exists(private_folder()));

  // The root too, through a rebase from the root.
  const std::string root = repo.rev("HEAD~3");
  ASSERT_EQ(reword(root, "New A").text, "null");
  EXPECT_THAT(subjects(), ElementsAre("D", "C", "New B", "New A"));
}

TEST_F(RewriteCommands, NoPlanStartsWhileARebaseIsStopped) {
  // E changes b.txt, which is gone once B is dropped: the rebase stops at E, whose new
  // message is still to come.
  const std::string e = repo.commit_file("b.txt", "b2\n", "E");
  const Outcome conflict = rebase(b, {step("pick", c), step("drop", b), step("pick", d),
                                      reword_step(e, "E reworded")});
  ASSERT_EQ(conflict.code(), "operationConflict") << conflict.text;
  const fs::path message = private_folder() / "message-3";
  ASSERT_TRUE(fs::exists(private_folder() / "todo"));
  EXPECT_EQ(test::read_file(message), "E reworded");

  // The rebase is stopped: HEAD is wherever git left it, and any new plan is refused.
  const std::string head = repo.rev();
  EXPECT_EQ(call("run_interactive_rebase", {{"path", repo.str()},
                                            {"from", head},
                                            {"head", head},
                                            {"steps", {step("pick", head)}}})
                .code(),
            "operationConflict");
  EXPECT_EQ(reword(repo.rev("HEAD~1"), "other").code(), "operationConflict");
  EXPECT_EQ(test::read_file(message), "E reworded");
  EXPECT_TRUE(fs::exists(private_folder() / "todo"));

  // Resolved and continued, the pending reword still lands.
  repo.write("b.txt", "b2\n");
  repo.git({"add", "b.txt"});
  EXPECT_EQ(call("continue_operation", {{"path", repo.str()}, {"operation", "rebase"}}).text,
            "null");
  EXPECT_THAT(subjects(), ElementsAre("E reworded", "D", "C", "A"));
  EXPECT_FALSE(fs::exists(private_folder()));
}

}  // namespace
}  // namespace tarnbeck::app
