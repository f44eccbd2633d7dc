/*
 * Checks how commit graphs are loaded from real repositories and kept in a cache keyed by path.
 * load_graph answers the cached graph while references and HEAD are unchanged and walks the
 * history again once they differ; find_cached_graph answers what the cache holds, even if the
 * repository has moved on. Graphs are handed out as shared pointers, so comparing pointers shows
 * whether a walk was reused, and a graph outlives its place in the cache. Each test has its own
 * service and so its own cache.
 */
#include "application/graph_service.h"

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "support/git_fixture.h"
#include "support/history_fixture.h"

namespace tarnbeck::application {
namespace {

using test::GitRepo;
using test::TempDir;

std::string hex(const domain::ObjectId& id) { return domain::object_id_hex(id); }

TEST(GraphService, EmptyRepositoryLoadsWithoutCommits) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "empty");
  GraphService service;
  const auto graph = service.load_graph(repo.str());
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ((*graph)->commits.size(), 0u);
  EXPECT_TRUE((*graph)->order.empty());
  EXPECT_EQ((*graph)->current_branch, "main");
  // HEAD names the branch main, but without a commit there is nothing to point at, so the branch
  // is known and the head is not.
  EXPECT_FALSE((*graph)->head.has_value());
  // Compared as an exact number, so the version has to come out the same on every run and can't
  // depend on the time.
  EXPECT_EQ((*graph)->version, 6555321491750269832ULL);
}

TEST(GraphService, DetachedHeadIsWalkedWithoutAReference) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "1\n", "first");
  repo.git({"checkout", "-q", "--detach"});
  // No branch holds this commit; the walk finds it through HEAD alone, and its parent through main
  // as well.
  const std::string loose = repo.commit_file("a.txt", "2\n", "on no branch");
  GraphService service;
  const auto graph = service.load_graph(repo.str());
  ASSERT_TRUE(graph.has_value());
  ASSERT_EQ((*graph)->commits.size(), 2u);
  EXPECT_FALSE((*graph)->current_branch.has_value());
  ASSERT_TRUE((*graph)->head.has_value());
  // The head is a position in commits, not an id, so it is looked up before comparing.
  EXPECT_EQ(hex((*graph)->commits.id(*(*graph)->head)), loose);
  EXPECT_EQ((*graph)->order.front(), *(*graph)->head);
}

TEST(GraphService, ReusesTheGraphUntilReferencesOrHeadChange) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "1\n", "first");
  GraphService service;
  const auto first = service.load_graph(repo.str());
  ASSERT_TRUE(first.has_value());
  // Compares pointers: the second load must answer the same object, not an equal one.
  EXPECT_EQ(*service.load_graph(repo.str()), *first);

  repo.commit_file("a.txt", "2\n", "second");
  // Until the next load, the cache still answers the old graph.
  EXPECT_EQ(service.find_cached_graph(repo.str()), *first);
  const auto second = service.load_graph(repo.str());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_NE((*second)->version, (*first)->version);
  EXPECT_EQ((*second)->commits.size(), 2u);
  EXPECT_EQ(service.find_cached_graph(repo.str()), *second);
  EXPECT_EQ((*first)->commits.size(), 1u);  // a handed-out graph stays usable

  std::uint64_t version = (*second)->version;
  // None of these adds a commit: a new branch, a new tag, HEAD on another branch at the same
  // commit, a deleted branch. Each must still change the version. The order counts, since git
  // refuses to delete main while it is checked out.
  for (const test::Args& change :
       {test::Args{"branch", "topic"}, test::Args{"tag", "v1"},
        test::Args{"checkout", "-q", "topic"}, test::Args{"branch", "-D", "main"}}) {
    repo.git(change);
    const auto changed = service.load_graph(repo.str());
    ASSERT_TRUE(changed.has_value());
    EXPECT_NE((*changed)->version, version) << change[0];
    version = (*changed)->version;
  }
}

