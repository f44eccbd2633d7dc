#include "infrastructure/pack_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <list>
#include <new>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarnbeck::infra {

using domain::ObjectId;

std::uint8_t* ByteBuffer::resize(std::size_t wanted) {
  if (wanted > capacity) {
    const std::size_t grown = std::max<std::size_t>(wanted, capacity * 2);
    bytes = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    capacity = grown;
  }
  size = wanted;
  return bytes.get();
}

namespace {

std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t load_be64(const std::uint8_t* p) {
  return std::uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}

class MappedFile {
 public:
  enum class Refusal { missing, refused };

  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ~MappedFile() {
    if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  }

  // Regular files only, opened without blocking: a FIFO or device named like a pack must not
  // stall the load.
  static std::expected<MappedFile, Refusal> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno == ENOENT ? Refusal::missing : Refusal::refused);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
      ::close(fd);
      return std::unexpected(Refusal::refused);
    }
    void* data =
        mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) return std::unexpected(Refusal::refused);
    MappedFile file;
    file.data_ = static_cast<const std::uint8_t*>(data);
    file.size_ = static_cast<std::size_t>(info.st_size);
    return file;
  }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

std::string corrupt_text(const std::string& path) { return "packfile '" + path + "' is corrupted"; }

struct EntryHeader {
  int type = 0;
  std::uint64_t size = 0;
  std::size_t data = 0;    // offset of the zlib stream
  std::uint64_t base = 0;  // offset delta: offset of the base
  ObjectId base_id{};      // reference delta
};

}  // namespace

// A pack and its version-2 index, both mapped read-only and checked once when opened.
class PackFile {
 public:
  static std::expected<std::unique_ptr<PackFile>, MappedFile::Refusal> open(
      const std::string& index_path, const std::string& pack_path) {
    auto index = MappedFile::open(index_path);
    if (!index) return std::unexpected(index.error());
    auto pack = MappedFile::open(pack_path);
    if (!pack) return std::unexpected(pack.error());
    std::unique_ptr<PackFile> file(new PackFile(std::move(*index), std::move(*pack), pack_path));
    if (!file->valid()) return std::unexpected(MappedFile::Refusal::refused);
    return file;
  }

