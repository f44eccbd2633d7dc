#pragma once
// Lanes and colours of the rows of a commit graph, in two display modes: every commit ("all"),
// or the first-parent line of one branch with links to the branches that meet it ("branch").
// A view is computed once per mode and graph and then shared read-only.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/error_kind.h"
#include "domain/graph.h"

namespace tarnbeck::domain {

// One line end at a row. Colour 0 is the primary line's; allocated lanes cycle through 1 to 7.
struct LaneEdge {
  std::uint32_t lane;
  std::uint8_t color;
  friend bool operator==(const LaneEdge&, const LaneEdge&) = default;
};

// The lines crossing the gap between two rows: lane to colour, in ascending lane order.
using LaneState = std::map<std::uint32_t, std::uint8_t>;

struct LayoutRow {
  std::span<const LaneEdge> into;  // lines ending at the dot, by lane
  std::span<const LaneEdge> out;   // lines leaving it towards the parents, in parent order
  CommitIndex commit;
  std::uint32_t lane;
  std::uint8_t color;
};

struct GraphLink {
  std::optional<std::string> branch;
  bool merged;  // merged in at this merge commit; false where the branch forks off
  friend bool operator==(const GraphLink&, const GraphLink&) = default;
};

class GraphView {
 public:
  std::uint32_t row_count() const { return static_cast<std::uint32_t>(commits_.size()); }
  LayoutRow row(std::uint32_t i) const;
  CommitIndex commit_of(std::uint32_t i) const { return commits_[i]; }
  std::span<const CommitIndex> row_commits() const { return commits_; }
  // Entry k is the state before row 256 * k.
  const std::vector<LaneState>& checkpoints() const { return checkpoints_; }
  std::span<const GraphLink> links_of(CommitIndex commit) const;
  const std::unordered_map<CommitIndex, std::vector<GraphLink>>& links() const { return links_; }
  std::uint32_t lane_count() const { return lane_count_; }
  std::size_t memory_bytes() const;

  class Builder;

 private:
  std::vector<CommitIndex> commits_;
  std::vector<std::uint32_t> lanes_;
  std::vector<std::uint8_t> colors_;
  std::vector<std::uint32_t>
      edge_begin_;                        // row i: into from edge_begin_[i], out from out_begin_[i]
  std::vector<std::uint32_t> out_begin_;  // to edge_begin_[i + 1]
  std::vector<LaneEdge> edges_;
  std::vector<LaneState> checkpoints_;
  std::unordered_map<CommitIndex, std::vector<GraphLink>> links_;
  std::uint32_t lane_count_ = 0;
};

inline constexpr std::uint32_t kCheckpointInterval = 256;

// The view of `graph` for `mode`, computed on first request and then cached in the graph;
// unknownBranch when a branch mode names no local or remote branch of the graph.
[[nodiscard]] std::expected<std::shared_ptr<const GraphView>, ErrorKind> graph_view(
    const CommitGraph& graph, const GraphMode& mode);

// The start commit, its first parent, and so on; it ends after a root and before any repeat.
std::vector<CommitIndex> first_parent_chain(const CommitGraph& graph, CommitIndex start);

// Advances a lane state over one row: the row's incoming lanes leave, its outgoing ones join
// (a lane already present keeps its colour; lane 0 always has colour 0).
void apply_layout_row(LaneState& state, const LayoutRow& row);

// Stable sort by lane.
void sort_lane_edges(std::vector<LaneEdge>& edges);

// The branch a merge summary names ("Merge branch 'x'", "Merge remote-tracking branch 'x'",
// "Merge pull request #n from owner/x"), if any.
std::optional<std::string> merged_branch_name(std::string_view summary);

}  // namespace tarnbeck::domain
