/*
 * Builds a compact commit graph in memory from walked commits and references. WalkedCommitsBuilder
 * numbers the ids in the order they are discovered, with CommitIdIndex finding the number of an
 * id, and build() settles the unfollowed parents and narrows the storage. build_commit_graph then
 * orders the commits with children before parents, packs the summaries in that order and ties
 * references to commits. The commit number links all the arrays, so commits must be finished in
 * the order in which they were discovered.
 */
#include "domain/graph.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <queue>
#include <random>
#include <thread>

#include <zstd.h>

#include "domain/siphash.h"

namespace tarnbeck::domain {
namespace {

// Marks a free slot in both tables, so it cannot serve as a commit index. In the 64-bit table it
// is a zero hash with this index.
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

// Copied with memcpy because an id is a byte array without the alignment of a 64-bit integer.
std::uint64_t load_u64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// A per-process random seed, so that a repository crafted with colliding id prefixes cannot
// predict which ids share a probe sequence.
std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

}  // namespace

// --- CommitIdIndex --------------------------------------------------------------------------

CommitIdIndex::CommitIdIndex() : seed_(process_seed()) {}

// Mixes all 20 bytes as 8 + 8 + 4. The upper half is returned because multiplication carries
// changes upward and leaves the low bits least mixed. Slot positions depend on the result, so the
// seed must not change during the life of an index.
std::uint32_t CommitIdIndex::hash_of(const ObjectId& id) const {
  std::uint64_t h = (load_u64(id.data()) ^ seed_) * 0x9E3779B97F4A7C15ULL;
  h ^= load_u64(id.data() + 8) + std::rotl(h, 29);
  h *= 0xC2B2AE3D27D4EB4FULL;
  std::uint32_t tail;
  std::memcpy(&tail, id.data() + 16, sizeof tail);
  h ^= tail + (h >> 31);
  h *= 0x165667B19E3779F9ULL;
  return static_cast<std::uint32_t>(h >> 32);
}

namespace {
// Wraps by comparison, since compact() chooses sizes that need not be powers of two.
std::size_t next_slot(std::size_t slot, std::size_t size) { return slot + 1 == size ? 0 : slot + 1; }
}  // namespace

// Probes slot after slot until the id or a free slot turns up; both tables keep free slots, so the
// loops end. tagged_ answers while ids are being added, and slots_ once compact() has emptied it.
// `ids` must be the array whose positions were inserted.
std::optional<CommitIndex> CommitIdIndex::find(std::span<const ObjectId> ids,
                                               const ObjectId& id) const {
  const std::uint32_t hash = hash_of(id);
  if (!tagged_.empty()) {
    for (std::size_t slot = slot_of(hash, tagged_.size());; slot = next_slot(slot, tagged_.size())) {
      const std::uint64_t entry = tagged_[slot];
      if (entry == kEmpty) return std::nullopt;
      const auto index = static_cast<std::uint32_t>(entry);
      // The stored hash spares a read of `ids` when it differs; when it matches, the full id still
      // decides.
      if (entry >> 32 == hash && ids[index] == id) return index;
    }
  }
  if (slots_.empty()) return std::nullopt;
  for (std::size_t slot = slot_of(hash, slots_.size());; slot = next_slot(slot, slots_.size())) {
    const std::uint32_t entry = slots_[slot];
    if (entry == kEmpty) return std::nullopt;
    if (ids[entry] == id) return entry;
  }
}

// Only a hint to load the first probed slot early; it changes no result and does nothing after
// compact().
void CommitIdIndex::prefetch(const ObjectId& id) const {
  if (!tagged_.empty()) __builtin_prefetch(&tagged_[slot_of(hash_of(id), tagged_.size())]);
}

// Places the entries anew from their stored hashes, without reading any id. `capacity` must exceed
// the number of entries, or the search for a free slot would not end.
void CommitIdIndex::grow(std::size_t capacity) {
  std::vector<std::uint64_t> old = std::move(tagged_);
  tagged_.assign(capacity, kEmpty);
  tagged_.shrink_to_fit();
  for (const std::uint64_t entry : old) {
    if (entry == kEmpty) continue;
    std::size_t slot = slot_of(static_cast<std::uint32_t>(entry >> 32), capacity);
    while (tagged_[slot] != kEmpty) slot = next_slot(slot, capacity);
    tagged_[slot] = entry;
  }
}

// Halves the slot width by dropping the hashes. For 700 ids the table gets 700 + 100 + 1 = 801
// slots; the extra one guarantees a free slot. Call it once inserting is over: a later insert
// would start a new tagged_ table, and find() would then no longer read slots_.
void CommitIdIndex::compact() {
  // Load factor 7/8: a found id takes about five probes, which only lookups after the walk pay.
  const std::size_t size = std::max<std::size_t>(16, used_ + used_ / 7 + 1);
  std::vector<std::uint32_t> slots(size, kEmpty);
  slots.shrink_to_fit();
  for (const std::uint64_t entry : tagged_) {
    if (entry == kEmpty) continue;
    std::size_t slot = slot_of(static_cast<std::uint32_t>(entry >> 32), size);
    while (slots[slot] != kEmpty) slot = next_slot(slot, size);
    slots[slot] = static_cast<std::uint32_t>(entry);
  }
  // Swapping with a temporary gives the memory back, which clear() would not, and the emptied
  // table sends find() to slots_.
  std::vector<std::uint64_t>().swap(tagged_);
  slots_ = std::move(slots);
}

// The id must already stand at ids[index] and must not be in the index yet: duplicates are not
// looked for here, discover() does that first.
void CommitIdIndex::insert(std::span<const ObjectId> ids, CommitIndex index) {
  // Load factor at most 3/4.
  const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(16, used_ + 1 + (used_ + 1) / 3 + 1));
  // Eleven ids fit 16 slots (11 + 3 + 1 = 15); the twelfth asks for 12 + 4 + 1 = 17 and gets 32.
  if (wanted > tagged_.size()) grow(wanted);
  const std::uint32_t hash = hash_of(ids[index]);
  std::size_t slot = slot_of(hash, tagged_.size());
  while (tagged_[slot] != kEmpty) slot = next_slot(slot, tagged_.size());
  tagged_[slot] = std::uint64_t{hash} << 32 | index;
  ++used_;
}

