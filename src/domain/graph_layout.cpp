/*
 * Turns a built commit graph into rows of lanes and coloured edges, either for the whole graph or
 * for one branch's first-parent line. A request goes through graph_view, which answers from the
 * graph's cache or runs one of two layouts; both feed rows in display order to a builder that
 * hands over an immutable view. Rows store only the edges entering and leaving them, so the lanes
 * open at a row are found by taking the nearest earlier checkpoint and replaying the rows after
 * it. The running state during layout and that replay must therefore follow identical rules.
 */
#include "domain/graph_layout.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <set>

#include "domain/graph_text.h"

namespace tarnbeck::domain {

// Appends rows in order; the only writer of a view.
class GraphView::Builder {
 public:
  explicit Builder(std::size_t rows) {
    view_.commits_.reserve(rows);
    view_.lanes_.reserve(rows);
    view_.colors_.reserve(rows);
    // One entry more than there are rows, so the end of the last row needs no special case.
    view_.edge_begin_.reserve(rows + 1);
    view_.out_begin_.reserve(rows);
    view_.edge_begin_.push_back(0);
  }

  // Both edge lists of a row lie back to back in one array. A first row with two edges in and one
  // out gives out_begin_ 2 and edge_begin_ 0, 3. Rows must come in display order, since a row's
  // number is simply its position here.
  void add_row(CommitIndex commit, std::uint32_t lane, std::uint8_t color,
               std::span<const LaneEdge> into, std::span<const LaneEdge> out) {
    view_.commits_.push_back(commit);
    view_.lanes_.push_back(lane);
    view_.colors_.push_back(color);
    view_.edges_.insert(view_.edges_.end(), into.begin(), into.end());
    view_.out_begin_.push_back(static_cast<std::uint32_t>(view_.edges_.size()));
    view_.edges_.insert(view_.edges_.end(), out.begin(), out.end());
    view_.edge_begin_.push_back(static_cast<std::uint32_t>(view_.edges_.size()));
  }
  void add_checkpoint(LaneState state) { view_.checkpoints_.push_back(std::move(state)); }
  void add_link(CommitIndex commit, GraphLink link) {
    view_.links_[commit].push_back(std::move(link));
  }
  void set_lane_count(std::uint32_t count) { view_.lane_count_ = count; }

  // Moves the view out, so this is the last call on a builder; links and checkpoints must be in
  // place before it.
  std::shared_ptr<const GraphView> finish() {
    view_.edges_.shrink_to_fit();
    view_.checkpoints_.shrink_to_fit();
    return std::make_shared<const GraphView>(std::move(view_));
  }

