/*
 * Checks what is built on top of a laid-out view: pages of rows as JSON, the commit search, the
 * lookup of a row by commit id and the summary of an opened graph. A test makes a graph, takes a
 * view of it and hands both to the function under test, so row numbers refer to that view and
 * change with the mode. Two tests use generated graphs from a fixed seed, which keeps a failure
 * repeatable. Pages are parsed back from their text, so broken escaping would fail too.
 */
#include "domain/graph_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "domain/graph_test_support.h"
#include "domain/graph_text.h"

namespace tarnbeck::domain {
namespace {

using nlohmann::ordered_json;
using test_graphs::CommitSpec;
using test_graphs::GraphSpec;
using test_graphs::id_of;
using test_graphs::make_graph;

// Unwraps the view and throws when there is none, for instance on an unknown branch; GoogleTest
// reports the exception as a failure of the running test. The caller shares ownership, so a view
// used inside one expression lives until that expression ends.
std::shared_ptr<const GraphView> view_of(const CommitGraph& graph,
                                         const GraphMode& mode = GraphMode::all()) {
  auto view = graph_view(graph, mode);
  if (!view) throw std::runtime_error("no view");
  return *view;
}

// Many branches forking and merging, so that lines cross most rows.
GraphSpec tangled(int count) {
  // tips holds the names that the next commit may build on. Commits are made oldest first, because
  // a parent must exist before its child, and the list is turned round at the end.
  GraphSpec spec;
  std::vector<std::string> tips = {"T0"};
  spec.commits.push_back({"T0", {}, 0});
  std::uint64_t random = 7;
  const auto next = [&] {
    // Unsigned arithmetic wraps at 64 bits, which this kind of generator relies on. The callers
    // shift the result because its low bits repeat after short periods.
    return random = random * 6364136223846793005ULL + 1442695040888963407ULL;
  };
  for (int i = 1; i < count; ++i) {
    const std::string name = "T" + std::to_string(i);
    CommitSpec c{name, {}, i};
    std::size_t pick = (next() >> 33) % tips.size();
    c.parents.push_back(tips[pick]);
    if (tips.size() > 1 && (next() >> 40) % 4 == 0) {
      // Picks a second parent that is never the first: the step from pick is between 1 and size -
      // 1. With three tips and pick 2 the step is 1 or 2, giving 0 or 1.
      const std::size_t other = (pick + 1 + (next() >> 35) % (tips.size() - 1)) % tips.size();
      c.parents.push_back(tips[other]);
      // Removing the higher position leaves the lower one valid, and pick then points to it.
      tips.erase(tips.begin() + static_cast<std::ptrdiff_t>(std::max(pick, other)));
      pick = std::min(pick, other);
    }
    // Adding the new commit while its parent stays in the list is what makes a fork, as a later
    // commit can build on that parent again. The limit keeps the list at twelve tips or fewer.
    if (tips.size() < 12 && (next() >> 41) % 3 == 0) {
      tips.push_back(name);
    } else {
      tips[pick] = name;
    }
    spec.commits.push_back(std::move(c));
  }
  std::reverse(spec.commits.begin(), spec.commits.end());  // walk order: newest first
  spec.refs.push_back({"main", spec.commits.front().name, RefKind::local});
  return spec;
}

TEST(GraphRows, PagesAreCutAndCappedWithoutOverflow) {
  const auto graph = make_graph(test_graphs::linear(1000));
  const auto view = view_of(*graph);
  // Returns the messages of one page. The history is newest first, so row r of the 1000 carries
  // "C" followed by 999 - r.
  const auto ids = [&](std::uint64_t offset, std::uint64_t limit) {
    std::vector<std::string> messages;
    for (const auto& row : ordered_json::parse(graph_rows_page(*graph, *view, offset, limit))) {
      messages.push_back(row["message"].get<std::string>());
    }
    return messages;
  };
  const auto first = ids(0, 128);
  ASSERT_EQ(first.size(), 128u);
  EXPECT_EQ(first.front(), "C999");
  EXPECT_EQ(first.back(), "C872");
  const auto tail = ids(990, 128);
  ASSERT_EQ(tail.size(), 10u);
  EXPECT_EQ(tail.back(), "C0");
  EXPECT_TRUE(ids(1000, 128).empty());
  // A page holds at most 512 rows, whatever the caller asks for.
  EXPECT_EQ(ids(0, 600).size(), 512u);
  EXPECT_TRUE(ids(0, 0).empty());
  // Offset plus limit would wrap round in both extreme calls. 999 plus the largest value gives
  // 998, an end before the start, yet the last row must still come back.
  EXPECT_TRUE(ids(std::numeric_limits<std::uint64_t>::max(), 128).empty());
  EXPECT_EQ(ids(999, std::numeric_limits<std::uint64_t>::max()).size(), 1u);
}

TEST(GraphRows, APageIsTheSameFromAnyStart) {
  const auto graph = make_graph(tangled(900));
  const auto view = view_of(*graph);
  const auto page = [&](std::uint64_t offset, std::uint64_t limit) {
    return ordered_json::parse(graph_rows_page(*graph, *view, offset, limit));
  };
  // The three pages start at row 0, exactly on the checkpoint at row 256, and between checkpoints
  // at row 300. Row 300 is entry 44 of the second page, and the 100 rows compared lie inside all
  // three.
  const ordered_json from_zero = page(0, 512);
  const ordered_json from_256 = page(256, 200);
  const ordered_json from_300 = page(300, 100);
  bool crossed = false;
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(from_300[i], from_zero[300 + i]) << i;
    EXPECT_EQ(from_300[i], from_256[44 + i]) << i;
    // Without a line passing beside some commit, wrongly restored lanes could go unnoticed, so the
    // fixture has to prove that it has one.
    crossed = crossed || !from_300[i]["through"].empty();
  }
  EXPECT_TRUE(crossed) << "the fixture should have lines passing rows";
  EXPECT_TRUE(from_zero[0]["through"].empty());
}

TEST(GraphRows, RowsOfTheWorkedExample) {
  GraphSpec spec{{{"M4", {"M3", "F2"}, 6},
                  {"F2", {"F1"}, 5},
                  {"M3", {"M2"}, 4},
                  {"F1", {"M2"}, 3},
                  {"M2", {"M1"}, 2},
                  {"M1", {}, 1}},
                 {{"v1", "M4", RefKind::tag},
                  {"origin/main", "M4", RefKind::remote},
                  {"main", "M4", RefKind::local},
                  {"feature", "F2", RefKind::local}},
                 "M4"};
  // Quotes, a tab, a control character and a backslash need escaping in JSON, and parsing must
  // give them back unchanged.
  spec.commits[0].summary = "Merge branch 'feature' \"now\"\t\u0001\\";
  const auto graph = make_graph(spec);
  const ordered_json page = ordered_json::parse(graph_rows_page(*graph, *view_of(*graph), 0, 128));
  ASSERT_EQ(page.size(), 6u);
  const std::string id = object_id_hex(id_of("M4"));
  // A braced list of name and value pairs becomes a JSON object, and ordered_json keeps the order
  // written here. The references come out as local, remote, tag, although the spec lists them the
  // other way round.
  const ordered_json m4 = {{"id", id},
                           {"shortId", id.substr(0, 7)},
                           {"message", "Merge branch 'feature' \"now\"\t\u0001\\"},
                           {"author", "Ann"},
                           {"timestamp", 6},
                           {"references",
                            {{{"name", "main"}, {"kind", "local"}},
                             {{"name", "origin/main"}, {"kind", "remote"}},
                             {{"name", "v1"}, {"kind", "tag"}}}},
                           {"isHead", true},
                           {"lane", 0},
                           {"color", 0},
                           {"through", ordered_json::array()},
                           {"into", ordered_json::array()},
                           {"out", {{{"lane", 0}, {"color", 0}}, {{"lane", 1}, {"color", 1}}}},
                           {"links", ordered_json::array()}};
  EXPECT_EQ(page[0].dump(), m4.dump());  // member order included
  const ordered_json& f1 = page[3];
  EXPECT_EQ(f1["message"], "F1");
  EXPECT_EQ(f1["isHead"], false);
  EXPECT_EQ(f1["references"], ordered_json::array());
  EXPECT_EQ(f1["lane"], 1);
  EXPECT_EQ(f1["color"], 1);
  // The line from M3 to M2 passes F1 on lane 0 and is listed apart from the edges of F1 itself.
  // The edge out of F1 ends on the same lane but keeps colour 1.
  EXPECT_EQ(f1["through"].dump(), R"([{"lane":0,"color":0}])");
  EXPECT_EQ(f1["into"].dump(), R"([{"lane":1,"color":1}])");
  EXPECT_EQ(f1["out"].dump(), R"([{"lane":0,"color":1}])");

  const auto branch = view_of(*graph, GraphMode::of_branch("main"));
  const ordered_json lines = ordered_json::parse(graph_rows_page(*graph, *branch, 0, 128));
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& row : lines) EXPECT_TRUE(row["through"].empty());
  // Rows 0 and 2 of this view are M4 and M2, the merge and the fork of feature. In the full view
  // M2 is row 4.
  EXPECT_EQ(lines[0]["links"].dump(), R"([{"merged":true,"branch":"feature"}])");
  EXPECT_EQ(lines[2]["links"].dump(), R"([{"merged":false,"branch":"feature"}])");
}