// --- WalkedCommits ----------------------------------------------------------------------------

const ObjectId& ParentIds::operator[](std::size_t i) const {
  // An entry with the kOutside bit is a position in outside_, one without it is a commit index.
  const std::uint32_t entry = entries_[i];
  if (entry & WalkedCommits::kOutside) return outside_[entry & ~WalkedCommits::kOutside];
  return ids_[entry];
}

namespace {

// One deleter for both context types; the pointer type picks the overload.
struct ContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Opens one block: its summaries, each after its length as a base-128 number.
void unpack_block(std::string_view packed, std::string& out) {
  // Kept per thread, so that opening many blocks does not create a context each time and no two
  // threads share one.
  thread_local std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
  const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  // pack_summaries compresses each block in a single pass, which records the content size in the
  // frame, so a missing size means damage.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN)
    throw std::runtime_error("damaged summary block");
  out.resize(size);
  const std::size_t made =
      ZSTD_decompressDCtx(context.get(), out.data(), out.size(), packed.data(), packed.size());
  if (ZSTD_isError(made) || made != size) throw std::runtime_error("damaged summary block");
}

// Calls `visit` with each summary of an opened block, in order.
template <class Visit>
void for_each_packed(std::string_view block, Visit&& visit) {
  std::size_t at = 0;
  while (at < block.size()) {
    // Seven bits per byte, lowest group first, with the top bit set while more follow: 300 is
    // stored as 0xAC 0x02 and read back as 44 + (2 << 7).
    std::size_t length = 0;
    for (int shift = 0; at < block.size(); shift += 7) {
      const auto byte = static_cast<unsigned char>(block[at++]);
      length |= std::size_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) break;
    }
    // Caps a damaged length at the end of the block, so substr stays in range.
    length = std::min(length, block.size() - at);
    visit(block.substr(at, length));
    at += length;
  }
}

}  // namespace