  // The index position of `id`, none when the index does not list it.
  std::optional<std::uint32_t> find(const ObjectId& id) const {
    const std::uint8_t first = id[0];
    std::uint32_t low = first == 0 ? 0 : load_be32(fanout_ + 4 * (first - 1));
    std::uint32_t high = load_be32(fanout_ + 4 * first);  // exclusive
    // Ids are uniformly spread, so interpolating on their leading bytes finds the entry in a
    // few probes of the (large, cold) index where bisection would take twenty.
    const std::uint64_t key = load_be64(id.data());
    std::uint64_t low_key = std::uint64_t{first} << 56;
    std::uint64_t high_key = low_key | 0x00FFFFFFFFFFFFFFULL;
    for (int probe = 0; probe < 6 && low < high; ++probe) {
      const std::uint64_t span = high_key - low_key;
      const std::uint64_t guess_offset =
          span == 0
              ? 0
              : static_cast<std::uint64_t>(
                    (static_cast<unsigned __int128>(key - low_key) * (high - low - 1)) / span);
      const std::uint32_t guess = low + static_cast<std::uint32_t>(guess_offset);
      const std::uint8_t* entry = ids_ + 20 * std::size_t{guess};
      const int order = std::memcmp(entry, id.data(), 20);
      if (order == 0) return guess;
      const std::uint64_t entry_key = load_be64(entry);
      if (order < 0) {
        low = guess + 1;
        low_key = entry_key;
      } else {
        high = guess;
        high_key = entry_key;
      }
      if (key < low_key || key > high_key) break;
    }
    while (low < high) {
      const std::uint32_t middle = low + (high - low) / 2;
      const int order = std::memcmp(ids_ + 20 * std::size_t{middle}, id.data(), 20);
      if (order == 0) return middle;
      if (order < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return std::nullopt;
  }

  // Index positions of many ids at once (kMissing where absent): each lookup takes one probe
  // per round, the line of its next probe fetched while the others take theirs.
  static constexpr std::uint32_t kMissing = 0xFFFFFFFFu;
  void find_batch(std::span<const ObjectId* const> ids, std::span<std::uint32_t> positions) const {
    struct Search {
      std::uint32_t low, high, guess;
      std::uint64_t key, low_key, high_key;
      int probes;
    };
    constexpr std::size_t kMaxBatch = 32;
    Search searches[kMaxBatch];
    const std::size_t count = std::min({ids.size(), positions.size(), kMaxBatch});
    // The same probes as `find`: interpolation while the key stays within the bounds' keys,
    // then bisection; every probe lies in [low, high), so each search ends.
    const auto next_guess = [&](Search& search) {
      const std::uint64_t span = search.high_key - search.low_key;
      if (search.probes < 6 && search.key >= search.low_key && search.key <= search.high_key) {
        const std::uint64_t offset =
            span == 0 ? 0
                      : static_cast<std::uint64_t>(
                            (static_cast<unsigned __int128>(search.key - search.low_key) *
                             (search.high - search.low - 1)) /
                            span);
        search.guess = search.low + static_cast<std::uint32_t>(offset);
      } else {
        search.guess = search.low + (search.high - search.low) / 2;
      }
      __builtin_prefetch(ids_ + 20 * std::size_t{search.guess});
    };
    std::size_t active = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const ObjectId& id = *ids[i];
      Search& search = searches[i];
      const std::uint8_t first = id[0];
      search.low = first == 0 ? 0 : load_be32(fanout_ + 4 * (first - 1));
      search.high = load_be32(fanout_ + 4 * first);
      search.key = load_be64(id.data());
      search.low_key = std::uint64_t{first} << 56;
      search.high_key = search.low_key | 0x00FFFFFFFFFFFFFFULL;
      search.probes = 0;
      positions[i] = kMissing;
      if (search.low < search.high) {
        next_guess(search);
        ++active;
      } else {
        search.probes = -1;  // finished
      }
    }
    while (active > 0) {
      for (std::size_t i = 0; i < count; ++i) {
        Search& search = searches[i];
        if (search.probes < 0) continue;
        const std::uint8_t* entry = ids_ + 20 * std::size_t{search.guess};
        const int order = std::memcmp(entry, ids[i]->data(), 20);
        if (order == 0) {
          positions[i] = search.guess;
          __builtin_prefetch(offsets_ + 4 * std::size_t{search.guess});
          __builtin_prefetch(crcs_ + 4 * std::size_t{search.guess});
        } else {
          const std::uint64_t entry_key = load_be64(entry);
          if (order < 0) {
            search.low = search.guess + 1;
            search.low_key = entry_key;
          } else {
            search.high = search.guess;
            search.high_key = entry_key;
          }
          ++search.probes;
          if (search.low < search.high) {
            next_guess(search);
            continue;
          }
        }
        search.probes = -1;
        --active;
      }
    }
  }

  // The entry's offset; none when the index gives one outside the pack's objects.
  std::optional<std::uint64_t> offset_at(std::uint32_t position) const {
    const std::uint32_t small = load_be32(offsets_ + 4 * std::size_t{position});
    std::uint64_t offset = small;
    if (small & 0x80000000u) {
      const std::uint32_t large = small & 0x7FFFFFFFu;
      if (large >= large_count_) return std::nullopt;
      offset = load_be64(large_offsets_ + 8 * std::size_t{large});
    }
    if (offset < 12 || offset >= end()) return std::nullopt;
    return offset;
  }

  // Whether the `length` bytes of the entry at `offset` are those the index lists at `position`:
  // an offset table moved or swapped between entries does not pass.
  bool entry_matches(std::uint32_t position, std::uint64_t offset, std::size_t length) const {
    if (offset + length > end()) return false;
    return libdeflate_crc32(0, pack_.data() + offset, length) ==
           load_be32(crcs_ + 4 * std::size_t{position});
  }

  std::optional<EntryHeader> entry_header(std::uint64_t offset) const {
    const std::uint8_t* p = pack_.data();
    const std::size_t limit = end();
    if (offset < 12 || offset >= limit) return std::nullopt;
    std::size_t at = static_cast<std::size_t>(offset);
    EntryHeader header;
    std::uint8_t c = p[at++];
    header.type = (c >> 4) & 7;
    header.size = c & 15;
    int shift = 4;
    while (c & 0x80) {
      if (at >= limit || shift > 57) return std::nullopt;
      c = p[at++];
      header.size += std::uint64_t{c & 0x7Fu} << shift;
      shift += 7;
    }
    if (header.type == 6) {
      if (at >= limit) return std::nullopt;
      c = p[at++];
      std::uint64_t distance = c & 0x7F;
      while (c & 0x80) {
        if (at >= limit || distance > (std::uint64_t{1} << 56)) return std::nullopt;
        c = p[at++];
        distance = ((distance + 1) << 7) | (c & 0x7F);
      }
      // A base lies strictly before its delta and after the pack header, so offset chains
      // cannot loop.
      if (distance == 0 || distance > offset - 12) return std::nullopt;
      header.base = offset - distance;
    } else if (header.type == 7) {
      if (at + 20 > limit) return std::nullopt;
      std::memcpy(header.base_id.data(), p + at, 20);
      at += 20;
    }
    header.data = at;
    return header;
  }

  const std::uint8_t* data() const { return pack_.data(); }
  // Object data ends before the trailing checksum.
  std::size_t end() const { return pack_.size() - 20; }
  const std::string& path() const { return path_; }

 private:
  PackFile(MappedFile index, MappedFile pack, std::string path)
      : index_(std::move(index)), pack_(std::move(pack)), path_(std::move(path)) {}

  bool valid() {
    const std::uint8_t* p = index_.data();
    const std::size_t size = index_.size();
    if (size < 8 + 1024 + 40 || load_be32(p) != 0xFF744F63u || load_be32(p + 4) != 2) return false;
    fanout_ = p + 8;
    std::uint32_t previous = 0;
    for (int i = 0; i < 256; ++i) {
      const std::uint32_t value = load_be32(fanout_ + 4 * i);
      if (value < previous) return false;
      previous = value;
    }
    count_ = previous;
    // Fan-out, ids, CRCs, offsets, one large offset per entry that refers to one, and the two
    // checksums, to the byte: an index of another size has lost or gained entries somewhere,
    // and reading on would take one entry's offset for another's.
    const std::size_t minimum = 8 + 1024 + std::size_t{count_} * 28 + 40;
    if (size < minimum) return false;
    ids_ = fanout_ + 1024;
    crcs_ = ids_ + std::size_t{count_} * 20;
    offsets_ = crcs_ + std::size_t{count_} * 4;
    large_offsets_ = offsets_ + std::size_t{count_} * 4;
    std::size_t large = 0;
    for (std::size_t i = 0; i < count_; ++i) large += offsets_[4 * i] >> 7;
    if (size != minimum + 8 * large) return false;
    large_count_ = large;
    const std::uint8_t* header = pack_.data();
    if (pack_.size() < 32 || std::memcmp(header, "PACK", 4) != 0 ||
        (load_be32(header + 4) != 2 && load_be32(header + 4) != 3) ||
        load_be32(header + 8) != count_) {
      return false;
    }
    // The index ends with the pack's checksum: a truncated or replaced pack does not match.
    return std::memcmp(p + size - 40, pack_.data() + pack_.size() - 20, 20) == 0;
  }

  MappedFile index_;
  MappedFile pack_;
  std::string path_;
  const std::uint8_t* fanout_ = nullptr;
  const std::uint8_t* ids_ = nullptr;
  const std::uint8_t* crcs_ = nullptr;
  const std::uint8_t* offsets_ = nullptr;
  const std::uint8_t* large_offsets_ = nullptr;
  std::size_t large_count_ = 0;
  std::uint32_t count_ = 0;
};

namespace {

// Whole-object inflation: an entry's header gives the inflated size, which is all a one-shot
// decompressor needs, and it is faster than a zlib stream here.
class Inflater {
 public:
  Inflater() : decompressor_(libdeflate_alloc_decompressor()) {
    if (!decompressor_) throw std::bad_alloc();
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { libdeflate_free_decompressor(decompressor_); }

  // Inflates exactly `size` bytes of one zlib stream into `out`; a stream that would give more
  // or fewer is corrupt. `used` is the length of the stream.
  bool inflate_to(const std::uint8_t* in, std::size_t available, ByteBuffer& out,
                  std::size_t size, std::size_t& used) {
    std::uint8_t* target = out.resize(size + 1);  // never a null buffer, even for nothing
    out.size = size;
    std::size_t produced = 0;
    used = 0;
    const auto status = libdeflate_zlib_decompress_ex(decompressor_, in, available, target, size,
                                                      &used, &produced);
    return status == LIBDEFLATE_SUCCESS && produced == size;
  }

 private:
  libdeflate_decompressor* decompressor_;
};

bool read_varint(const ByteBuffer& delta, std::size_t& at, std::uint64_t& value) {
  value = 0;
  int shift = 0;
  std::uint8_t c;
  do {
    if (at >= delta.size || shift > 63) return false;
    c = delta.bytes[at++];
    value |= std::uint64_t{c & 0x7Fu} << shift;
    shift += 7;
  } while (c & 0x80);
  return true;
}

bool apply_delta(const std::uint8_t* base, std::size_t base_size, const ByteBuffer& delta,
                 ByteBuffer& out) {
  std::size_t at = 0;
  std::uint64_t source_size, target_size;
  if (!read_varint(delta, at, source_size) || !read_varint(delta, at, target_size)) return false;
  if (source_size != base_size || target_size > kMaxCommitOrTagSize) return false;
  std::uint8_t* target = out.resize(static_cast<std::size_t>(target_size));
  std::size_t written = 0;
  while (at < delta.size) {
    const std::uint8_t op = delta.bytes[at++];
    if (op & 0x80) {
      std::uint64_t offset = 0, size = 0;
      for (int i = 0; i < 4; ++i) {
        if (op & (1 << i)) {
          if (at >= delta.size) return false;
          offset |= std::uint64_t{delta.bytes[at++]} << (8 * i);
        }
      }
      for (int i = 0; i < 3; ++i) {
        if (op & (0x10 << i)) {
          if (at >= delta.size) return false;
          size |= std::uint64_t{delta.bytes[at++]} << (8 * i);
        }
      }
      if (size == 0) size = 0x10000;
      if (offset + size > base_size || written + size > target_size) return false;
      std::memcpy(target + written, base + offset, static_cast<std::size_t>(size));
      written += static_cast<std::size_t>(size);
    } else if (op != 0) {
      if (at + op > delta.size || written + op > target_size) return false;
      std::memcpy(target + written, delta.bytes.get() + at, op);
      at += op;
      written += op;
    } else {
      return false;
    }
  }
  return written == target_size;
}

bool has_data(ObjectType type) { return type == ObjectType::commit || type == ObjectType::tag; }

// Recently inflated delta bases, least recently used out first, within a byte budget.
class BaseCache {
 public:
  struct Entry {
    std::uint64_t key;
    ObjectType type;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;
    std::size_t packed;  // the entry's own length in its pack
  };