TEST(GraphRows, SearchMatchesEveryTermSomewhere) {
  GraphSpec spec{{{"A", {"B"}, 5, "Fix the Parser", "Zoë Ångström"},
                  {"B", {"C"}, 4, "Théme SOMBRE par défaut", "Bob"},
                  {"C", {"D"}, 3, "add parser tests", "Ann"},
                  {"D", {}, 2, "Temp \u212a sign", "Ann"}},
                 {{"main", "A", RefKind::local}}};
  const auto graph = make_graph(spec);
  const auto view = view_of(*graph);
  const auto rows = [&](std::string_view query) {
    return commit_search_match(*graph, *view, query).rows;
  };
  using Rows = std::vector<std::uint32_t>;
  // The parentheses keep the comma inside the braces from splitting the macro arguments.
  EXPECT_EQ(rows("PARSER"), (Rows{0, 2}));
  EXPECT_EQ(rows("parser fix"), (Rows{0}));
  // Terms may match in different fields: "parser" is in the summary of row 2 and "ann" is its
  // author. Row 3 has the same author but lacks the other term.
  EXPECT_EQ(rows("parser ann"), (Rows{2}));
  EXPECT_EQ(rows("ångström"), (Rows{0}));
  EXPECT_EQ(rows("ÅNGSTRÖM"), (Rows{0}));
  EXPECT_EQ(rows("sombre"), (Rows{1}));
  EXPECT_EQ(rows("théme"), (Rows{1}));
  EXPECT_EQ(rows("k\u3000sign"), (Rows{3}));  // Kelvin sign folds to k; ideographic space splits
  EXPECT_EQ(rows("nothing"), Rows{});
  const std::string hex = object_id_hex(id_of("C"));
  std::string upper = hex.substr(0, 7);
  // The cast to unsigned char matters because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(rows(upper), (Rows{2}));
  EXPECT_EQ(rows(hex), (Rows{2}));
  // An id matches by its beginning only, and a term of 41 digits is longer than the id.
  EXPECT_EQ(rows(hex + "0"), Rows{});
  EXPECT_NE(rows(hex.substr(5, 8)), Rows{2});  // inside an id is no match
  // A query without terms finds nothing, rather than matching each commit.
  for (const char* blank : {"", "   ", "\t\n\u00a0"}) {
    const CommitSearchDto result = commit_search_match(*graph, *view, blank);
    EXPECT_TRUE(result.rows.empty());
    EXPECT_EQ(result.total, 0u);
  }
  ordered_json json = commit_search_match(*graph, *view, "parser");
  EXPECT_EQ(json.dump(), R"({"rows":[0,2],"total":2})");

  // In branch mode only the shown line counts, numbered by its own rows.
  const auto line = view_of(*graph, GraphMode::of_branch("main"));
  EXPECT_EQ(commit_search_match(*graph, *line, "ann").rows, (Rows{2, 3}));
}