 private:
  GraphView view_;
};

// The spans point into the view's own storage and last only as long as the view. `i` must be below
// the row count.
LayoutRow GraphView::row(std::uint32_t i) const {
  const std::span<const LaneEdge> edges(edges_);
  return {edges.subspan(edge_begin_[i], out_begin_[i] - edge_begin_[i]),
          edges.subspan(out_begin_[i], edge_begin_[i + 1] - out_begin_[i]), commits_[i], lanes_[i],
          colors_[i]};
}

std::span<const GraphLink> GraphView::links_of(CommitIndex commit) const {
  const auto found = links_.find(commit);
  if (found == links_.end()) return {};
  return found->second;
}

// An estimate: the text of link names and the nodes of the link map are not counted.
std::size_t GraphView::memory_bytes() const {
  std::size_t bytes = sizeof(GraphView) + commits_.capacity() * sizeof(CommitIndex) +
                      lanes_.capacity() * sizeof(std::uint32_t) + colors_.capacity() +
                      edge_begin_.capacity() * sizeof(std::uint32_t) +
                      out_begin_.capacity() * sizeof(std::uint32_t) +
                      edges_.capacity() * sizeof(LaneEdge) +
                      checkpoints_.capacity() * sizeof(LaneState);
  // A tree node of the standard map: three pointers, a colour and the value.
  constexpr std::size_t kNode =
      4 * sizeof(void*) + sizeof(std::pair<const std::uint32_t, std::uint8_t>);
  for (const LaneState& state : checkpoints_) bytes += state.size() * kNode;
  for (const auto& [commit, links] : links_)
    bytes += sizeof(commit) + links.capacity() * sizeof(GraphLink);
  return bytes;
}

// Moves the state from before a row to after it. Erasing comes first because a line that goes
// straight on is in both lists: with lane 2 in and out, the opposite order would lose it. emplace
// leaves a lane that is already open its colour, so a line joining it does not recolour it.
void apply_layout_row(LaneState& state, const LayoutRow& row) {
  for (const LaneEdge& edge : row.into) state.erase(edge.lane);
  for (const LaneEdge& edge : row.out) state.emplace(edge.lane, edge.lane == 0 ? 0 : edge.color);
}

// Stable, so edges on the same lane keep their order of arrival.
void sort_lane_edges(std::vector<LaneEdge>& edges) {
  std::stable_sort(edges.begin(), edges.end(),
                   [](const LaneEdge& a, const LaneEdge& b) { return a.lane < b.lane; });
}

std::vector<CommitIndex> first_parent_chain(const CommitGraph& graph, CommitIndex start) {
  std::vector<CommitIndex> chain;
  std::vector<bool> listed(graph.commits.size(), false);
  for (CommitIndex current = start;;) {
    // Ends the walk should the parent links ever lead back to a listed commit.
    if (listed[current]) break;
    listed[current] = true;
    chain.push_back(current);
    const auto parents = graph.parents(current);
    if (parents.empty()) break;
    current = parents[0];
  }
  return chain;
}

// Recognises the usual merge subjects: "Merge branch 'fix' into main" gives "fix", and "Merge pull
// request #12 from team/ui/menu" gives "ui/menu". Other subjects give no name.
std::optional<std::string> merged_branch_name(std::string_view summary) {
  for (const std::string_view prefix :
       {std::string_view("Merge branch '"), std::string_view("Merge remote-tracking branch '")}) {
    if (summary.starts_with(prefix)) {
      const std::string_view rest = summary.substr(prefix.size());
      // Without a closing quote find returns npos, and the whole rest becomes the name.
      return std::string(rest.substr(0, rest.find('\'')));
    }
  }
  constexpr std::string_view pull = "Merge pull request ";
  if (!summary.starts_with(pull)) return std::nullopt;
  const std::size_t from = summary.find(" from ", pull.size());
  if (from == std::string_view::npos) return std::nullopt;
  std::size_t position = from + 6;
  std::string_view word = next_word(summary, position);
  if (word.empty()) return std::nullopt;
  // Drops only the part up to the first slash, the owner of the source branch; later slashes
  // belong to the branch name.
  if (const std::size_t slash = word.find('/'); slash != std::string_view::npos) {
    word.remove_prefix(slash + 1);
  }
  return std::string(word);
}

namespace {

constexpr std::uint8_t kNoLane = 0xFF;  // colour slot of a lane not in the running state
// Ends lists and marks "no commit". Parent entries reserve the top bit, so a commit index never
// reaches this value.
constexpr CommitIndex kNone = 0xFFFFFFFFu;

// `exists` tells a missing branch from one whose commit was not walked; both return no index.
std::optional<CommitIndex> local_ref_commit(const CommitGraph& graph, std::string_view name,
                                            bool* exists) {
  for (const GraphRef& ref : graph.refs) {
    if (ref.kind == RefKind::local && ref.name == name) {
      *exists = true;
      return graph.index_of(ref.target);
    }
  }
  *exists = false;
  return std::nullopt;
}

// The commit where the primary line of "all" mode starts, if there is one.
std::optional<CommitIndex> primary_start(const CommitGraph& graph) {
  for (const std::string_view name : {std::string_view("main"), std::string_view("master")}) {
    bool exists = false;
    const auto commit = local_ref_commit(graph, name, &exists);
    // The first name that exists decides. If main exists but its commit is not in the graph, the
    // line starts at HEAD and master is not tried.
    if (exists) return commit ? commit : graph.head;
  }
  return graph.head;
}

// Lines waiting for a commit, as small linked lists over one pool, indexed by commit.
class WaitingTable {
 public:
  explicit WaitingTable(std::size_t commits) : head_(commits, kNone), tail_(commits, kNone) {}

  bool empty(CommitIndex commit) const { return head_[commit] == kNone; }

  void append(CommitIndex commit, LaneEdge edge) {
    std::uint32_t node;
    // Nodes given back by take() are reused first, so the pool grows only to the largest number of
    // lines waiting at once.
    if (free_ != kNone) {
      node = free_;
      free_ = nodes_[node].next;
      nodes_[node] = {edge, kNone};
    } else {
      node = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back({edge, kNone});
    }
    if (head_[commit] == kNone) {
      head_[commit] = node;
    } else {
      nodes_[tail_[commit]].next = node;
    }
    tail_[commit] = node;
  }