  const Entry* find(std::uint64_t key) {
    const auto found = where_.find(key);
    if (found == where_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return &*found->second;
  }

  void insert(std::uint64_t key, ObjectType type, const std::uint8_t* bytes, std::size_t size,
              std::size_t packed) {
    if (size > kBudget / 8 || where_.contains(key)) return;
    auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(size, 1));
    if (size) std::memcpy(copy.get(), bytes, size);
    entries_.push_front({key, type, std::move(copy), size, packed});
    where_.emplace(key, entries_.begin());
    used_ += cost(size);
    while (used_ > kBudget) {
      const Entry& last = entries_.back();
      used_ -= cost(last.size);
      where_.erase(last.key);
      entries_.pop_back();
    }
  }

 private:
  static constexpr std::size_t kBudget = std::size_t{8} << 20;
  static std::size_t cost(std::size_t size) { return size + 96; }

  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::uint64_t, std::list<Entry>::iterator> where_;
  std::size_t used_ = 0;
};

}  // namespace

struct PackScratch::State {
  Inflater inflater;
  ByteBuffer delta;
  ByteBuffer other;
  std::size_t last_pack = 0;
  struct Link {
    std::size_t pack;
    std::uint64_t offset;
    std::size_t data;    // where the zlib stream starts
    std::uint64_t size;  // inflated size of the delta
  };
  std::vector<Link> chain;
  std::unordered_set<std::uint64_t> reference_hops;
  BaseCache cache;
};

PackScratch::PackScratch() : state_(std::make_unique<State>()) {}
PackScratch::~PackScratch() = default;

PackSet::PackSet() = default;
PackSet::~PackSet() = default;
PackSet::PackSet(PackSet&&) noexcept = default;
PackSet& PackSet::operator=(PackSet&&) noexcept = default;

std::expected<PackSet, std::string> PackSet::open(const std::filesystem::path& pack_dir) {
  return open(std::vector{pack_dir});
}

std::expected<PackSet, std::string> PackSet::open(
    const std::vector<std::filesystem::path>& pack_dirs) {
  PackSet set;
  for (const auto& pack_dir : pack_dirs) {
    std::error_code error;
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator(pack_dir, error)) {
      const auto& path = entry.path();
      if (path.extension() != ".idx") continue;
      std::error_code ignored;
      found.emplace_back(std::filesystem::last_write_time(path, ignored), path.string());
    }
    // Newest first, where recent objects usually are.
    std::sort(found.begin(), found.end(), std::greater<>());
    for (const auto& [time, index_path] : found) {
      const std::string pack_path = index_path.substr(0, index_path.size() - 4) + ".pack";
      auto pack = PackFile::open(index_path, pack_path);
      if (pack) {
        set.packs_.push_back(std::move(*pack));
      } else if (pack.error() == MappedFile::Refusal::refused) {
        return std::unexpected(corrupt_text(pack_path));
      }
    }
  }
  return set;
}

namespace {

// Cache keys: the pack's place in the set and the entry's offset (packs stay below 2^48 bytes).
std::uint64_t entry_key(std::size_t pack, std::uint64_t offset) {
  return std::uint64_t{pack} << 48 | offset;
}

// The first pack listing a reference delta's base, and where; none when no pack lists it or the
// listing pack gives an offset outside its objects.
std::optional<std::pair<std::size_t, std::uint64_t>> locate_base(
    const std::vector<std::unique_ptr<PackFile>>& packs, const ObjectId& id) {
  for (std::size_t k = 0; k < packs.size(); ++k) {
    if (const auto position = packs[k]->find(id)) {
      const auto offset = packs[k]->offset_at(*position);
      if (!offset) return std::nullopt;
      return std::pair{k, *offset};
    }
  }
  return std::nullopt;
}

}  // namespace

void PackSet::locate(std::span<const ObjectId* const> ids, std::span<PackLocation> out,
                     PackScratch& scratch) const {
  constexpr std::size_t kRound = 32;
  const std::size_t count = std::min(ids.size(), out.size());
  std::fill_n(out.begin(), count, PackLocation{});
  if (packs_.empty()) return;
  const std::size_t first = scratch.state_->last_pack % packs_.size();
  const PackFile& file = *packs_[first];
  std::uint32_t positions[kRound];
  for (std::size_t begin = 0; begin < count; begin += kRound) {
    const std::size_t size = std::min(kRound, count - begin);
    file.find_batch(ids.subspan(begin, size), std::span(positions, size));
    for (std::size_t i = 0; i < size; ++i) {
      if (positions[i] == PackFile::kMissing) continue;
      const auto offset = file.offset_at(positions[i]);
      if (!offset) continue;  // `read` reports the damage
      out[begin + i] = {static_cast<std::uint32_t>(first), positions[i], *offset};
      // A commit's header and compressed bytes take a few hundred bytes.
      const std::uint8_t* entry = file.data() + *offset;
      __builtin_prefetch(entry);
      if (*offset + 64 < file.end()) __builtin_prefetch(entry + 64);
      if (*offset + 128 < file.end()) __builtin_prefetch(entry + 128);
    }
  }
}

std::expected<std::optional<PackSet::Object>, std::string> PackSet::read(
    const ObjectId& id, PackScratch& scratch, ByteBuffer& out, PackLocation found,
    ObjectType expected) const {
  PackScratch::State& s = *scratch.state_;
  const std::size_t count = packs_.size();
  std::optional<std::string> damaged;

  // Whether the entry at `offset` of `pack` is the one listed at `position`, its length found
  // by inflating its stream; only for entries no read has inflated (trees and blobs, whose
  // contents are otherwise never read).
  const auto listed_entry = [&](std::size_t pack, std::uint32_t position, std::uint64_t offset) {
    const PackFile& file = *packs_[pack];
    const auto header = file.entry_header(offset);
    std::size_t used = 0;
    return header && header->size <= 2 * kMaxCommitOrTagSize &&
           s.inflater.inflate_to(file.data() + header->data, file.end() - header->data, s.delta,
                                 static_cast<std::size_t>(header->size), used) &&
           file.entry_matches(position, offset, header->data - offset + used);
  };

  // Resolves one copy: down the delta chain to a base (or a cached link), then the deltas back
  // up. False when the copy is damaged or is not the entry listed at `position`.
  const auto read_copy = [&](std::size_t first_pack, std::uint32_t position,
                             std::uint64_t first_offset, Object& object) -> bool {
    s.chain.clear();
    s.reference_hops.clear();
    std::size_t pack = first_pack;
    std::uint64_t offset = first_offset;
    // The requested entry's own length, known once its stream is inflated.
    std::size_t packed = 0;
    for (;;) {
      if (s.chain.size() > kMaxDeltaDepth) return false;
      if (const auto* cached = s.cache.find(entry_key(pack, offset))) {
        object.type = cached->type;
        std::memcpy(out.resize(cached->size), cached->bytes.get(), cached->size);
        if (s.chain.empty()) packed = cached->packed;
        break;
      }
      const PackFile& file = *packs_[pack];
      const auto header = file.entry_header(offset);
      if (!header) return false;
      if (header->type >= 1 && header->type <= 4) {
        object.type = static_cast<ObjectType>(header->type);
        if (!has_data(object.type)) {
          object.has_data = false;
          out.size = 0;
          return expected == ObjectType::none || object.type == expected ||
                 listed_entry(first_pack, position, first_offset);
        }
        std::size_t used = 0;
        if (header->size > kMaxCommitOrTagSize ||
            !s.inflater.inflate_to(file.data() + header->data, file.end() - header->data, out,
                                   static_cast<std::size_t>(header->size), used)) {
          return false;
        }
        const std::size_t length = header->data - offset + used;
        if (s.chain.empty()) {
          packed = length;
        } else {
          s.cache.insert(entry_key(pack, offset), object.type, out.bytes.get(), out.size, length);
        }
        break;
      }
      if (header->type != 6 && header->type != 7) return false;
      s.chain.push_back({pack, offset, header->data, header->size});
      if (header->type == 6) {
        offset = header->base;
        continue;
      }
      // A reference delta's base must be in one of the packs, and may not lead back here.
      const auto base = locate_base(packs_, header->base_id);
      if (!base || !s.reference_hops.insert(entry_key(base->first, base->second)).second)
        return false;
      std::tie(pack, offset) = *base;
    }
    object.has_data = true;
    for (auto link = s.chain.rbegin(); link != s.chain.rend(); ++link) {
      const PackFile& file = *packs_[link->pack];
      std::size_t used = 0;
      if (link->size > 2 * kMaxCommitOrTagSize ||
          !s.inflater.inflate_to(file.data() + link->data, file.end() - link->data, s.delta,
                                 static_cast<std::size_t>(link->size), used) ||
          !apply_delta(out.bytes.get(), out.size, s.delta, s.other)) {
        return false;
      }
      std::swap(out, s.other);
      const std::size_t length = link->data - link->offset + used;
      // The requested object itself is not a base of anything yet.
      if (link + 1 != s.chain.rend()) {
        s.cache.insert(entry_key(link->pack, link->offset), object.type, out.bytes.get(), out.size,
                       length);
      } else {
        packed = length;
      }
    }
    return packs_[first_pack]->entry_matches(position, first_offset, packed);
  };

  if (found.pack < count) {
    Object object;
    if (read_copy(found.pack, found.position, found.offset, object)) {
      s.last_pack = found.pack;
      return object;
    }
  }
  bool listed = false;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (s.last_pack + k) % count;
    const auto position = packs_[i]->find(id);
    if (!position) continue;
    listed = true;
    const auto offset = packs_[i]->offset_at(*position);
    Object object;
    if (offset && read_copy(i, *position, *offset, object)) {
      s.last_pack = i;
      return object;
    }
    if (!damaged) damaged = corrupt_text(packs_[i]->path());
  }
  if (!listed) return std::nullopt;
  return std::unexpected(*damaged);
}