TEST(GraphRows, SearchAgreesWithAPlainScan) {
  // Short random summaries over a small alphabet, so terms hit word and summary boundaries.
  const std::vector<std::string> pieces = {"a", "B", "ab", "AB",     "b", " ", "x",
                                           "é", "É", "ß",  "\u212a", "k", "9"};
  GraphSpec spec;
  std::uint64_t random = 3;
  const auto next = [&] {
    return (random = random * 6364136223846793005ULL + 1442695040888963407ULL) >> 33;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string summary;
    // Joins up to 11 pieces. An empty draw is passed on as one blank, which no term can match.
    for (std::uint64_t k = next() % 12; k > 0; --k) summary += pieces[next() % pieces.size()];
    spec.commits.push_back({"S" + std::to_string(i),
                            {},
                            3000 - i,
                            summary.empty() ? " " : summary,
                            i % 5 == 0 ? "Bab" : "Ann"});
  }
  const auto graph = make_graph(spec);
  const auto view = view_of(*graph);
  // Several terms consist of hexadecimal digits, such as "ab" and "9", so they can also match the
  // beginning of an id. The authors "Bab" and "Ann" are covered by terms of their own.
  for (const std::string query : {"a", "ab", "ba", "AB b", "aba", "bb", "éb", "ss", "k", "kk", "x9",
                                  "9 a", "bab", "ann", "aaaaaaaaaaaaaaaaa", "b ab ba"}) {
    // The slow reference answer: lower the case, split at blanks, then demand that each term is in
    // the summary, in the author or at the start of the id. A change to the matching rules must be
    // made here as well.
    std::vector<std::string> terms;
    std::istringstream words(to_lower_case(query));
    for (std::string word; words >> word;) terms.push_back(word);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t r = 0; r < view->row_count(); ++r) {
      const CommitIndex c = view->commit_of(r);
      const std::string summary = to_lower_case(graph->commits.summary(c));
      const std::string author = to_lower_case(graph->commits.author(c));
      const std::string id = object_id_hex(graph->commits.id(c));
      const bool all = std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
        return summary.find(term) != std::string::npos || author.find(term) != std::string::npos ||
               id.starts_with(term);
      });
      if (all) expected.push_back(r);
    }
    EXPECT_EQ(commit_search_match(*graph, *view, query).rows, expected) << query;
  }
}