  // The first edge of the smallest lane.
  LaneEdge smallest(CommitIndex commit) const {
    // The commit must have a waiting line, otherwise head_ holds no valid node.
    LaneEdge best = nodes_[head_[commit]].edge;
    for (std::uint32_t n = nodes_[head_[commit]].next; n != kNone; n = nodes_[n].next) {
      if (nodes_[n].edge.lane < best.lane) best = nodes_[n].edge;
    }
    return best;
  }

  void take(CommitIndex commit, std::vector<LaneEdge>& out) {
    out.clear();
    for (std::uint32_t n = head_[commit]; n != kNone;) {
      out.push_back(nodes_[n].edge);
      // The successor has to be read before the node's link is redirected into the free list.
      const std::uint32_t next = nodes_[n].next;
      nodes_[n].next = free_;
      free_ = n;
      n = next;
    }
    head_[commit] = tail_[commit] = kNone;
  }

 private:
  struct Node {
    LaneEdge edge;
    std::uint32_t next;
  };
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> tail_;
  std::vector<Node> nodes_;
  std::uint32_t free_ = kNone;
};

// The lane state while laying out, one colour slot per lane.
class RunningState {
 public:
  // Must give the same result as apply_layout_row, or checkpoints would disagree with replayed
  // rows. Lanes that neither enter nor leave the commit pass by untouched.
  void apply(std::span<const LaneEdge> into, std::span<const LaneEdge> out) {
    for (const LaneEdge& edge : into) {
      if (edge.lane < colors_.size()) colors_[edge.lane] = kNoLane;
    }
    for (const LaneEdge& edge : out) {
      if (edge.lane >= colors_.size()) colors_.resize(edge.lane + 1, kNoLane);
      // Lane 0 is stored with colour 0 even when the edge reaching it carries the colour of a
      // joining side line.
      if (colors_[edge.lane] == kNoLane) colors_[edge.lane] = edge.lane == 0 ? 0 : edge.color;
    }
  }
  LaneState snapshot() const {
    LaneState state;
    for (std::uint32_t lane = 0; lane < colors_.size(); ++lane) {
      // Lanes come in ascending order, so the end is the right hint and each insertion takes
      // constant time on average.
      if (colors_[lane] != kNoLane) state.emplace_hint(state.end(), lane, colors_[lane]);
    }
    return state;
  }