// Returns a copy because the view may point into the reader, which ends here. Once packed, each
// call opens a whole block; to read many summaries, keep one SummaryReader or use all_summaries().
std::string WalkedCommits::summary(CommitIndex i) const {
  SummaryReader read(*this);
  return std::string(read(i));
}

SummaryTable WalkedCommits::all_summaries() const {
  SummaryTable table;
  // Without blocks the summaries are still plain and already in commit order.
  if (block_begins_.empty()) {
    table.text = text_;
    table.ends = summary_ends_;
    return table;
  }
  // Every block opened once, in the packed order; then each summary is put in its commit's place.
  std::string packed_order;
  std::vector<std::uint32_t> length_at;
  length_at.reserve(size());
  std::string block;
  // The last entry of block_begins_ marks the end of the text, not a block.
  for (std::uint32_t b = 0; b + 1 < block_begins_.size(); ++b) {
    unpack_block(packed_block(b), block);
    for_each_packed(block, [&](std::string_view text) {
      length_at.push_back(static_cast<std::uint32_t>(text.size()));
      packed_order.append(text);
    });
  }
  // The loops below index by position, so a wrong count has to stop here.
  if (length_at.size() != size()) throw std::runtime_error("damaged summary block");
  std::vector<std::uint32_t> start_at(size());
  std::uint32_t start = 0;
  // Running sums turn lengths into starts: 3, 0, 5 give 0, 3, 3.
  for (std::uint32_t p = 0; p < size(); ++p) {
    start_at[p] = start;
    start += length_at[p];
  }
  table.ends.resize(size());
  std::uint32_t total = 0;
  // The ends follow commit order while the lengths lie in packed order; position_of_ leads from
  // one to the other.
  for (CommitIndex i = 0; i < size(); ++i) table.ends[i] = total += length_at[position_of_[i]];
  table.text.resize(total);
  for (CommitIndex i = 0; i < size(); ++i) {
    const std::uint32_t p = position_of_[i];
    std::memcpy(table.text.data() + (table.ends[i] - length_at[p]), packed_order.data() + start_at[p],
                length_at[p]);
  }
  return table;
}

