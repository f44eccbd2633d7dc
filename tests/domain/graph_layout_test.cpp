/*
 * Lays out small hand-written commit graphs and compares lanes, colours, edges and links with
 * worked results. A GraphSpec lists commits newest first with their parents and references,
 * make_graph turns it into a graph, and graph_view gives the rows for a mode. In the mode for the
 * whole graph, lane 0 belongs to the primary line and stays empty without one. In branch mode only
 * the first-parent line of the branch is shown, and side branches become links on the commits
 * where they fork or merge. Replaying rows with apply_layout_row from a checkpoint must give back
 * the lane state.
 */
#include "domain/graph_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "domain/graph_test_support.h"

namespace tarnbeck::domain {
namespace {

using test_graphs::GraphSpec;
using test_graphs::make_graph;

// What one row should look like. An edge is written lane first, then colour, so {0, 1} runs to
// lane 0 in colour 1. The order inside both lists counts, because they are compared as vectors.
struct ExpectedRow {
  std::string commit;
  std::uint32_t lane;
  std::uint8_t color;
  std::vector<LaneEdge> into;
  std::vector<LaneEdge> out;
};

void expect_rows(const CommitGraph& graph, const GraphView& view,
                 const std::vector<ExpectedRow>& expected) {
  // ASSERT_EQ leaves only this helper, not the calling test. It keeps the loop below from asking
  // the view for rows it does not have.
  ASSERT_EQ(view.row_count(), expected.size());
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    const LayoutRow row = view.row(i);
    const ExpectedRow& want = expected[i];
    EXPECT_EQ(graph.commits.summary(row.commit), want.commit) << "row " << i;
    EXPECT_EQ(row.lane, want.lane) << want.commit;
    EXPECT_EQ(row.color, want.color) << want.commit;
    EXPECT_EQ(std::vector<LaneEdge>(row.into.begin(), row.into.end()), want.into) << want.commit;
    EXPECT_EQ(std::vector<LaneEdge>(row.out.begin(), row.out.end()), want.out) << want.commit;
  }
}

// M1 <- M2 <- M3 <- M4 on main, F1 <- F2 forked at M2 and merged into M4 (parents M3, F2).
GraphSpec worked_example() {
  return {{{"M4", {"M3", "F2"}, 6},
           {"F2", {"F1"}, 5},
           {"M3", {"M2"}, 4},
           {"F1", {"M2"}, 3},
           {"M2", {"M1"}, 2},
           {"M1", {}, 1}},
          {{"main", "M4", RefKind::local}}};
}

TEST(GraphLayout, WorkedExampleWithPrimaryLine) {
  const auto graph = make_graph(worked_example());
  const auto view = graph_view(*graph, GraphMode::all());
  ASSERT_TRUE(view.has_value());
  // M4 is the tip of main and takes lane 0; its second parent F2 opens lane 1 with colour 1. F1
  // has M2 as parent, which is already awaited on lane 0, so its edge bends there but keeps colour
  // 1: {0, 1}. Lane 1 ends with it, and M2 receives a single edge.
  expect_rows(*graph, **view,
              {{"M4", 0, 0, {}, {{0, 0}, {1, 1}}},
               {"F2", 1, 1, {{1, 1}}, {{1, 1}}},
               {"M3", 0, 0, {{0, 0}}, {{0, 0}}},
               {"F1", 1, 1, {{1, 1}}, {{0, 1}}},
               {"M2", 0, 0, {{0, 0}}, {{0, 0}}},
               {"M1", 0, 0, {{0, 0}}, {}}});
  EXPECT_EQ((*view)->lane_count(), 2u);
  EXPECT_TRUE((*view)->links().empty());

  // The lane state before each row, by replaying the rows from the single checkpoint.
  ASSERT_EQ((*view)->checkpoints().size(), 1u);
  // A copy, because apply_layout_row changes the state in place and moves it past the given row.
  LaneState state = (*view)->checkpoints()[0];
  const std::vector<LaneState> before = {
      {}, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, {{0, 0}}, {{0, 0}}};
  for (std::uint32_t i = 0; i < before.size(); ++i) {
    // Compared before the row is applied. Both lanes are open up to F1, and only lane 0 is left
    // before M2, since the edge of F1 joined it.
    EXPECT_EQ(state, before[i]) << "before row " << i;
    apply_layout_row(state, (*view)->row(i));
  }
}

TEST(GraphLayout, WithoutPrimaryLineColumnZeroStaysEmpty) {
  GraphSpec spec = worked_example();
  // Without references or HEAD there is no primary line, so lanes and colours move up by one: the
  // edge {0, 1} of F1 becomes {1, 2}.
  spec.refs.clear();
  const auto graph = make_graph(spec);
  const auto view = graph_view(*graph, GraphMode::all());
  ASSERT_TRUE(view.has_value());
  expect_rows(*graph, **view,
              {{"M4", 1, 1, {}, {{1, 1}, {2, 2}}},
               {"F2", 2, 2, {{2, 2}}, {{2, 2}}},
               {"M3", 1, 1, {{1, 1}}, {{1, 1}}},
               {"F1", 2, 2, {{2, 2}}, {{1, 2}}},
               {"M2", 1, 1, {{1, 1}}, {{1, 1}}},
               {"M1", 1, 1, {{1, 1}}, {}}});
  // The count covers the empty lane 0 too, so lanes 1 and 2 in use give 3.
  EXPECT_EQ((*view)->lane_count(), 3u);
}

TEST(GraphLayout, PrimaryLineStartsAtMainThenMasterThenHead) {
  // Two separate lines; which one is primary decides who gets lane 0.
  GraphSpec spec{{{"A2", {"A1"}, 4}, {"B2", {"B1"}, 3}, {"A1", {}, 2}, {"B1", {}, 1}}, {}};
  // Sets the references and HEAD on the shared spec, rebuilds the graph and returns the lane of
  // A2, the newest commit and so row 0. Lane 0 means that A2 is on the primary line; any other
  // lane means that B2 won or that nothing did.
  const auto lane_of_a2 = [&](std::vector<test_graphs::RefSpec> refs,
                              std::optional<std::string> head) {
    spec.refs = std::move(refs);
    spec.head = std::move(head);
    const auto graph = make_graph(spec);
    return (*graph_view(*graph, GraphMode::all()))->row(0).lane;
  };
  // A local main wins over master and HEAD, although master is listed first.
  EXPECT_EQ(lane_of_a2({{"master", "B2", RefKind::local}, {"main", "A2", RefKind::local}}, "B2"),
            0u);
  EXPECT_NE(lane_of_a2({{"master", "A2", RefKind::local}, {"main", "B2", RefKind::local}}, "A2"),
            0u);
  EXPECT_EQ(lane_of_a2({{"master", "A2", RefKind::local}}, "B2"), 0u);
  EXPECT_EQ(lane_of_a2({{"main", "A2", RefKind::remote}}, "A2"), 0u);  // by HEAD, not the remote
  // Names are compared with case, so "Main" does not count, and without HEAD there is no primary
  // line.
  EXPECT_NE(lane_of_a2({{"Main", "A2", RefKind::local}}, std::nullopt), 0u);
  // main exists but is outside the graph: HEAD decides, master is not tried.
  spec.refs = {{"master", "A2", RefKind::local}};
  // If master were tried next, A2 would get lane 0. The lane checked below is not 0, so the choice
  // went on to HEAD at B2.
  spec.outside_refs = {{"main", RefKind::local}};
  spec.head = "B2";
  const auto graph = make_graph(spec);
  EXPECT_NE((*graph_view(*graph, GraphMode::all()))->row(0).lane, 0u);
  spec.outside_refs.clear();
}

TEST(GraphLayout, LinearHistoryAndCheckpoints) {
  // The two counts sit on either side of a checkpoint border: 256 rows need only the checkpoint
  // before row 0, and row 256 of the longer history brings the second.
  for (const std::uint32_t count : {256u, 257u}) {
    const auto graph = make_graph(test_graphs::linear(count));
    const auto view = *graph_view(*graph, GraphMode::all());
    EXPECT_EQ(view->checkpoints().size(), count == 256 ? 1u : 2u);
    EXPECT_EQ(view->lane_count(), 1u);
    LaneState state;
    for (std::uint32_t i = 0; i < count; ++i) {
      const LayoutRow row = view->row(i);
      EXPECT_EQ(row.lane, 0u);
      EXPECT_EQ(row.color, 0);
      EXPECT_EQ(row.into.size(), i == 0 ? 0u : 1u);
      EXPECT_EQ(row.out.size(), i + 1 == count ? 0u : 1u);
      // The checkpoint holds the state before its row, so this has to run before the row is
      // applied.
      if (i == kCheckpointInterval) {
        EXPECT_EQ(view->checkpoints()[1], state);
      }
      apply_layout_row(state, row);
    }
  }
  const auto empty = make_graph({});
  const auto view = *graph_view(*empty, GraphMode::all());
  EXPECT_EQ(view->row_count(), 0u);
  EXPECT_TRUE(view->checkpoints().empty());
  EXPECT_EQ(view->lane_count(), 0u);
}

TEST(GraphLayout, ColoursRotateAndFreedLanesAreReused) {
  // Nine unrelated roots: each frees its lane for the next, the colours go on turning.
  GraphSpec spec;
  // The falling dates keep R0 to R8 in this order, and without parents no lane stays open after
  // its row.
  for (int i = 0; i < 9; ++i) spec.commits.push_back({"R" + std::to_string(i), {}, 100 - i});
  const auto graph = make_graph(spec);
  const auto view = *graph_view(*graph, GraphMode::all());
  std::vector<int> colors;
  for (std::uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(view->row(i).lane, 1u);
    colors.push_back(view->row(i).color);
  }
  // After 7 the colours return to 1, not to 0, which the primary line wears in the worked example.
  EXPECT_EQ(colors, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 1, 2}));
}