 private:
  std::vector<std::uint8_t> colors_;
};

// Gives the primary line lane 0 and every other line the smallest free lane from 1 up. Example:
// merge M on the primary line has parents A, also primary, and B. M sends edges to lanes 0 and 1;
// B sits on lane 1 and, with A as its parent, joins lane 0, which frees lane 1. The view has two
// lanes.
std::shared_ptr<const GraphView> layout_all(const CommitGraph& graph) {
  const std::size_t n = graph.commits.size();
  std::vector<bool> primary(n, false);
  bool has_primary = false;
  if (const auto start = primary_start(graph)) {
    for (const CommitIndex c : first_parent_chain(graph, *start)) primary[c] = true;
    has_primary = true;
  }

  GraphView::Builder view(n);
  WaitingTable waiting(n);
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> free_lanes;
  std::uint32_t lane_counter = 0;
  std::uint8_t color_counter = 0;
  // The primary commit that lane 0 is currently heading for; other children of that commit join
  // lane 0 directly.
  CommitIndex pending_primary = kNone;
  RunningState state;
  std::uint32_t highest = 0;
  std::vector<LaneEdge> into;
  std::vector<LaneEdge> out;

  const auto new_lane = [&] {
    // Counting up before use makes 1 the first lane handed out; lane 0 stays reserved even when
    // there is no primary line.
    if (free_lanes.empty()) return ++lane_counter;
    const std::uint32_t lane = free_lanes.top();
    free_lanes.pop();
    return lane;
  };
  // Cycles through colours 1 to 7, the eighth new line getting 1 again. Colour 0 belongs to the
  // primary line.
  const auto new_color = [&] {
    const auto color = static_cast<std::uint8_t>(color_counter % 7 + 1);
    color_counter = static_cast<std::uint8_t>((color_counter + 1) % 7);
    return color;
  };

  // Relies on children coming before parents: by the time a commit's row is reached, all lines to
  // it are waiting. A parent placed earlier would leave its line open for good.
  for (std::size_t row = 0; row < n; ++row) {
    const CommitIndex commit = graph.order[row];
    // Taken before the row is applied, so checkpoint k is the state just above row k *
    // kCheckpointInterval.
    if (row % kCheckpointInterval == 0) view.add_checkpoint(state.snapshot());
    waiting.take(commit, into);
    if (into.size() > 1) sort_lane_edges(into);

    std::uint32_t lane;
    std::uint8_t color;
    const bool is_primary = has_primary && primary[commit];
    if (is_primary) {
      // A line may have been waiting for this commit on another lane, as when a side branch sits
      // on top of the primary tip. The commit still goes to lane 0, and that lane is released
      // below.
      lane = 0, color = 0;
      pending_primary = kNone;
    } else if (!into.empty()) {
      lane = into.front().lane, color = into.front().color;
    } else {
      lane = new_lane();
      color = new_color();
    }
    // Lines that end at this commit release their lanes before the parents are placed, so a merge
    // parent can reuse one in this same row.
    for (const LaneEdge& edge : into) {
      if (edge.lane != lane && edge.lane != 0) free_lanes.push(edge.lane);
    }

    out.clear();
    bool continued = false;
    const auto parents = graph.parents(commit);
    for (std::size_t position = 0; position < parents.size(); ++position) {
      const CommitIndex parent = parents[position];
      LaneEdge edge;
      // Appended even if side lines already wait for the parent, so that lane 0 closes and reopens
      // at the parent's row.
      if (position == 0 && is_primary && primary[parent]) {
        waiting.append(parent, {0, 0});
        pending_primary = parent;
        edge = {0, color};
      } else if (parent == pending_primary) {
        // The line to this parent is already waiting on lane 0, so nothing is appended. The edge
        // keeps this commit's colour, for merge parents too.
        edge = {0, color};
      } else if (!waiting.empty(parent)) {
        // Another child already opened a line to this parent. A first-parent edge joins it in this
        // commit's colour, a merge edge in the colour of the line it joins.
        const LaneEdge joined = waiting.smallest(parent);
        edge = {joined.lane, position == 0 ? color : joined.color};
      } else {
        // Only the first parent may inherit the commit's lane; each further parent without a
        // waiting line opens a new one.
        if (position == 0 && lane != 0) {
          edge = {lane, color};
          continued = true;
        } else {
          const std::uint32_t fresh = new_lane();
          edge = {fresh, new_color()};
        }
        waiting.append(parent, edge);
      }
      // Two parents can lead to the same lane, for example when a parent is listed twice; one edge
      // per lane is kept, the first.
      const bool duplicate = std::any_of(out.begin(), out.end(),
                                         [&](const LaneEdge& e) { return e.lane == edge.lane; });
      if (!duplicate) out.push_back(edge);
    }
    // Released only after all parents are placed, so that no merge parent of this commit is given
    // the commit's own lane.
    if (lane != 0 && !continued) free_lanes.push(lane);

    // A count rather than a lane number, hence the one added.
    highest = std::max(highest, lane + 1);
    for (const LaneEdge& edge : out) highest = std::max(highest, edge.lane + 1);
    state.apply(into, out);
    view.add_row(commit, lane, color, into, out);
  }
  view.set_lane_count(highest);
  return view.finish();
}

// Finds where side branches leave the shown line and which names their commits carry. Walks follow
// first parents and share one visited set, so the earliest walk over a commit decides its name,
// and the total work stays linear in the number of commits.
class BranchLinks {
 public:
  BranchLinks(const CommitGraph& graph, const std::vector<CommitIndex>& line,
              GraphView::Builder& view)
      : graph_(graph),
        on_line_(graph.commits.size(), false),
        name_of_(graph.commits.size(), kUnvisited),
        view_(view) {
    for (const CommitIndex c : line) on_line_[c] = true;
  }

  void walk_to_line(CommitIndex start, const std::optional<std::string>& name) {
    std::uint32_t number = kUnvisited;  // the name's entry, added on first use
    for (CommitIndex current = start;;) {
      if (on_line_[current]) {
        // A reference that points straight at the line has no side branch, so it gets no link.
        if (current != start) view_.add_link(current, {name, false});
        return;
      }
      // An earlier walk already covered the rest of the way and added any link at its end, so a
      // second name for the same stretch adds none.
      if (name_of_[current] != kUnvisited) return;
      if (number == kUnvisited) {
        number = static_cast<std::uint32_t>(names_.size());
        names_.push_back(name);
      }
      name_of_[current] = number;
      const auto parents = graph_.parents(current);
      if (parents.empty()) return;
      current = parents[0];
    }
  }

