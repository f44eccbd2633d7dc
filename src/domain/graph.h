#pragma once
// The commit graph of one repository: the walked commits in compact storage, the references
// shown on them, the parent links as indexes and the row order. Built once per repository
// state and then shared read-only between threads; only its view cache changes afterwards.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/checks.h"

namespace tarnbeck::domain {

// Commit indexes are positions in the walk's list; every graph structure refers to commits by
// them.
using CommitIndex = std::uint32_t;

// Maps commit ids to their positions in an id list it does not own. Open addressing over 32-bit
// slots keeps it at about eight bytes per commit.
class CommitIdIndex {
 public:
  CommitIdIndex();
  std::optional<CommitIndex> find(std::span<const ObjectId> ids, const ObjectId& id) const;
  // Adds ids[index], which must not be present yet.
  void insert(std::span<const ObjectId> ids, CommitIndex index);
  // Fetches the slot where `id` would be, ahead of a find or insert.
  void prefetch(const ObjectId& id) const;
  // Once no more ids come: a table just large enough for a short probe of the ids it holds.
  void compact();
  std::size_t memory_bytes() const {
    return slots_.capacity() * sizeof(std::uint32_t) + tagged_.capacity() * sizeof(std::uint64_t);
  }

 private:
  std::uint32_t hash_of(const ObjectId& id) const;
  static std::size_t slot_of(std::uint32_t hash, std::size_t size) {
    // Any table size: the hash scaled to it rather than masked.
    return static_cast<std::size_t>((std::uint64_t{hash} * size) >> 32);
  }
  void grow(std::size_t capacity);

  // While ids come in, a slot holds the commit index and the id's hash, so that neither a
  // probe past other ids nor a growth has to read the ids themselves; compact() keeps the
  // index alone, which is all the lookups after the walk need.
  std::vector<std::uint64_t> tagged_;  // hash << 32 | commit index, or kEmpty
  std::vector<std::uint32_t> slots_;   // commit index, or kEmpty
  std::size_t used_ = 0;
  std::uint64_t seed_;
};

// The parent ids of one walked commit, in the order the commit lists them.
class ParentIds {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const ObjectId& operator[](std::size_t i) const;