// Replaces the plain text by compressed blocks filled in the order of `sequence`, so reading along
// that order opens each block once. `sequence` must name each commit once; only its length is
// checked. Members change at the very end, so a throw leaves the plain form readable. Call it
// once, as it reads the summary_ends_ that it empties.
void WalkedCommits::pack_summaries(std::span<const CommitIndex> sequence, unsigned threads) {
  if (sequence.size() != size()) throw std::invalid_argument("the sequence must hold every commit");
  const std::uint32_t blocks = (size() + kSummariesPerBlock - 1) / kSummariesPerBlock;
  // Each thread packs a run of blocks into a text of its own; the runs are joined in order.
  const unsigned workers = std::clamp(std::min(threads, blocks / 16), 1u, 64u);
  struct Run {
    std::string bytes;
    std::vector<std::uint32_t> sizes;
  };
  // Each worker writes to its own element, so no lock is needed. A further worker takes 16 more
  // blocks: 40 blocks with eight threads allowed give 40 / 16 = 2 workers.
  std::vector<Run> runs(workers);
  std::atomic<bool> failed = false;  // only when memory runs out
  const auto pack_run = [&](unsigned w) {
    std::unique_ptr<ZSTD_CCtx, ContextFree> context(ZSTD_createCCtx());
    Run& run = runs[w];
    std::string raw;
    // The product is taken in 64 bits so it cannot overflow. Neighbouring ranges meet without
    // gaps: 50 blocks for three workers split at 0, 16, 33 and 50.
    const std::uint32_t from = static_cast<std::uint32_t>(std::uint64_t{blocks} * w / workers);
    const std::uint32_t to = static_cast<std::uint32_t>(std::uint64_t{blocks} * (w + 1) / workers);
    for (std::uint32_t b = from; b < to; ++b) {
      raw.clear();
      const std::uint32_t last = std::min(size(), (b + 1) * kSummariesPerBlock);
      for (std::uint32_t p = b * kSummariesPerBlock; p < last; ++p) {
        const CommitIndex c = sequence[p];
        // Only ends are stored: a summary begins where that of the previous commit ends.
        const std::uint32_t begin = c == 0 ? 0 : summary_ends_[c - 1];
        std::uint32_t length = summary_ends_[c] - begin;
        // Writes the number form that for_each_packed reads. The shifts use up `length`, so the
        // append below computes it again.
        for (; length >= 0x80; length >>= 7) raw += static_cast<char>(0x80 | (length & 0x7F));
        raw += static_cast<char>(length);
        raw.append(text_, begin, summary_ends_[c] - begin);
      }
      const std::size_t at = run.bytes.size();
      // Room for the worst case, cut back to the bytes really written after compression.
      run.bytes.resize(at + ZSTD_compressBound(raw.size()));
      const std::size_t made = ZSTD_compressCCtx(context.get(), run.bytes.data() + at,
                                                 run.bytes.size() - at, raw.data(), raw.size(), 1);
      // The flag carries the failure to the calling thread, which throws once all workers are
      // done.
      if (ZSTD_isError(made)) {
        failed = true;
        return;
      }
      run.bytes.resize(at + made);
      run.sizes.push_back(static_cast<std::uint32_t>(made));
    }
  };
  {
    // Leaving this scope joins the helpers, so `failed` and `runs` are read only after the last
    // one ends. The calling thread packs run 0 itself.
    std::vector<std::jthread> helpers;
    for (unsigned w = 1; w < workers; ++w) helpers.emplace_back(pack_run, w);
    pack_run(0);
  }
  if (failed) throw std::bad_alloc();
  std::size_t total = 0;
  for (const Run& run : runs) total += run.bytes.size();
  // Block positions are stored in 32 bits.
  if (total > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("the summaries of this history exceed 4 GiB");
  std::string bytes;
  bytes.reserve(total);
  std::vector<std::uint32_t> begins;
  begins.reserve(blocks + 1);
  for (const Run& run : runs) {
    auto at = static_cast<std::uint32_t>(bytes.size());
    for (const std::uint32_t made : run.sizes) {
      begins.push_back(at);
      at += made;
    }
    bytes.append(run.bytes);
  }
  // Closes the list with the end of the last block: blocks of 10 and 20 bytes give 0, 10, 30.
  begins.push_back(static_cast<std::uint32_t>(bytes.size()));
  std::vector<std::uint32_t> position_of(size());
  // Inverts the sequence: 2, 0, 1 becomes 1, 2, 0, the place of each commit.
  for (std::uint32_t p = 0; p < sequence.size(); ++p) position_of[sequence[p]] = p;
  text_ = std::move(bytes);
  // A non-empty block_begins_ is what tells readers that the summaries are packed, so it must
  // change together with text_.
  block_begins_ = std::move(begins);
  position_of_ = std::move(position_of);
  summary_ends_ = {};
}

// Keeps the last opened block, so neighbouring positions cost one unpacking. The returned view of
// a packed summary holds until a call opens another block.
std::string_view SummaryReader::operator()(CommitIndex i) {
  const WalkedCommits& c = commits_;
  if (c.block_begins_.empty()) {
    const std::uint32_t begin = i == 0 ? 0 : c.summary_ends_[i - 1];
    return std::string_view(c.text_).substr(begin, c.summary_ends_[i] - begin);
  }
  const std::uint32_t position = c.position_of_[i];
  const std::uint32_t block = position / WalkedCommits::kSummariesPerBlock;
  if (block != block_index_) {
    // Cleared while block_ is being overwritten: if unpacking throws, the next call opens the
    // block again instead of using half-made contents.
    block_index_ = 0xFFFFFFFFu;
    unpack_block(c.packed_block(block), block_);
    offsets_.clear();
    for_each_packed(block_, [&](std::string_view text) {
      // for_each_packed hands out views into block_, so the pointer difference is the place of the
      // summary.
      offsets_.push_back(static_cast<std::uint32_t>(text.data() - block_.data()));
      offsets_.push_back(static_cast<std::uint32_t>(text.size()));
    });
    block_index_ = block;
  }
  // Offsets and lengths alternate: the summary at place 3 of its block has its offset at 6 and its
  // length at 7.
  const std::size_t k = 2 * (position % WalkedCommits::kSummariesPerBlock);
  if (k + 1 >= offsets_.size()) throw std::runtime_error("damaged summary block");
  return std::string_view(block_).substr(offsets_[k], offsets_[k + 1]);
}

std::string_view WalkedCommits::author_name(std::uint32_t number) const {
  const std::uint32_t begin = number == 0 ? 0 : author_ends_[number - 1];
  return std::string_view(author_text_).substr(begin, author_ends_[number] - begin);
}

// parent_begin_ has one entry more than there are commits, so i + 1 is valid for the last one.
// Begins 0, 2, 3 give commit 0 two entries and commit 1 one.
std::span<const std::uint32_t> WalkedCommits::parent_entries(CommitIndex i) const {
  return std::span(parent_entries_)
      .subspan(parent_begin_[i], parent_begin_[i + 1] - parent_begin_[i]);
}

ParentIds WalkedCommits::parents(CommitIndex i) const {
  return ParentIds(parent_entries(i), ids_, outside_);
}

// Reads the summary through summary(), so after packing every call opens a block.
WalkedCommit WalkedCommits::operator[](CommitIndex i) const {
  return {ids_[i], parents(i), author(i), summary(i), time(i)};
}

// Counts capacity rather than size, because reserved room takes memory too. A new array member has
// to be added to this sum.
std::size_t WalkedCommits::memory_bytes() const {
  return ids_.capacity() * sizeof(ObjectId) + time_offsets_.capacity() * sizeof(std::uint32_t) +
         wide_times_.capacity() * sizeof(std::int64_t) +
         narrow_authors_.capacity() * sizeof(std::uint16_t) +
         author_of_.capacity() * sizeof(std::uint32_t) +
         summary_ends_.capacity() * sizeof(std::uint32_t) + text_.capacity() +
         block_begins_.capacity() * sizeof(std::uint32_t) +
         position_of_.capacity() * sizeof(std::uint32_t) +
         author_ends_.capacity() * sizeof(std::uint32_t) + author_text_.capacity() +
         parent_begin_.capacity() * sizeof(std::uint32_t) +
         parent_entries_.capacity() * sizeof(std::uint32_t) +
         outside_.capacity() * sizeof(ObjectId) + index_.memory_bytes();
}

// The flag tells whether the id is new. It is stored before the insert because the index hashes
// ids_[index].
std::pair<CommitIndex, bool> WalkedCommitsBuilder::discover(const ObjectId& id) {
  if (const auto found = find(id)) return {*found, false};
  const auto index = static_cast<CommitIndex>(out_.ids_.size());
  out_.ids_.push_back(id);
  out_.index_.insert(out_.ids_, index);
  return {index, true};
}

// Numbers names by first appearance. The lookup owns copies of the names, as author_text_ moves
// when it grows.
std::uint32_t WalkedCommitsBuilder::intern_author(std::string_view name) {
  if (const auto found = author_lookup_.find(name); found != author_lookup_.end()) {
    return found->second;
  }
  const auto number = static_cast<std::uint32_t>(out_.author_ends_.size());
  out_.author_text_.append(name);
  out_.author_ends_.push_back(static_cast<std::uint32_t>(out_.author_text_.size()));
  author_lookup_.emplace(std::string(name), number);
  return number;
}

// Records the parent without giving it a commit index; build() looks once more whether the walk
// found it.
void WalkedCommitsBuilder::add_unfollowed_parent(const ObjectId& id) {
  out_.parent_entries_.push_back(WalkedCommits::kOutside |
                                 static_cast<std::uint32_t>(out_.outside_.size()));
  out_.outside_.push_back(id);
}

// Closes one commit: the parent entries added since the previous call become its parents. The nth
// call describes the nth discovered id.
void WalkedCommitsBuilder::finish_commit(std::uint32_t author, std::string_view summary,
                                         std::int64_t time) {
  if (out_.parent_begin_.empty()) out_.parent_begin_.push_back(0);
  out_.parent_begin_.push_back(static_cast<std::uint32_t>(out_.parent_entries_.size()));
  out_.author_of_.push_back(author);
  out_.text_.append(summary);
  if (out_.text_.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("the summaries of this history exceed 4 GiB");
  out_.summary_ends_.push_back(static_cast<std::uint32_t>(out_.text_.size()));
  times_.push_back(time);
}

WalkedCommits WalkedCommitsBuilder::build() && {
  if (out_.parent_begin_.empty()) out_.parent_begin_.push_back(0);
  // An unfollowed parent that the walk reached along another path is an ordinary parent.
  if (!out_.outside_.empty()) {
    // Positions shift when ids drop out, so entries are renumbered: of outside ids A, B, C with B
    // found, C moves from 2 to 1.
    std::vector<ObjectId> still_outside;
    for (std::uint32_t& entry : out_.parent_entries_) {
      if (!(entry & WalkedCommits::kOutside)) continue;
      const ObjectId& id = out_.outside_[entry & ~WalkedCommits::kOutside];
      if (const auto found = find(id)) {
        entry = *found;
      } else {
        entry = WalkedCommits::kOutside | static_cast<std::uint32_t>(still_outside.size());
        still_outside.push_back(id);
      }
    }
    out_.outside_ = std::move(still_outside);
  }
  out_.ids_.shrink_to_fit();
  out_.index_.compact();
  if (!times_.empty()) {
    const auto [earliest, latest] = std::minmax_element(times_.begin(), times_.end());
    // Subtracted as unsigned, since the signed difference of two distant times could overflow.
    // Times 100, 250, 130 become base 100 with offsets 0, 150, 30.
    if (static_cast<std::uint64_t>(*latest) - static_cast<std::uint64_t>(*earliest) <=
        std::numeric_limits<std::uint32_t>::max()) {
      out_.time_base_ = *earliest;
      out_.time_offsets_.reserve(times_.size());
      for (const std::int64_t time : times_)
        out_.time_offsets_.push_back(static_cast<std::uint32_t>(time - out_.time_base_));
    } else {
      out_.wide_times_ = std::move(times_);
    }
    times_ = {};
  }
  // Up to 65536 authors have numbers 0 to 65535, which fit in 16 bits.
  if (out_.author_ends_.size() <= std::size_t{1} << 16) {
    out_.narrow_authors_.assign(out_.author_of_.begin(), out_.author_of_.end());
    out_.author_of_ = {};
  }
  out_.author_of_.shrink_to_fit();
  out_.summary_ends_.shrink_to_fit();
  out_.text_.shrink_to_fit();
  out_.author_ends_.shrink_to_fit();
  out_.author_text_.shrink_to_fit();
  out_.parent_begin_.shrink_to_fit();
  out_.parent_entries_.shrink_to_fit();
  out_.outside_.shrink_to_fit();
  author_lookup_.clear();
  // A member is not moved implicitly on return, so without std::move everything would be copied.
  return std::move(out_);
}

// --- References, version, order ---------------------------------------------------------------

std::string_view ref_kind_name(RefKind kind) {
  switch (kind) {
    case RefKind::local: return "local";
    case RefKind::remote: return "remote";
    case RefKind::tag: return "tag";
  }
  return "local";
}

void sort_graph_refs(std::vector<GraphRef>& refs) {
  // Kinds sort in the declared order of RefKind, not by their names.
  std::stable_sort(refs.begin(), refs.end(), [](const GraphRef& a, const GraphRef& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.name < b.name;  // char_traits<char> compares as unsigned bytes
  });
}

// Marks keep neighbouring fields apart: the count comes first, 0xFF, which valid UTF-8 does not
// use, ends each name, and 1 or 0 tells whether an optional value follows. References are hashed
// in the order given, so the same set in another order gives another version.
std::uint64_t graph_version(const RefsSnapshot& snapshot) {
  SipHasher13 hasher;
  hasher.write_u64(snapshot.refs.size());
  for (const GraphRef& ref : snapshot.refs) {
    hasher.write(ref.name);
    hasher.write_u8(0xFF);
    hasher.write_u64(static_cast<std::uint64_t>(ref.kind));
    hasher.write_u64(20);
    hasher.write(ref.target);
  }
  if (snapshot.head) {
    hasher.write_u64(1);
    hasher.write_u64(20);
    hasher.write(*snapshot.head);
  } else {
    hasher.write_u64(0);
  }
  if (snapshot.current_branch) {
    hasher.write_u64(1);
    hasher.write(*snapshot.current_branch);
    hasher.write_u8(0xFF);
  } else {
    hasher.write_u64(0);
  }
  return hasher.finish();
}

// Places a commit once all its children are placed, taking the latest of those that are ready.
// `parent_index` must hold plain commit indexes without kOutside entries. A parent listed twice is
// counted twice here and released twice below, so the counts still reach zero.
std::vector<CommitIndex> topological_order(const WalkedCommits& commits,
                                           std::span<const std::uint32_t> parent_begin,
                                           std::span<const std::uint32_t> parent_index) {
  const std::size_t n = commits.size();
  std::vector<std::uint32_t> children(n, 0);
  for (const std::uint32_t parent : parent_index) ++children[parent];

  struct Ready {
    std::int64_t time;
    CommitIndex index;
  };
  // priority_queue pops the greatest: later time first, then the smaller index.
  const auto less = [](const Ready& a, const Ready& b) {
    return a.time != b.time ? a.time < b.time : a.index > b.index;
  };
  std::vector<Ready> storage;
  storage.reserve(std::min<std::size_t>(n, 1024));
  std::priority_queue<Ready, std::vector<Ready>, decltype(less)> ready(less, std::move(storage));
  for (std::size_t i = 0; i < n; ++i) {
    if (children[i] == 0) ready.push({commits.time(static_cast<CommitIndex>(i)), static_cast<CommitIndex>(i)});
  }
  std::vector<CommitIndex> order;
  order.reserve(n);
  while (!ready.empty()) {
    // Copied before pop(), which destroys the element that top() refers to.
    const CommitIndex next = ready.top().index;
    ready.pop();
    order.push_back(next);
    for (std::uint32_t k = parent_begin[next]; k < parent_begin[next + 1]; ++k) {
      const std::uint32_t parent = parent_index[k];
      // Time decides only among ready commits: a parent dated 20 still waits for its child dated
      // 10.
      if (--children[parent] == 0) ready.push({commits.time(parent), parent});
    }
  }
  return order;
}

// --- CommitGraph ------------------------------------------------------------------------------

std::span<const std::uint32_t> CommitGraph::parent_begins() const {
  // Entries of unfollowed parents are not commit indexes, so graphs with such parents use the
  // filtered copies. all_parents() must make the same choice, because these begins count positions
  // in its array.
  return commits.has_outside_parents() ? std::span<const std::uint32_t>(own_parent_begin)
                                       : commits.parent_begins();
}

std::span<const CommitIndex> CommitGraph::all_parents() const {
  return commits.has_outside_parents() ? std::span<const CommitIndex>(own_parents)
                                       : commits.all_parent_entries();
}

std::span<const CommitIndex> CommitGraph::parents(CommitIndex i) const {
  const auto begins = parent_begins();
  return all_parents().subspan(begins[i], begins[i + 1] - begins[i]);
}

std::span<const std::uint32_t> CommitGraph::refs_of(CommitIndex i) const {
  // ref_commits is sorted and runs parallel to ref_indexes: with commits 3, 3, 7, asking for 3
  // gives the first two references, and asking for 5 gives none.
  const auto range = std::equal_range(ref_commits.begin(), ref_commits.end(), i);
  return std::span(ref_indexes)
      .subspan(static_cast<std::size_t>(range.first - ref_commits.begin()),
               static_cast<std::size_t>(range.second - range.first));
}

std::size_t CommitGraph::memory_bytes() const {
  std::size_t refs_bytes = refs.capacity() * sizeof(GraphRef);
  for (const GraphRef& ref : refs) refs_bytes += ref.name.capacity();
  return sizeof(CommitGraph) + path.capacity() + commits.memory_bytes() +
         order.capacity() * sizeof(CommitIndex) + refs_bytes +
         own_parent_begin.capacity() * sizeof(std::uint32_t) +
         own_parents.capacity() * sizeof(CommitIndex) +
         ref_commits.capacity() * sizeof(CommitIndex) +
         ref_indexes.capacity() * sizeof(std::uint32_t);
}

// Moves the commits in first, since `walked` refers to the member, then orders them, because
// packing follows that order.
std::shared_ptr<const CommitGraph> build_commit_graph(std::string path, RefsSnapshot snapshot,
                                                      WalkedCommits commits,
                                                      std::uint64_t version, unsigned threads) {
  auto graph = std::make_shared<CommitGraph>();
  graph->path = std::move(path);
  graph->commits = std::move(commits);
  const WalkedCommits& walked = graph->commits;

  // Copies the parent lists without outside entries, only when there are some; begins are pushed
  // even for a commit left without parents, to keep one range per commit.
  if (walked.has_outside_parents()) {
    graph->own_parent_begin.reserve(walked.size() + 1);
    graph->own_parent_begin.push_back(0);
    for (CommitIndex i = 0; i < walked.size(); ++i) {
      for (const std::uint32_t entry : walked.parent_entries(i)) {
        if (!(entry & WalkedCommits::kOutside)) graph->own_parents.push_back(entry);
      }
      graph->own_parent_begin.push_back(static_cast<std::uint32_t>(graph->own_parents.size()));
    }
    graph->own_parents.shrink_to_fit();
  }
  graph->order = topological_order(walked, graph->parent_begins(), graph->all_parents());
  graph->commits.pack_summaries(graph->order, threads);

  graph->refs = std::move(snapshot.refs);
  // Sorted before the loop below, which stores positions in this array.
  sort_graph_refs(graph->refs);
  std::vector<std::pair<CommitIndex, std::uint32_t>> by_commit;
  for (std::uint32_t r = 0; r < graph->refs.size(); ++r) {
    // A reference whose target was not walked stays in refs but belongs to no commit.
    if (const auto found = walked.find(graph->refs[r].target)) by_commit.emplace_back(*found, r);
  }
  // Being stable, the sort keeps the references of one commit in the order set by sort_graph_refs.
  std::stable_sort(by_commit.begin(), by_commit.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  graph->ref_commits.reserve(by_commit.size());
  graph->ref_indexes.reserve(by_commit.size());
  for (const auto& [commit, ref] : by_commit) {
    graph->ref_commits.push_back(commit);
    graph->ref_indexes.push_back(ref);
  }

  // head stays without an index when its commit was not walked.
  if (snapshot.head) graph->head = walked.find(*snapshot.head);
  graph->current_branch = std::move(snapshot.current_branch);
  graph->version = version;
  return graph;
}

}  // namespace tarnbeck::domain