TEST(GraphRows, SearchCapsTheRowListButCountsEverything) {
  const auto graph = make_graph(test_graphs::linear(12000));
  const auto view = view_of(*graph);
  // Each summary starts with "C", so the total is the whole history, while the list stops after
  // the first 10000 rows in view order.
  const CommitSearchDto result = commit_search_match(*graph, *view, "c");
  EXPECT_EQ(result.total, 12000u);
  ASSERT_EQ(result.rows.size(), 10000u);
  EXPECT_EQ(result.rows.front(), 0u);
  EXPECT_EQ(result.rows.back(), 9999u);
}

TEST(GraphRows, LocateFindsTheRowOfTheView) {
  GraphSpec spec{{{"M2", {"M1", "F1"}, 3}, {"F1", {"M1"}, 2}, {"M1", {}, 1}},
                 {{"main", "M2", RefKind::local}}};
  const auto graph = make_graph(spec);
  EXPECT_EQ(locate_row(*graph, *view_of(*graph), id_of("F1")), 1u);
  EXPECT_EQ(locate_row(*graph, *view_of(*graph), id_of("elsewhere")), std::nullopt);
  const auto line = view_of(*graph, GraphMode::of_branch("main"));
  // M1 is row 2 in the full view but row 1 here, because F1 has no row on the line of main.
  EXPECT_EQ(locate_row(*graph, *line, id_of("M1")), 1u);
  EXPECT_EQ(locate_row(*graph, *line, id_of("F1")), std::nullopt);
}