TEST(GraphLayout, MergesJoinWaitingLanesAndDuplicateParentsGiveOneEdge) {
  // X2 merges Q and P, where P is already awaited on X1's lane; D lists P twice.
  const auto graph = make_graph({{{"X1", {"P"}, 9},
                                  {"X2", {"Q", "P"}, 8},
                                  {"D", {"P", "P"}, 7},
                                  {"Q", {"P"}, 6},
                                  {"P", {}, 5}},
                                 {}});
  const auto view = *graph_view(*graph, GraphMode::all());
  // P is first awaited on lane 1. X2 reaches it as a second parent and its edge takes the colour
  // of that lane, {1, 1}. D and Q reach it as a first parent and keep their own colour, {1, 3} and
  // {1, 2}. D names P twice but has one edge, and P receives one edge although four commits lead
  // to it.
  expect_rows(*graph, *view,
              {{"X1", 1, 1, {}, {{1, 1}}},
               {"X2", 2, 2, {}, {{2, 2}, {1, 1}}},
               {"D", 3, 3, {}, {{1, 3}}},
               {"Q", 2, 2, {{2, 2}}, {{1, 2}}},
               {"P", 1, 1, {{1, 1}}, {}}});
}

TEST(GraphLayout, BranchModeFollowsTheFirstParentLineWithLinks) {
  GraphSpec spec = worked_example();
  // Only the summary changes. The name stays "M4", so id_of("M4") below still finds the commit.
  spec.commits[0].summary = "Merge branch 'feature'";
  spec.refs.push_back({"feature", "F2", RefKind::local});
  spec.refs.push_back({"origin/main", "M3", RefKind::remote});  // on the line: no link
  spec.refs.push_back({"v1", "F1", RefKind::tag});              // tags never link
  const auto check = [](const GraphSpec& spec) {
    const auto graph = make_graph(spec);
    const auto view = graph_view(*graph, GraphMode::of_branch("main"));
    ASSERT_TRUE(view.has_value());
    expect_rows(*graph, **view,
                {{"Merge branch 'feature'", 0, 0, {}, {{0, 0}}},
                 {"M3", 0, 0, {{0, 0}}, {{0, 0}}},
                 {"M2", 0, 0, {{0, 0}}, {{0, 0}}},
                 {"M1", 0, 0, {{0, 0}}, {}}});
    EXPECT_EQ((*view)->lane_count(), 1u);
    const auto links = (*view)->links();
    // F1 and F2 get no row; their branch appears as two links instead, marked true at M4 where it
    // was merged and false at M2 where it was forked. Links are keyed by commit index, not by row.
    ASSERT_EQ(links.size(), 2u);
    const auto m4 = *graph->index_of(test_graphs::id_of("M4"));
    const auto m2 = *graph->index_of(test_graphs::id_of("M2"));
    EXPECT_EQ(links.at(m4), (std::vector<GraphLink>{{"feature", true}}));
    EXPECT_EQ(links.at(m2), (std::vector<GraphLink>{{"feature", false}}));
  };
  check(spec);
  spec.refs.erase(spec.refs.begin() + 1);  // feature deleted: the summary alone names it
  check(spec);
}

