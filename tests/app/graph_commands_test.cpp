/*
 * Drives the graph commands through a fake shell against real Git repositories in a temporary
 * directory, and checks the JSON text they answer with. A fixture helper builds a recording
 * invocation, hands it to the command and waits on the answer slot that the two share. The
 * fixture's one GraphService lives in the shell's state, so an open and the pages after it in a
 * test work on the same cached graphs. Refusals come in two shapes: an object with a code when the
 * command itself fails, and a bare JSON string when the arguments or the service are unusable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/commands/graph.h"
#include "app/fake_invocation.h"
#include "application/graph_service.h"
#include "support/git_fixture.h"

namespace tarnbeck::app::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::GitRepo;
using test::TempDir;

struct Reply {
  bool resolved;
  std::string text;
  // The ordered type keeps the keys as they stand in the text, which lets keys() check their
  // order; plain json would sort them.
  ordered_json value() const { return ordered_json::parse(text); }
  // Empty for a bare string or an object without a code, so comparing with an expected code fails
  // normally instead of throwing.
  std::string code() const {
    const json parsed = json::parse(text);
    return parsed.is_object() && parsed.contains("code") ? parsed["code"].get<std::string>() : "";
  }
};

class GraphCommands : public ::testing::Test {
 protected:
  // The commands look the service up in the shell's state, so it has to be there before the first
  // call.
  GraphCommands() { shell.state().manage(std::make_shared<application::GraphService>()); }

  Reply call(void (*command)(std::unique_ptr<Invocation>), const char* name, json arguments) {
    // The invocation belongs to the command once moved, and may be gone before the wait ends; the
    // shared answer outlives it.
    auto [invocation, answer] = testing::make_call(shell, name, std::move(arguments));
    command(std::move(invocation));
    // After a time-out the function still returns, with resolved false and an empty text, which
    // then fails to parse in the test.
    EXPECT_TRUE(answer->wait());
    // wait() has released the mutex by now, and an answer may come from another thread, so both
    // fields are copied under the lock.
    std::lock_guard lock(answer->mutex);
    return {answer->resolved, answer->text};
  }
  Reply open(const std::string& path, json mode = {{"kind", "all"}}) {
    return call(open_graph, "open_graph", {{"path", path}, {"mode", mode}});
  }
  Reply rows(const std::string& path, std::uint64_t offset, std::uint64_t limit,
             json mode = {{"kind", "all"}}) {
    return call(graph_rows, "graph_rows",
                {{"path", path}, {"mode", mode}, {"offset", offset}, {"limit", limit}});
  }
  Reply locate(const std::string& path, const std::string& commit) {
    return call(locate_commit, "locate_commit",
                {{"path", path}, {"mode", {{"kind", "all"}}}, {"commit", commit}});
  }

  testing::FakeShell shell;
  TempDir dir;
};

std::vector<std::string> keys(const ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

TEST_F(GraphCommands, OpenThenPageARealRepository) {
  GitRepo repo = GitRepo::init(dir / "repo");
  const std::string first = repo.commit_file("a.txt", "1\n", "First line\n\nbody");
  repo.branch("feature");
  repo.checkout("feature");
  const std::string side = repo.commit_file("b.txt", "1\n", "Side work");
  repo.checkout("main");
  // Main gets its own commit after the fork, so the histories really diverge and the graph needs
  // two lanes. From the top the rows are the merge (0), "Main work" (1), "Side work" (2) and
  // "First line" (3).
  repo.commit_file("a.txt", "2\n", "Main work");
  repo.git({"merge", "-q", "--no-ff", "-m", "Merge branch 'feature'", "feature"});
  repo.tag("v1");

  const Reply summary = open(repo.str());
  ASSERT_TRUE(summary.resolved) << summary.text;
  const ordered_json value = summary.value();
  EXPECT_EQ(keys(value),
            (std::vector<std::string>{"version", "rowCount", "laneCount", "linkedBranchCount",
                                      "branches", "currentBranch", "defaultBranch"}));
  EXPECT_TRUE(value["version"].is_string());
  EXPECT_EQ(value["rowCount"], 4);
  EXPECT_EQ(value["laneCount"], 2);
  EXPECT_EQ(value["branches"].dump(),
            R"([{"name":"feature","kind":"local"},{"name":"main","kind":"local"}])");
  EXPECT_EQ(value["currentBranch"], "main");
  EXPECT_EQ(value["defaultBranch"], "main");
  // Opening an unchanged repository again must give the same version.
  EXPECT_EQ(open(repo.str()).value()["version"], value["version"]);

  const Reply page = rows(repo.str(), 0, 128);
  ASSERT_TRUE(page.resolved) << page.text;
  const ordered_json list = page.value();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(keys(list[0]), (std::vector<std::string>{"id", "shortId", "message", "author",
                                                     "timestamp", "references", "isHead", "lane",
                                                     "color", "through", "into", "out", "links"}));
  EXPECT_EQ(list[0]["message"], "Merge branch 'feature'");
  EXPECT_EQ(list[0]["isHead"], true);
  EXPECT_EQ(list[0]["references"].dump(),
            R"([{"name":"main","kind":"local"},{"name":"v1","kind":"tag"}])");
  EXPECT_EQ(list[3]["id"], first);
  // Only the subject of the three-line commit message is sent.
  EXPECT_EQ(list[3]["message"], "First line");
  EXPECT_EQ(list[3]["author"], "Tarnbeck Test");

  const Reply branch = open(repo.str(), {{"kind", "branch"}, {"branch", "main"}});
  ASSERT_TRUE(branch.resolved) << branch.text;
  // One row fewer than the four of the whole graph, all in a single lane, with the merged branch
  // counted as linked.
  EXPECT_EQ(branch.value()["rowCount"], 3);
  EXPECT_EQ(branch.value()["laneCount"], 1);
  EXPECT_EQ(branch.value()["linkedBranchCount"], 1);

  const Reply found = call(search_commits, "search_commits",
                           {{"path", repo.str()}, {"mode", {{"kind", "all"}}}, {"query", "WORK"}});
  ASSERT_TRUE(found.resolved);
  // The search ignores case: "WORK" is found in "Main work" and "Side work", and the answer gives
  // their row numbers rather than their ids.
  EXPECT_EQ(found.text, R"({"rows":[1,2],"total":2})");

  std::string upper = side;
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Reply located = locate(repo.str(), upper);
  ASSERT_TRUE(located.resolved);
  EXPECT_EQ(list[2]["id"], side);
  EXPECT_EQ(located.value(), 2);
  // A well-formed id that no commit has is a successful null, unlike the malformed ids in the next
  // test, which are errors.
  EXPECT_EQ(locate(repo.str(), std::string(40, 'a')).text, "null");
}

TEST_F(GraphCommands, FailuresAreCommandErrors) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "1\n", "first");
  repo.branch("gone");
  repo.tag("v1");
  // The branch opens while it exists, so the later refusal can only come from its deletion, and a
  // graph loaded before does not hide it.
  ASSERT_TRUE(open(repo.str(), {{"kind", "branch"}, {"branch", "gone"}}).resolved);
  repo.git({"branch", "-D", "gone"});

  const Reply deleted = open(repo.str(), {{"kind", "branch"}, {"branch", "gone"}});
  EXPECT_FALSE(deleted.resolved);
  EXPECT_EQ(deleted.text, R"({"code":"unknownBranch","message":"cette branche n'existe plus"})");
  // A tag of that name exists, but it does not pass for a branch.
  EXPECT_EQ(open(repo.str(), {{"kind", "branch"}, {"branch", "v1"}}).code(), "unknownBranch");
  EXPECT_EQ(rows(repo.str(), 0, 10, {{"kind", "branch"}, {"branch", "nope"}}).code(),
            "unknownBranch");

  EXPECT_EQ(open(" \t").code(), "invalidPath");
  EXPECT_EQ(rows("", 0, 10).code(), "invalidPath");
  // Both arguments are bad here; the path's code wins, so the path is checked before the commit.
  EXPECT_EQ(locate("  ", "zz").code(), "invalidPath");
  // One digit short of a full id; the next line has the right length but a letter outside
  // hexadecimal.
  EXPECT_EQ(locate(repo.str(), std::string(39, 'a')).code(), "invalidCommit");
  EXPECT_EQ(locate(repo.str(), std::string(40, 'g')).code(), "invalidCommit");
  EXPECT_EQ(open((repo.path() / "sub").string()).code(), "notRepository");
  EXPECT_EQ(open(repo.str() + " ").code(), "notRepository");  // used untrimmed
}

TEST_F(GraphCommands, MalformedArgumentsAreShellRejections) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "1\n", "first");
  // One fault each: no branch name, a kind in the wrong case, a bare string, a number as branch
  // name, and an array.
  const std::vector<json> modes = {{{"kind", "branch"}},
                                   {{"kind", "All"}},
                                   "all",
                                   {{"kind", "branch"}, {"branch", 3}},
                                   json::array({"all"})};
  for (const json& mode : modes) {
    const Reply reply = open(repo.str(), mode);
    EXPECT_FALSE(reply.resolved) << mode.dump();
    EXPECT_TRUE(json::parse(reply.text).is_string()) << reply.text;
  }
  // An offset must be a non-negative integer: none of these is rounded, wrapped or read from text.
  for (const json& offset : {json(-1), json(1.5), json("0")}) {
    const Reply reply = call(
        graph_rows, "graph_rows",
        {{"path", repo.str()}, {"mode", {{"kind", "all"}}}, {"offset", offset}, {"limit", 10}});
    EXPECT_FALSE(reply.resolved);
    EXPECT_TRUE(json::parse(reply.text).is_string()) << reply.text;
  }
  const Reply no_path = call(open_graph, "open_graph", {{"mode", {{"kind", "all"}}}});
  EXPECT_TRUE(json::parse(no_path.text).is_string());
}

TEST_F(GraphCommands, PagesReadTheCachedGraphUntilTheNextOpen) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "1\n", "first");
  ASSERT_TRUE(open(repo.str()).resolved);
  repo.commit_file("a.txt", "2\n", "second");
  // The second commit is already in the repository, but the page still shows the single row of the
  // last open.
  EXPECT_EQ(rows(repo.str(), 0, 10).value().size(), 1u);
  ASSERT_TRUE(open(repo.str()).resolved);
  EXPECT_EQ(rows(repo.str(), 0, 10).value().size(), 2u);
  // Adding the limit to this offset would wrap round to 127, so the empty page shows that the
  // range does not start over.
  EXPECT_EQ(rows(repo.str(), std::numeric_limits<std::uint64_t>::max(), 128).text, "[]");

  // Evicted by four other repositories, the graph is loaded again by the page itself.
  for (int i = 0; i < 4; ++i) {
    GitRepo other = GitRepo::init(dir / ("other" + std::to_string(i)));
    other.commit_file("a.txt", "x", "x");
    ASSERT_TRUE(open(other.str()).resolved);
  }
  // A graph still in the cache would answer with two rows; three prove a fresh load.
  repo.commit_file("a.txt", "3\n", "third");
  EXPECT_EQ(rows(repo.str(), 0, 10).value().size(), 3u);
}

TEST_F(GraphCommands, WithoutTheServiceTheCallIsRejected) {
  testing::FakeShell bare;
  auto [invocation, answer] =
      testing::make_call(bare, "open_graph", {{"path", "/x"}, {"mode", {{"kind", "all"}}}});
  open_graph(std::move(invocation));
  ASSERT_TRUE(answer->wait());
  EXPECT_FALSE(answer->resolved);
  EXPECT_TRUE(json::parse(answer->text).is_string());
}

}  // namespace
}  // namespace tarnbeck::app::commands
