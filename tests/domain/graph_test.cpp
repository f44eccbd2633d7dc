#include "domain/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "domain/siphash.h"

namespace tarnbeck::domain {
namespace {

ObjectId make_id(std::uint32_t n) {
  ObjectId id{};
  std::uint64_t state = n + 1;
  for (auto& byte : id) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    byte = static_cast<std::uint8_t>(state >> 56);
  }
  return id;
}

struct TestCommit {
  std::uint32_t id;                    // make_id(id)
  std::vector<std::uint32_t> parents;  // make_id numbers
  std::int64_t time = 0;
};

// Commits listed in walk order; parents that are not listed stay outside the walk.
WalkedCommits walked(const std::vector<TestCommit>& list) {
  WalkedCommitsBuilder builder;
  for (const auto& c : list) builder.discover(make_id(c.id));
  const std::uint32_t author = builder.intern_author("A");
  for (const auto& c : list) {
    for (const std::uint32_t p : c.parents) {
      if (const auto found = builder.find(make_id(p))) {
        builder.add_parent(*found);
      } else {
        builder.add_unfollowed_parent(make_id(p));
      }
    }
    builder.finish_commit(author, "commit " + std::to_string(c.id), c.time);
  }
  return std::move(builder).build();
}

TEST(GraphVersion, HashesTheSnapshotBytes) {
  RefsSnapshot unborn;
  unborn.current_branch = "main";
  EXPECT_EQ(graph_version(unborn), 6555321491750269832ULL);

  RefsSnapshot full;
  full.refs = {{"main", make_id(1), RefKind::local}, {"v1", make_id(2), RefKind::tag}};
  full.head = make_id(1);
  full.current_branch = "main";
  std::string bytes;
  const auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(v >> (8 * i));
  };
  const auto id_bytes = [&](const ObjectId& id) { bytes.append(id.begin(), id.end()); };
  u64(2);
  bytes += "main\xff", u64(0), u64(20), id_bytes(make_id(1));
  bytes += "v1\xff", u64(2), u64(20), id_bytes(make_id(2));
  u64(1), u64(20), id_bytes(make_id(1));
  u64(1), bytes += "main\xff";
  EXPECT_EQ(graph_version(full), siphash13(bytes));

  // Every part of the snapshot counts.
  std::vector<RefsSnapshot> changed(6, full);
  changed[0].refs[0].name = "mainx";
  changed[1].refs[0].kind = RefKind::remote;
  changed[2].refs[1].target = make_id(3);
  changed[3].head.reset();
  changed[4].current_branch.reset();
  std::swap(changed[5].refs[0], changed[5].refs[1]);
  for (const auto& snapshot : changed) EXPECT_NE(graph_version(snapshot), graph_version(full));
}

TEST(GraphRefs, SortByKindThenNameBytes) {
  std::vector<GraphRef> refs = {
      {"v1", make_id(1), RefKind::tag},       {"origin/main", make_id(2), RefKind::remote},
      {"zeta", make_id(3), RefKind::local},   {"\xc3\xa9t\xc3\xa9", make_id(4), RefKind::local},
      {"Zed", make_id(5), RefKind::local},    {"main", make_id(6), RefKind::local},
      {"main/x", make_id(7), RefKind::local}, {"main", make_id(8), RefKind::local},
  };
  sort_graph_refs(refs);
  std::vector<std::string> names;
  for (const auto& ref : refs) names.push_back(ref.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "main", "main", "main/x", "zeta",
                                             "\xc3\xa9t\xc3\xa9", "origin/main", "v1"}));
  EXPECT_EQ(refs[1].target, make_id(6));  // equal names keep their order
  EXPECT_EQ(refs[2].target, make_id(8));
}