TEST(GraphLayout, BranchModeNamesFromReferencesWinOverSummaries) {
  // A merge that says "Merge pull request" of a branch that a reference names otherwise, and a
  // merge whose summary names nothing.
  const auto graph = make_graph({{{"M3", {"M2", "C1"}, 9, "Merge commit 'abc'"},
                                  {"M2", {"M1", "B1"}, 8, "Merge pull request #4 from me/topic"},
                                  {"C1", {"M0"}, 7},
                                  {"B1", {"M0"}, 6},
                                  {"M1", {"M0"}, 5},
                                  {"M0", {}, 4}},
                                 {{"main", "M3", RefKind::local}, {"kept", "B1", RefKind::local}}});
  const auto view = *graph_view(*graph, GraphMode::of_branch("main"));
  const auto at = [&](const char* name) { return *graph->index_of(test_graphs::id_of(name)); };
  // The reference "kept" on B1 wins over "topic" from the summary.
  EXPECT_EQ(view->links().at(at("M2")), (std::vector<GraphLink>{{"kept", true}}));
  EXPECT_EQ(view->links().at(at("M3")), (std::vector<GraphLink>{{std::nullopt, true}}));
  // Both side lines fork at M0, so it has two links, and the one without a name is still listed.
  EXPECT_EQ(view->links().at(at("M0")),
            (std::vector<GraphLink>{{"kept", false}, {std::nullopt, false}}));
}