// A refresh that reopens the graph while its first load still runs waits for that load: one
// walk, one graph for every caller.
TEST(GraphService, OpensDuringAWalkShareIt) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "1\n", "first");
  repo.branch("long");
  // A long history keeps the first walk running while the other callers arrive.
  test::import_commits(repo, "long", 3000, "step");
  GraphService service;
  constexpr int kCallers = 4;
  // Releases the callers together, once all four threads have started.
  std::barrier start(kCallers);
  std::vector<GraphService::Loaded> loaded(kCallers);
  {
    // The jthreads join at the end of this block, so every slot of loaded is written before it is
    // read. Each thread writes its own slot and the vector is never resized.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        loaded[i] = service.load_graph(repo.str());
      });
    }
  }
  for (const auto& graph : loaded) {
    ASSERT_TRUE(graph.has_value());
    EXPECT_EQ(graph->get(), loaded.front()->get());  // one graph, so one walk
  }
  // The 3000 imported commits and the first one.
  EXPECT_EQ((*loaded.front())->commits.size(), 3001u);
  EXPECT_EQ(service.find_cached_graph(repo.str()), *loaded.front());
}

TEST(GraphService, KeepsFourGraphsLeastRecentlyUsedFirstOut) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    GitRepo repo = GitRepo::init(dir / ("repo" + std::to_string(i)));
    repo.commit_file("a.txt", std::to_string(i), "commit");
    paths.push_back(repo.str());
  }
  GraphService service;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(service.load_graph(paths[i]).has_value());
  // Looking up the cache does not count as a use. After loads of 0, 1, 2 and 3, this lookup leaves
  // 1 in its place; loading 0 again then makes 1 the oldest, and loading 4 drops it.
  const auto kept = service.find_cached_graph(paths[1]);
  ASSERT_TRUE(service.load_graph(paths[0]).has_value());  // a hit makes it the most recent
  ASSERT_TRUE(service.load_graph(paths[4]).has_value());
  EXPECT_EQ(service.find_cached_graph(paths[1]), nullptr);
  for (int i : {0, 2, 3, 4}) EXPECT_NE(service.find_cached_graph(paths[i]), nullptr) << i;
  // The dropped graph is still whole for whoever holds it.
  EXPECT_EQ(kept->commits.size(), 1u);
}

TEST(GraphService, PathsAreKeysByteForByte) {
  TempDir dir;
  GitRepo plain = GitRepo::init(dir / "repo");
  plain.commit_file("a.txt", "1\n", "first");
  GitRepo spaced = GitRepo::init(dir / " repo ");
  spaced.commit_file("a.txt", "1\n", "first");
  GraphService service;
  // Names the same folder as plain through an extra "." step. It gets an entry of its own, because
  // paths are not normalised; nor are the spaces around " repo " trimmed.
  const std::string other_spelling = (dir.path() / "." / "repo").string();
  for (const std::string& path : {plain.str(), spaced.str(), other_spelling}) {
    ASSERT_TRUE(service.load_graph(path).has_value()) << path;
  }
  const auto a = service.find_cached_graph(plain.str());
  const auto b = service.find_cached_graph(spaced.str());
  const auto c = service.find_cached_graph(other_spelling);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(c->path, other_spelling);
  EXPECT_EQ(service.find_cached_graph((dir / "REPO").string()), nullptr);
}

TEST(GraphService, FailuresLeaveTheCacheAlone) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("src/a.txt", "1\n", "first");
  GraphService service;
  // A folder inside a repository is refused; the path has to be the repository's own.
  const auto inside = service.load_graph((repo.path() / "src").string());
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error(), domain::ErrorKind::notRepository);

  ASSERT_TRUE(service.load_graph(repo.str()).has_value());
  const auto cached = service.find_cached_graph(repo.str());
  // A branch on a commit whose parent is missing makes the walk fail with the library's text.
  const std::string orphan = repo.git({"hash-object", "-t", "commit", "-w", "--stdin"},
                                      "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                                      "parent 1111111111111111111111111111111111111111\n"
                                      "author A <a@x> 1 +0000\ncommitter A <a@x> 1 +0000\n\nx\n")
                                 .substr(0, 40);
  // The new branch changes the references, so the next load can't answer from the cache and has to
  // walk into the missing parent.
  repo.git({"update-ref", "refs/heads/broken", orphan});
  const auto broken = service.load_graph(repo.str());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code(), domain::ErrorKind::git);
  EXPECT_NE(broken.error().text().find("1111111111111111111111111111111111111111"),
            std::string::npos);
  // Still the same pointer: the failed walk neither replaced nor removed the earlier graph.
  EXPECT_EQ(service.find_cached_graph(repo.str()), cached);
}

}  // namespace
}  // namespace tarnbeck::application