TEST(GraphOrder, ChildrenFirstNewestReadyFirstTiesByWalkPosition) {
  // 0 merges 1 and 2; 1 and 2 share the time, so the earlier walk position (1) comes first.
  // 3 is a root that is newer than 1 and 2, 4 is their common parent.
  auto graph = build_commit_graph(
      "p", {}, walked({{0, {1, 2}, 50}, {1, {4}, 10}, {2, {4}, 10}, {3, {}, 30}, {4, {}, 40}}), 0);
  EXPECT_EQ(graph->order, (std::vector<CommitIndex>{0, 3, 1, 2, 4}));

  // A parent listed twice needs both of its child's edges before it is ready.
  auto twice = build_commit_graph("p", {}, walked({{0, {1, 1}, 5}, {1, {}, 9}}), 0);
  EXPECT_EQ(twice->order, (std::vector<CommitIndex>{0, 1}));
  EXPECT_EQ(twice->parents(0).size(), 2u);
}

TEST(CommitGraph, KeepsOnlyParentsInsideTheWalk) {
  // 1 is a shallow boundary whose parent 9 was never walked; 2's first parent is outside too.
  auto graph = build_commit_graph("p", {}, walked({{0, {1}, 3}, {1, {9}, 2}, {2, {8, 1}, 1}}), 7);
  EXPECT_EQ(graph->parents(0).size(), 1u);
  EXPECT_TRUE(graph->parents(1).empty());
  ASSERT_EQ(graph->parents(2).size(), 1u);
  EXPECT_EQ(graph->parents(2)[0], 1u);
  // The walked record still lists every parent in order.
  const auto two = graph->commits[2];
  ASSERT_EQ(two.parents.size(), 2u);
  EXPECT_EQ(two.parents[0], make_id(8));
  EXPECT_EQ(two.parents[1], make_id(1));
  EXPECT_EQ(graph->order, (std::vector<CommitIndex>{0, 2, 1}));
  EXPECT_EQ(graph->version, 7u);
}

TEST(CommitGraph, MapsReferencesAndHeadToCommits) {
  RefsSnapshot snapshot;
  snapshot.refs = {{"v1", make_id(1), RefKind::tag},
                   {"topic", make_id(1), RefKind::local},
                   {"origin/topic", make_id(1), RefKind::remote},
                   {"gone", make_id(99), RefKind::local},
                   {"main", make_id(0), RefKind::local}};
  snapshot.head = make_id(1);
  snapshot.current_branch = "topic";
  auto graph = build_commit_graph("/repo", snapshot, walked({{0, {1}, 2}, {1, {}, 1}}), 1);
  std::vector<std::string> names;
  for (const auto& ref : graph->refs) names.push_back(ref.name);
  EXPECT_EQ(names, (std::vector<std::string>{"gone", "main", "topic", "origin/topic", "v1"}));
  const auto on_one = graph->refs_of(1);
  ASSERT_EQ(on_one.size(), 3u);
  EXPECT_EQ(graph->refs[on_one[0]].name, "topic");
  EXPECT_EQ(graph->refs[on_one[1]].name, "origin/topic");
  EXPECT_EQ(graph->refs[on_one[2]].name, "v1");
  ASSERT_EQ(graph->refs_of(0).size(), 1u);
  EXPECT_EQ(graph->refs[graph->refs_of(0)[0]].name, "main");
  EXPECT_EQ(graph->head, 1u);
  EXPECT_EQ(graph->current_branch, "topic");
  EXPECT_EQ(graph->path, "/repo");

  snapshot.head = make_id(42);  // not among the commits
  EXPECT_FALSE(build_commit_graph("/repo", snapshot, walked({{0, {}, 1}}), 1)->head.has_value());
}