TEST(GraphRows, SummaryOfTheOpenedGraph) {
  // The graph and its view end with this call, so the returned summary must not refer to them.
  const auto summary_of = [](const GraphSpec& spec, const GraphMode& mode = GraphMode::all()) {
    const auto graph = make_graph(spec);
    return to_graph_summary_dto(graph_summary(*graph, *view_of(*graph, mode)));
  };
  GraphSpec unborn;
  unborn.current_branch = "main";
  // An unborn branch still gives a version and a default branch, although the branch list is
  // empty. The version is text: as a JSON number of this size it would lose digits in readers that
  // use doubles.
  EXPECT_EQ(summary_of(unborn).dump(),
            R"({"version":"6555321491750269832","rowCount":0,"laneCount":0,"linkedBranchCount":0,)"
            R"("branches":[],"currentBranch":"main","defaultBranch":"main"})");

  GraphSpec detached{{{"A", {}, 1}},
                     {{"master", "A", RefKind::local},
                      {"v1", "A", RefKind::tag},
                      {"main", "A", RefKind::local},
                      {"origin/main", "A", RefKind::remote}},
                     "A"};
  const ordered_json both = summary_of(detached);
  // HEAD names a commit but no branch, so the current branch is null, while main is still chosen
  // over master.
  EXPECT_EQ(both["currentBranch"], nullptr);
  EXPECT_EQ(both["defaultBranch"], "main");
  // Local branches come before remote ones, main before master despite the order in the spec, and
  // the tag is left out.
  EXPECT_EQ(both["branches"].dump(),
            R"([{"name":"main","kind":"local"},{"name":"master","kind":"local"},)"
            R"({"name":"origin/main","kind":"remote"}])");

  GraphSpec remote_only{
      {{"A", {}, 1}}, {{"origin/main", "A", RefKind::remote}, {"v1", "A", RefKind::tag}}, "A"};
  // A remote main is not enough for a default branch.
  EXPECT_EQ(summary_of(remote_only)["defaultBranch"], nullptr);
  GraphSpec tags_only{{{"A", {}, 1}}, {{"v1", "A", RefKind::tag}}, "A"};
  EXPECT_EQ(summary_of(tags_only)["branches"], ordered_json::array());

  // Links naming two branches and one without a name count three.
  GraphSpec linked{{{"M3", {"M2", "C1"}, 9, "Merge commit 'abc'"},
                    {"M2", {"M1", "B1"}, 8, "Merge branch 'b'"},
                    {"X", {"M1"}, 7},
                    {"C1", {"M0"}, 6},
                    {"B1", {"M0"}, 5},
                    {"M1", {"M0"}, 4},
                    {"M0", {}, 3}},
                   {{"main", "M3", RefKind::local},
                    {"side", "B1", RefKind::local},
                    {"other", "X", RefKind::remote},
                    {"on-line", "M1", RefKind::local}}};
  // The line is M3, M2, M1, M0. The links name side, through B1, and other, through X, and C1 adds
  // one without a name. side counts once although it has both a merge and a fork, "b" from the
  // summary gives way to the reference, and on-line sits on the line itself.
  EXPECT_EQ(summary_of(linked, GraphMode::of_branch("main"))["linkedBranchCount"], 3);
  EXPECT_EQ(summary_of(linked, GraphMode::of_branch("main"))["rowCount"], 4);
  // The view of the whole graph draws the branches as lanes and has no links to count.
  EXPECT_EQ(summary_of(linked)["linkedBranchCount"], 0);
}

}  // namespace
}  // namespace tarnbeck::domain