std::expected<std::optional<ObjectType>, std::string> PackSet::read_type(
    const ObjectId& id, PackScratch& scratch) const {
  PackScratch::State& s = *scratch.state_;
  const std::size_t count = packs_.size();

  const auto type_of_copy = [&](std::size_t pack, std::uint64_t offset) -> std::optional<ObjectType> {
    s.reference_hops.clear();
    for (std::size_t depth = 0; depth <= kMaxDeltaDepth; ++depth) {
      const auto header = packs_[pack]->entry_header(offset);
      if (!header) return std::nullopt;
      if (header->type >= 1 && header->type <= 4) return static_cast<ObjectType>(header->type);
      if (header->type == 6) {
        offset = header->base;
        continue;
      }
      if (header->type != 7) return std::nullopt;
      const auto base = locate_base(packs_, header->base_id);
      if (!base || !s.reference_hops.insert(entry_key(base->first, base->second)).second)
        return std::nullopt;
      std::tie(pack, offset) = *base;
    }
    return std::nullopt;
  };

  std::optional<std::string> damaged;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (s.last_pack + k) % count;
    const auto position = packs_[i]->find(id);
    if (!position) continue;
    const auto offset = packs_[i]->offset_at(*position);
    if (offset) {
      if (const auto type = type_of_copy(i, *offset)) {
        s.last_pack = i;
        return type;
      }
    }
    if (!damaged) damaged = corrupt_text(packs_[i]->path());
  }
  if (!damaged) return std::nullopt;
  return std::unexpected(*damaged);
}

}  // namespace tarnbeck::infra
