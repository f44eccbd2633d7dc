#pragma once
// What the graph commands answer: pages of rows ready to draw, the rows matching a search, the
// row of a commit, and the summary of an opened graph.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/graph.h"
#include "domain/graph_layout.h"

namespace tarnbeck::domain {

inline constexpr std::uint64_t kMaxPageRows = 512;
inline constexpr std::size_t kMaxSearchRows = 10000;

// Rows offset to offset + limit (at most 512) of the view, each with its commit's texts and
// references and the lines that pass it, as the JSON array the interface receives (written
// straight to text: a page is drawn on every scroll). Its cost does not depend on where the
// page lies.
std::string graph_rows_page(const CommitGraph& graph, const GraphView& view, std::uint64_t offset,
                            std::uint64_t limit);

struct CommitSearchDto {
  std::vector<std::uint32_t> rows;  // ascending, at most 10000
  std::uint64_t total = 0;          // every matching row
};
void to_json(nlohmann::ordered_json& json, const CommitSearchDto& result);

// Rows whose commit holds every term of the query, each in its summary or author (ignoring
// case) or as a prefix of its id.
CommitSearchDto commit_search_match(const CommitGraph& graph, const GraphView& view,
                                    std::string_view query);

// The first row showing the commit with this id.
std::optional<std::uint32_t> locate_row(const CommitGraph& graph, const GraphView& view,
                                        const ObjectId& id);

// Append JSON arrays of {"name", "kind"} and of {"lane", "color"} to `out`.
void write_graph_refs_json(std::string& out, const CommitGraph& graph,
                           std::span<const std::uint32_t> refs);
void write_lane_edges_json(std::string& out, std::span<const LaneEdge> edges);

// The branch the interface offers first: HEAD's branch, else main, else master.
std::optional<std::string> default_branch(const CommitGraph& graph);
// Distinct branch names among the links; links without a name count as one more.
std::uint64_t count_linked_branches(const GraphView& view);

struct GraphSummary {
  std::uint64_t version;
  std::uint32_t row_count;
  std::uint32_t lane_count;
  std::uint64_t linked_branch_count;
  std::vector<GraphRef> branches;  // every non-tag reference, in the graph's order
  std::optional<std::string> current_branch;
  std::optional<std::string> default_branch;
};
GraphSummary graph_summary(const CommitGraph& graph, const GraphView& view);
nlohmann::ordered_json to_graph_summary_dto(const GraphSummary& summary);

}  // namespace tarnbeck::domain