  class iterator {
   public:
    using value_type = ObjectId;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const ParentIds* owner, std::size_t i) : owner_(owner), i_(i) {}
    const ObjectId& operator*() const { return (*owner_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      auto old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const ParentIds* owner_ = nullptr;
    std::size_t i_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  friend class WalkedCommits;
  ParentIds(std::span<const std::uint32_t> entries, std::span<const ObjectId> ids,
            std::span<const ObjectId> outside)
      : entries_(entries), ids_(ids), outside_(outside) {}
  std::span<const std::uint32_t> entries_;
  std::span<const ObjectId> ids_;
  std::span<const ObjectId> outside_;
};

// One commit of the history walk, read from the walked list.
struct WalkedCommit {
  ObjectId id;
  ParentIds parents;
  std::string_view author;
  std::string summary;
  std::int64_t time;  // committer time, seconds since the epoch
};

// Every summary in one text, in walk order: summary i is text[ends[i-1], ends[i]).
struct SummaryTable {
  std::string text;
  std::vector<std::uint32_t> ends;
  std::string_view operator[](std::uint32_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

// The walked commits in walk order. Whole histories of several repositories stay in memory, so
// the fields live in flat arrays: summaries in one text arena (packed once the graph is built),
// author names interned, parents as commit indexes (ids outside the walk kept apart), exact-size
// storage throughout.
class WalkedCommits {
 public:
  // A parent entry with this bit set is an index into the outside ids, not a commit index.
  static constexpr std::uint32_t kOutside = 0x80000000u;
  // Packed summaries come in blocks of this many commits in row order: a page of rows opens a
  // few of them, and neighbouring commits share the words that compress.
  static constexpr std::uint32_t kSummariesPerBlock = 64;

  std::uint32_t size() const { return static_cast<std::uint32_t>(ids_.size()); }
  bool empty() const { return ids_.empty(); }
  WalkedCommit operator[](CommitIndex i) const;

  const ObjectId& id(CommitIndex i) const { return ids_[i]; }
  std::int64_t time(CommitIndex i) const {
    return wide_times_.empty() ? time_base_ + time_offsets_[i] : wide_times_[i];
  }
  // One summary; a SummaryReader reads many faster.
  std::string summary(CommitIndex i) const;
  std::string_view author(CommitIndex i) const { return author_name(author_number(i)); }
  std::uint32_t author_number(CommitIndex i) const {
    return author_of_.empty() ? narrow_authors_[i] : author_of_[i];
  }
  std::uint32_t author_count() const { return static_cast<std::uint32_t>(author_ends_.size()); }
  std::string_view author_name(std::uint32_t number) const;
  ParentIds parents(CommitIndex i) const;
  std::span<const std::uint32_t> parent_entries(CommitIndex i) const;

  std::span<const ObjectId> ids() const { return ids_; }
  SummaryTable all_summaries() const;
  // Compresses the summaries in blocks of consecutive commits of `sequence` (every commit once),
  // on up to `threads` threads, in place of the text arena.
  void pack_summaries(std::span<const CommitIndex> sequence, unsigned threads);
  std::span<const std::uint32_t> parent_begins() const { return parent_begin_; }
  std::span<const std::uint32_t> all_parent_entries() const { return parent_entries_; }
  bool has_outside_parents() const { return !outside_.empty(); }

  std::optional<CommitIndex> find(const ObjectId& id) const { return index_.find(ids_, id); }
  std::size_t memory_bytes() const;

 private:
  friend class WalkedCommitsBuilder;
  friend class SummaryReader;
  std::string_view packed_block(std::uint32_t block) const {
    return std::string_view(text_).substr(block_begins_[block],
                                          block_begins_[block + 1] - block_begins_[block]);
  }

  std::vector<ObjectId> ids_;
  // Times as offsets from the earliest, unless they span more than 32 bits; author numbers in
  // 16 bits unless there are more authors.
  std::int64_t time_base_ = 0;
  std::vector<std::uint32_t> time_offsets_;
  std::vector<std::int64_t> wide_times_;
  std::vector<std::uint16_t> narrow_authors_;
  std::vector<std::uint32_t> author_of_;
  // Until packed: summary i is text_[ends[i-1], ends[i]). Packed: text_ holds the compressed
  // blocks, each the lengths-first summaries of its commits; position_of_ is a commit's place
  // in the packed sequence, and the ends are gone.
  std::vector<std::uint32_t> summary_ends_;
  std::string text_;
  std::vector<std::uint32_t> block_begins_;  // one per block, then the end; empty until packed
  std::vector<std::uint32_t> position_of_;
  std::vector<std::uint32_t> author_ends_;  // into author_text_
  std::string author_text_;
  std::vector<std::uint32_t> parent_begin_;  // size() + 1 entries
  std::vector<std::uint32_t> parent_entries_;
  std::vector<ObjectId> outside_;
  CommitIdIndex index_;
};

// Reads summaries one after the other, keeping the last block it opened: commits near each
// other in walk order share one. A view lasts until the next read.
class SummaryReader {
 public:
  explicit SummaryReader(const WalkedCommits& commits) : commits_(commits) {}
  std::string_view operator()(CommitIndex i);

 private:
  const WalkedCommits& commits_;
  std::string block_;
  std::vector<std::uint32_t> offsets_;  // where each summary of the block starts, then the end
  std::uint32_t block_index_ = 0xFFFFFFFFu;
};

// Fills a WalkedCommits in walk order. Ids are discovered (given their index) before they are
// filled, so the walk can use the builder as its seen set.
class WalkedCommitsBuilder {
 public:
  // The index of `id`, and whether it was new (then it is queued at the end).
  std::pair<CommitIndex, bool> discover(const ObjectId& id);
  std::optional<CommitIndex> find(const ObjectId& id) const {
    return out_.index_.find(out_.ids_, id);
  }
  // Fetches what discovering `id` will read, a little ahead of it.
  void prefetch(const ObjectId& id) const { out_.index_.prefetch(id); }
  std::uint32_t discovered() const { return out_.size(); }
  std::uint32_t filled() const { return static_cast<std::uint32_t>(times_.size()); }
  const ObjectId& id(CommitIndex i) const { return out_.ids_[i]; }

  std::uint32_t intern_author(std::string_view name);

  // The parents of the commit being filled, in order, then the commit itself.
  void add_parent(CommitIndex parent) { out_.parent_entries_.push_back(parent); }
  // A parent that the walk does not follow; resolved to an index at the end if it was reached
  // some other way.
  void add_unfollowed_parent(const ObjectId& id);
  void finish_commit(std::uint32_t author, std::string_view summary, std::int64_t time);

  // Every discovered commit must have been filled.
  WalkedCommits build() &&;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  WalkedCommits out_;
  std::vector<std::int64_t> times_;  // narrowed by build()
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> author_lookup_;
};

enum class RefKind : std::uint8_t { local = 0, remote = 1, tag = 2 };

std::string_view ref_kind_name(RefKind kind);

struct GraphRef {
  std::string name;  // without its refs/heads/, refs/remotes/ or refs/tags/ prefix
  ObjectId target;   // the commit after peeling
  RefKind kind;
  friend bool operator==(const GraphRef&, const GraphRef&) = default;
};

struct RefsSnapshot {
  std::vector<GraphRef> refs;  // in reading order
  std::optional<ObjectId> head;
  std::optional<std::string> current_branch;
};

// Stable sort: local, remote, tag; then by name, byte by byte.
void sort_graph_refs(std::vector<GraphRef>& refs);

// The 64-bit fingerprint of a snapshot: SipHash-1-3 over its references in reading order, HEAD
// and the current branch.
std::uint64_t graph_version(const RefsSnapshot& snapshot);

// Kahn's order: every commit after all of its children, the newest ready commit first, equal
// times by smaller index.
std::vector<CommitIndex> topological_order(const WalkedCommits& commits,
                                           std::span<const std::uint32_t> parent_begin,
                                           std::span<const std::uint32_t> parent_index);

struct GraphMode {
  enum class Kind : std::uint8_t { all, branch };
  Kind kind = Kind::all;
  std::string branch;  // only for Kind::branch

  static GraphMode all() { return {}; }
  static GraphMode of_branch(std::string name) { return {Kind::branch, std::move(name)}; }
  friend bool operator==(const GraphMode& a, const GraphMode& b) {
    return a.kind == b.kind && (a.kind == Kind::all || a.branch == b.branch);
  }
};

struct GraphView;
struct SearchTexts;

struct CommitGraph {
  std::string path;
  WalkedCommits commits;
  std::vector<CommitIndex> order;
  std::vector<GraphRef> refs;  // sorted
  std::optional<std::string> current_branch;
  std::optional<CommitIndex> head;
  std::uint64_t version = 0;

  // The in-graph parents of a commit, in parent order.
  std::span<const CommitIndex> parents(CommitIndex i) const;
  std::span<const std::uint32_t> parent_begins() const;
  std::span<const CommitIndex> all_parents() const;
  // Indexes into `refs` of the references leading to a commit, in `refs` order.
  std::span<const std::uint32_t> refs_of(CommitIndex i) const;
  std::optional<CommitIndex> index_of(const ObjectId& id) const { return commits.find(id); }
  std::size_t memory_bytes() const;

  // Per-mode views, filled by graph_view under their own lock.
  struct ViewCache {
    std::mutex mutex;
    std::vector<std::pair<GraphMode, std::shared_ptr<const GraphView>>> entries;
  };
  mutable ViewCache views;

  // Case-folded texts for search, prepared on the first search of this graph.
  mutable std::once_flag search_once;
  mutable std::shared_ptr<const SearchTexts> search_texts;

  // Filled only when some walked parent lies outside the walk; else the walk's entries serve.
  std::vector<std::uint32_t> own_parent_begin;
  std::vector<CommitIndex> own_parents;
  std::vector<CommitIndex> ref_commits;  // sorted, parallel to ref_indexes
  std::vector<std::uint32_t> ref_indexes;
};

// Orders the commits and packs their summaries in that order, on up to `threads` threads.
std::shared_ptr<const CommitGraph> build_commit_graph(std::string path, RefsSnapshot snapshot,
                                                      WalkedCommits commits, std::uint64_t version,
                                                      unsigned threads = 1);

}  // namespace tarnbeck::domain