TEST(GraphLayout, BranchModeOnUnknownNamesAndTheViewCache) {
  GraphSpec spec = worked_example();
  spec.refs.push_back({"v1", "F2", RefKind::tag});
  spec.refs.push_back({"origin/feature", "F2", RefKind::remote});
  spec.outside_refs = {{"gone", RefKind::local}};
  const auto graph = make_graph(spec);
  // A tag, a name that does not exist, a branch outside the graph and a name in the wrong case end
  // in the same error.
  for (const char* name : {"v1", "deleted", "gone", "Main"}) {
    const auto view = graph_view(*graph, GraphMode::of_branch(name));
    ASSERT_FALSE(view.has_value()) << name;
    EXPECT_EQ(view.error(), ErrorKind::unknownBranch);
  }
  const auto remote = graph_view(*graph, GraphMode::of_branch("origin/feature"));
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ((*remote)->row_count(), 4u);  // F2 F1 M2 M1
  // The views are held by pointer, so equality here means that the second call returned the same
  // object. Each mode has its own entry, as the last line shows.
  EXPECT_EQ(*graph_view(*graph, GraphMode::of_branch("origin/feature")), *remote);
  EXPECT_EQ(*graph_view(*graph, GraphMode::all()), *graph_view(*graph, GraphMode::all()));
  EXPECT_NE(*graph_view(*graph, GraphMode::all()), *remote);
}

TEST(GraphLayout, MergedBranchNames) {
  // A quoted name runs to the closing quote, or to the end if there is none, and may be empty,
  // which differs from no name at all. For a pull request the part up to the first slash is
  // dropped and the name stops at a blank: "a/b/c  rest" gives "b/c". The opening words are
  // matched with case.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Merge branch 'feature/login' into main", "feature/login"},
      {"Merge remote-tracking branch 'origin/fix'", "origin/fix"},
      {"Merge pull request #12 from owner/topic-x", "topic-x"},
      {"Merge pull request #12 from topic", "topic"},
      {"Merge pull request #12 from \u3000a/b/c  rest", "b/c"},
      {"Merge branch 'open", "open"},
      {"Merge branch '' into main", ""},
      {"Merge commit 'abc'", std::nullopt},
      {"Merge pull request #3", std::nullopt},
      {"Merge pull request #3 from ", std::nullopt},
      {"merge branch 'x'", std::nullopt},
  };
  for (const auto& [summary, name] : cases) EXPECT_EQ(merged_branch_name(summary), name) << summary;
}

TEST(GraphLayout, FirstParentChainStopsAtRootsAndRepeats) {
  const auto graph = make_graph(test_graphs::linear(4));
  // The chain includes its starting commit: from the second of four commits down to the root makes
  // 3.
  const auto chain = first_parent_chain(*graph, graph->order[1]);
  EXPECT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain.back(), graph->order[3]);
}

}  // namespace
}  // namespace tarnbeck::domain
