#pragma once
// Commit graphs built in memory from named commits, for the graph's domain tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/graph.h"

namespace tarnbeck::domain::test_graphs {

struct CommitSpec {
  std::string name;
  std::vector<std::string> parents;
  std::int64_t time = 0;
  std::string summary;  // the name when empty
  std::string author = "Ann";
};

struct RefSpec {
  std::string name;
  std::string target;  // a commit name
  RefKind kind = RefKind::local;
};

struct OutsideRef {
  std::string name;
  RefKind kind = RefKind::local;
};

struct GraphSpec {
  std::vector<CommitSpec> commits;  // in walk order
  std::vector<RefSpec> refs;        // in reading order
  std::optional<std::string> head;
  std::vector<OutsideRef> outside_refs;  // references to a commit that is not in the graph
  std::optional<std::string> current_branch;
};

// A stable id per name.
inline ObjectId id_of(const std::string& name) {
  std::uint64_t state = 1469598103934665603ULL;
  for (const char c : name) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  ObjectId id{};
  for (auto& byte : id) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    byte = static_cast<std::uint8_t>(state >> 56);
  }
  return id;
}

inline std::shared_ptr<const CommitGraph> make_graph(const GraphSpec& spec) {
  WalkedCommitsBuilder builder;
  for (const CommitSpec& c : spec.commits) builder.discover(id_of(c.name));
  for (const CommitSpec& c : spec.commits) {
    for (const std::string& parent : c.parents) {
      if (const auto found = builder.find(id_of(parent))) {
        builder.add_parent(*found);
      } else {
        builder.add_unfollowed_parent(id_of(parent));
      }
    }
    builder.finish_commit(builder.intern_author(c.author), c.summary.empty() ? c.name : c.summary,
                          c.time);
  }
  RefsSnapshot snapshot;
  for (const RefSpec& ref : spec.refs)
    snapshot.refs.push_back({ref.name, id_of(ref.target), ref.kind});
  for (const OutsideRef& ref : spec.outside_refs) {
    snapshot.refs.push_back({ref.name, id_of("outside " + ref.name), ref.kind});
  }
  if (spec.head) snapshot.head = id_of(*spec.head);
  snapshot.current_branch = spec.current_branch;
  const std::uint64_t version = graph_version(snapshot);
  return build_commit_graph("/test", std::move(snapshot), std::move(builder).build(), version);
}

// C0 (root) to C{count-1} (tip, on main), one minute apart.
inline GraphSpec linear(std::uint32_t count) {
  GraphSpec spec;
  for (std::uint32_t i = count; i-- > 0;) {
    CommitSpec c{"C" + std::to_string(i), {}, 60 * static_cast<std::int64_t>(i)};
    if (i > 0) c.parents.push_back("C" + std::to_string(i - 1));
    spec.commits.push_back(std::move(c));
  }
  if (count > 0) spec.refs.push_back({"main", "C" + std::to_string(count - 1), RefKind::local});
  return spec;
}

}  // namespace tarnbeck::domain::test_graphs