  bool on_line(CommitIndex commit) const { return on_line_[commit]; }

  // The name recorded when a walk first passed the commit; none when it recorded none.
  const std::optional<std::string>& recorded_name(CommitIndex commit) const {
    static const std::optional<std::string> kNoName;
    const std::uint32_t number = name_of_[commit];
    return number == kUnvisited ? kNoName : names_[number];
  }

 private:
  static constexpr std::uint32_t kUnvisited = 0xFFFFFFFFu;
  const CommitGraph& graph_;
  std::vector<bool> on_line_;
  std::vector<std::uint32_t> name_of_;  // per commit: index into names_, also the visited set
  std::vector<std::optional<std::string>> names_;
  GraphView::Builder& view_;
};

// Shows only the branch's first-parent chain, all on lane 0, and describes the other branches as
// links on its commits. A tip outside the walk is reported like an unknown name.
std::expected<std::shared_ptr<const GraphView>, ErrorKind> layout_branch(const CommitGraph& graph,
                                                                         const std::string& name) {
  // `refs` is sorted with local branches first, so a local branch wins over a remote one of the
  // same name.
  const auto shown = std::find_if(graph.refs.begin(), graph.refs.end(), [&](const GraphRef& ref) {
    return ref.kind != RefKind::tag && ref.name == name;
  });
  if (shown == graph.refs.end()) return std::unexpected(ErrorKind::unknownBranch);
  const auto tip = graph.index_of(shown->target);
  if (!tip) return std::unexpected(ErrorKind::unknownBranch);

  const std::vector<CommitIndex> line = first_parent_chain(graph, *tip);
  GraphView::Builder view(line.size());
  constexpr LaneEdge kLine{0, 0};
  for (std::size_t row = 0; row < line.size(); ++row) {
    // The line is open above every row but the first, so the checkpoints can be written down
    // without tracking a state.
    if (row % kCheckpointInterval == 0)
      view.add_checkpoint(row == 0 ? LaneState{} : LaneState{{0, 0}});
    const std::span<const LaneEdge> into =
        row == 0 ? std::span<const LaneEdge>() : std::span(&kLine, 1);
    const std::span<const LaneEdge> out =
        row + 1 == line.size() ? std::span<const LaneEdge>() : std::span(&kLine, 1);
    view.add_row(line[row], 0, 0, into, out);
  }
  view.set_lane_count(1);

  BranchLinks links(graph, line, view);
  // References walk before merges so that their names take precedence over names read from merge
  // subjects.
  for (const GraphRef& ref : graph.refs) {
    if (ref.kind == RefKind::tag || ref.name == name) continue;
    if (const auto commit = graph.index_of(ref.target)) links.walk_to_line(*commit, ref.name);
  }
  for (const CommitIndex merge : line) {
    const auto parents = graph.parents(merge);
    // Position 0 is the line itself; only the further parents are merged branches.
    for (std::size_t position = 1; position < parents.size(); ++position) {
      const CommitIndex parent = parents[position];
      if (links.on_line(parent)) continue;
      const auto read = merged_branch_name(graph.commits.summary(merge));
      links.walk_to_line(parent, read);
      // Looked up after the walk, since adding a name can move the stored names. A merge reading
      // "Merge branch 'old'" whose parent was passed from the reference "feature" is linked as
      // "feature"; the subject's name serves only when none was recorded.
      const auto& recorded = links.recorded_name(parent);
      view.add_link(merge, {recorded ? recorded : read, true});
    }
  }
  return view.finish();
}

}  // namespace

std::expected<std::shared_ptr<const GraphView>, ErrorKind> graph_view(const CommitGraph& graph,
                                                                      const GraphMode& mode) {
  // Held for the whole computation: a second request for the same view waits and reuses it.
  std::lock_guard lock(graph.views.mutex);
  // The comparison ignores the branch text in "all" mode, so that mode has a single entry.
  for (const auto& [cached_mode, view] : graph.views.entries) {
    if (cached_mode == mode) return view;
  }
  std::shared_ptr<const GraphView> view;
  if (mode.kind == GraphMode::Kind::all) {
    view = layout_all(graph);
  } else {
    auto branch = layout_branch(graph, mode.branch);
    // Failures are not cached; asking again for an unknown branch searches again.
    if (!branch) return std::unexpected(std::move(branch.error()));
    view = std::move(*branch);
  }
  graph.views.entries.emplace_back(mode, view);
  return view;
}

}  // namespace tarnbeck::domain