TEST(WalkedCommits, FindsEveryIdAmongMany) {
  WalkedCommitsBuilder builder;
  const std::uint32_t author = builder.intern_author("Zoë");
  EXPECT_EQ(builder.intern_author("Zoë"), author);
  EXPECT_NE(builder.intern_author("Zoe"), author);
  for (std::uint32_t i = 0; i < 20000; ++i) {
    const auto [index, fresh] = builder.discover(make_id(i));
    ASSERT_TRUE(fresh);
    ASSERT_EQ(index, i);
  }
  EXPECT_FALSE(builder.discover(make_id(7)).second);
  for (std::uint32_t i = 20000; i < 21000; ++i) ASSERT_FALSE(builder.find(make_id(i)).has_value());
  for (std::uint32_t i = 0; i < 20000; ++i) builder.finish_commit(author, "", i);
  const WalkedCommits commits = std::move(builder).build();
  // The table is tightened once built: every id is still found, and misses still end.
  for (std::uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(commits.find(make_id(i)), i);
  for (std::uint32_t i = 20000; i < 21000; ++i) ASSERT_FALSE(commits.find(make_id(i)).has_value());
  EXPECT_EQ(commits.author(19999), "Zoë");
  EXPECT_EQ(commits.author_count(), 2u);
}

// Times and author numbers are stored narrow when they fit; either way they read back as given.
TEST(WalkedCommits, KeepsTimesAndAuthorsOfAnyRange) {
  struct Case {
    std::vector<std::int64_t> times;
    std::uint32_t authors;
  };
  const std::vector<Case> cases = {
      {{1700000000, 1600000000, 1700000001}, 3},
      {{0, std::int64_t{1} << 40, -5, std::numeric_limits<std::int64_t>::max()}, 2},
      {{std::numeric_limits<std::int64_t>::min(), 0}, 70000},
  };
  for (const Case& c : cases) {
    WalkedCommitsBuilder builder;
    const std::uint32_t count = std::max<std::uint32_t>(c.authors, c.times.size());
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t a = 0; a < c.authors; ++a)
      numbers.push_back(builder.intern_author("author " + std::to_string(a)));
    for (std::uint32_t i = 0; i < count; ++i) builder.discover(make_id(i));
    for (std::uint32_t i = 0; i < count; ++i)
      builder.finish_commit(numbers[i % c.authors], "s", c.times[i % c.times.size()]);
    const WalkedCommits commits = std::move(builder).build();
    for (std::uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(commits.time(i), c.times[i % c.times.size()]) << i;
      ASSERT_EQ(commits.author(i), "author " + std::to_string(i % c.authors)) << i;
      ASSERT_EQ(commits[i].time, c.times[i % c.times.size()]);
    }
  }
}

// Packed summaries read back as given, whichever way they are read and however many threads
// packed them: empty ones, long ones, a last block that is not full.
TEST(WalkedCommits, PackedSummariesReadBackAsGiven) {
  for (const std::uint32_t count : {1u, 64u, 65u, 5000u}) {
    WalkedCommitsBuilder builder;
    const std::uint32_t author = builder.intern_author("Ann");
    std::vector<std::string> given;
    for (std::uint32_t i = 0; i < count; ++i) {
      builder.discover(make_id(i));
      given.push_back(i % 7 == 3 ? "" : "Fix été " + std::string(i % 300, 'x') + std::to_string(i));
    }
    std::string all;
    for (std::uint32_t i = 0; i < count; ++i) {
      builder.finish_commit(author, given[i], i);
      all += given[i];
    }
    for (const unsigned threads : {1u, 8u}) {
      WalkedCommitsBuilder copy = builder;
      auto graph = build_commit_graph("/repo", {}, std::move(copy).build(), 1, threads);
      const WalkedCommits& commits = graph->commits;
      const SummaryTable table = commits.all_summaries();
      EXPECT_EQ(table.text, all) << count << " on " << threads;
      for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(table[i], given[i]) << i;
      SummaryReader read(commits);
      // Forwards, backwards and one at a time.
      for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(read(i), given[i]) << i;
      for (std::uint32_t i = count; i-- > 0;) ASSERT_EQ(read(i), given[i]) << i;
      for (std::uint32_t i = 0; i < count; i += 61) ASSERT_EQ(commits.summary(i), given[i]) << i;
      // Packed: the text takes a fraction of its size.
      if (count >= 5000) {
        EXPECT_LT(commits.memory_bytes(), all.size() / 2 + count * 48);
      }
    }
  }
}

}  // namespace
}  // namespace tarnbeck::domain
