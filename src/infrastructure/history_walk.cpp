#include "infrastructure/history_walk.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "domain/graph_text.h"
#include "domain/text.h"

namespace tarnbeck::infra {

using domain::ObjectId;

void RepositoryCloser::operator()(git_repository* repository) const {
  git_repository_free(repository);
}

namespace {

// --- Library set-up and errors ----------------------------------------------------------------

void ensure_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // Extensions that change nothing about reading references and commits.
    const char* harmless[] = {"worktreeconfig", "preciousobjects", "partialclone"};
    git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, harmless, std::size(harmless));
    // Every object is read once per walk: a cache would only hold memory.
    git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
  });
}

std::string library_error_text() {
  const git_error* error = git_error_last();
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

GitFailure library_failure() { return GitFailure(GitFailure::failed, library_error_text()); }

template <class T, void (*Free)(T*)>
struct LibraryDeleter {
  void operator()(T* value) const { Free(value); }
};
using Reference = std::unique_ptr<git_reference, LibraryDeleter<git_reference, git_reference_free>>;
using ReferenceIterator =
    std::unique_ptr<git_reference_iterator,
                    LibraryDeleter<git_reference_iterator, git_reference_iterator_free>>;
using OdbObject =
    std::unique_ptr<git_odb_object, LibraryDeleter<git_odb_object, git_odb_object_free>>;
using Odb = std::unique_ptr<git_odb, LibraryDeleter<git_odb, git_odb_free>>;

const git_oid* as_oid(const ObjectId& id) { return reinterpret_cast<const git_oid*>(id.data()); }
ObjectId from_oid(const git_oid* oid) {
  ObjectId id;
  std::memcpy(id.data(), oid->id, id.size());
  return id;
}

bool exists_entry(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
             std::filesystem::file_type::not_found &&
         !error;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex_id(std::string_view text, ObjectId& id) {
  if (text.size() < 40) return false;
  for (std::size_t i = 0; i < 20; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    id[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// --- Pack files --------------------------------------------------------------------------------

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ~MappedFile() {
    if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  }

  static std::expected<MappedFile, std::string> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("failed to open '" + path + "': " + std::strerror(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) {
      ::close(fd);
      return std::unexpected("invalid file '" + path + "'");
    }
    void* data =
        mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED)
      return std::unexpected("failed to map '" + path + "': " + std::strerror(errno));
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

std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t load_be64(const std::uint8_t* p) {
  return std::uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}

// A pack and its version-2 index, both mapped read-only; lookups take no lock.
class PackFile {
 public:
  static std::optional<PackFile> open(const std::string& index_path, const std::string& pack_path) {
    auto index = MappedFile::open(index_path);
    auto pack = MappedFile::open(pack_path);
    if (!index || !pack) return std::nullopt;
    PackFile file(std::move(*index), std::move(*pack), pack_path);
    if (!file.valid()) return std::nullopt;
    return file;
  }

  std::optional<std::uint64_t> find(const ObjectId& id) const {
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
      if (order == 0) return offset_at(guess);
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
      if (order == 0) return offset_at(middle);
      if (order < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return std::nullopt;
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
    const std::size_t minimum = 8 + 1024 + std::size_t{count_} * 28 + 40;
    if (size < minimum || (size - minimum) % 8 != 0) return false;
    ids_ = fanout_ + 1024;
    offsets_ = ids_ + std::size_t{count_} * 24;  // after the ids and the CRC table
    large_offsets_ = offsets_ + std::size_t{count_} * 4;
    large_count_ = (size - minimum) / 8;
    const std::uint8_t* header = pack_.data();
    return pack_.size() >= 32 && std::memcmp(header, "PACK", 4) == 0 &&
           (load_be32(header + 4) == 2 || load_be32(header + 4) == 3) &&
           load_be32(header + 8) == count_;
  }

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

  MappedFile index_;
  MappedFile pack_;
  std::string path_;
  const std::uint8_t* fanout_ = nullptr;
  const std::uint8_t* ids_ = nullptr;
  const std::uint8_t* offsets_ = nullptr;
  const std::uint8_t* large_offsets_ = nullptr;
  std::size_t large_count_ = 0;
  std::uint32_t count_ = 0;
};

enum class ObjectType : std::uint8_t { none = 0, commit = 1, tree = 2, blob = 3, tag = 4 };

// A growable byte buffer that does not clear what it is about to overwrite.
struct Buffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;

  std::uint8_t* resize(std::size_t wanted) {
    if (wanted > capacity) {
      const std::size_t grown = std::max<std::size_t>(wanted, capacity * 2);
      auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
      bytes = std::move(fresh);
      capacity = grown;
    }
    size = wanted;
    return bytes.get();
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.get()), size}; }
};

class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }

  // Inflates exactly `size` bytes of one zlib stream into `out`.
  bool inflate_to(const std::uint8_t* in, std::size_t available, Buffer& out, std::size_t size) {
    if (!ready_) {
      if (inflateInit(&stream_) != Z_OK) return false;
      ready_ = true;
    } else if (inflateReset(&stream_) != Z_OK) {
      return false;
    }
    // One spare byte: a stream that would inflate to more than announced is corrupt.
    std::uint8_t* target = out.resize(size + 1);
    out.size = size;
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(available, 0xFFFFFFFFu));
    stream_.next_out = target;
    stream_.avail_out = static_cast<uInt>(size + 1);
    const int status = inflate(&stream_, Z_FINISH);
    return status == Z_STREAM_END && stream_.total_out == size;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// What a thread needs to read objects; one per thread.
struct ReadScratch {
  Inflater inflater;
  Buffer delta;
  Buffer other;
  std::size_t last_pack = 0;
  struct Link {
    const PackFile* pack;
    std::uint64_t offset;
    std::size_t data;    // where the zlib stream starts
    std::uint64_t size;  // inflated size of the delta
  };
  std::vector<Link> chain;
};

constexpr std::uint64_t kMaxObjectSize = std::uint64_t{1} << 30;
constexpr std::size_t kMaxDeltaChain = 10000;

struct EntryHeader {
  int type = 0;
  std::uint64_t size = 0;
  std::size_t data = 0;    // offset of the zlib stream
  std::uint64_t base = 0;  // OFS_DELTA: offset of the base
  ObjectId base_id{};      // REF_DELTA
};

std::optional<EntryHeader> read_entry_header(const PackFile& pack, std::uint64_t offset) {
  const std::uint8_t* p = pack.data();
  const std::size_t end = pack.end();
  std::size_t at = static_cast<std::size_t>(offset);
  if (at >= end) return std::nullopt;
  EntryHeader header;
  std::uint8_t c = p[at++];
  header.type = (c >> 4) & 7;
  header.size = c & 15;
  int shift = 4;
  while (c & 0x80) {
    if (at >= end || shift > 57) return std::nullopt;
    c = p[at++];
    header.size += std::uint64_t{c & 0x7Fu} << shift;
    shift += 7;
  }
  if (header.type == 6) {
    if (at >= end) return std::nullopt;
    c = p[at++];
    std::uint64_t distance = c & 0x7F;
    while (c & 0x80) {
      if (at >= end || distance > (std::uint64_t{1} << 56)) return std::nullopt;
      c = p[at++];
      distance = ((distance + 1) << 7) | (c & 0x7F);
    }
    if (distance == 0 || distance > offset) return std::nullopt;
    header.base = offset - distance;
  } else if (header.type == 7) {
    if (at + 20 > end) return std::nullopt;
    std::memcpy(header.base_id.data(), p + at, 20);
    at += 20;
  }
  header.data = at;
  return header;
}

bool read_varint(const Buffer& delta, std::size_t& at, std::uint64_t& value) {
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

bool apply_delta(const Buffer& base, const Buffer& delta, Buffer& out) {
  std::size_t at = 0;
  std::uint64_t source_size, target_size;
  if (!read_varint(delta, at, source_size) || !read_varint(delta, at, target_size)) return false;
  if (source_size != base.size || target_size > kMaxObjectSize) return false;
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
      if (offset + size > base.size || written + size > target_size) return false;
      std::memcpy(target + written, base.bytes.get() + offset, static_cast<std::size_t>(size));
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

std::string not_found_text(const ObjectId& id) {
  return "object not found - no match for id (" + domain::object_id_hex(id) + ")";
}

// Reads objects of one repository from any number of threads at once. Packed objects are
// inflated here without locks; anything else (loose objects, alternates, packs that appeared
// since) goes through the library's object database, which is thread-safe.
class ObjectReader {
 public:
  explicit ObjectReader(git_repository* repository) {
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repository) == 0) odb_.reset(odb);
    const std::filesystem::path pack_dir =
        std::filesystem::path(git_repository_commondir(repository)) / "objects" / "pack";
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
      if (auto pack = PackFile::open(index_path, pack_path)) packs_.push_back(std::move(*pack));
    }
  }

  // The object's type and its bytes in `out`; an error text when it cannot be read.
  std::expected<ObjectType, std::string> read(const ObjectId& id, ReadScratch& scratch,
                                              Buffer& out) const {
    if (const auto located = locate(id, scratch)) {
      return read_packed(*located->first, located->second, id, scratch, out);
    }
    return read_from_library(id, out);
  }

  // The type only, read from entry headers where possible.
  std::expected<ObjectType, std::string> read_type(const ObjectId& id, ReadScratch& scratch) const {
    ObjectId current = id;
    for (std::size_t depth = 0; depth < kMaxDeltaChain; ++depth) {
      const auto located = locate(current, scratch);
      if (!located) return type_from_library(current);
      const PackFile* pack = located->first;
      std::uint64_t offset = located->second;
      for (; depth < kMaxDeltaChain; ++depth) {
        const auto header = read_entry_header(*pack, offset);
        if (!header) return std::unexpected(corrupt_text(*pack));
        if (header->type >= 1 && header->type <= 4) return static_cast<ObjectType>(header->type);
        if (header->type == 6) {
          offset = header->base;
          continue;
        }
        if (header->type != 7) return std::unexpected(corrupt_text(*pack));
        current = header->base_id;
        break;
      }
    }
    return std::unexpected("delta chain too deep for " + domain::object_id_hex(id));
  }

 private:
  std::optional<std::pair<const PackFile*, std::uint64_t>> locate(const ObjectId& id,
                                                                  ReadScratch& scratch) const {
    const std::size_t count = packs_.size();
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = (scratch.last_pack + k) % count;
      if (const auto offset = packs_[i].find(id)) {
        scratch.last_pack = i;
        return std::pair{&packs_[i], *offset};
      }
    }
    return std::nullopt;
  }

  static std::string corrupt_text(const PackFile& pack) {
    return "packfile '" + pack.path() + "' is corrupted";
  }

  std::expected<ObjectType, std::string> read_packed(const PackFile& first_pack,
                                                     std::uint64_t first_offset, const ObjectId& id,
                                                     ReadScratch& scratch, Buffer& out) const {
    // Follow the delta chain down to its base, then apply the deltas from the bottom up.
    scratch.chain.clear();
    const PackFile* pack = &first_pack;
    std::uint64_t offset = first_offset;
    ObjectType type = ObjectType::none;
    for (;;) {
      if (scratch.chain.size() > kMaxDeltaChain) {
        return std::unexpected("delta chain too deep for " + domain::object_id_hex(id));
      }
      const auto header = read_entry_header(*pack, offset);
      if (!header || header->size > kMaxObjectSize) return std::unexpected(corrupt_text(*pack));
      if (header->type >= 1 && header->type <= 4) {
        type = static_cast<ObjectType>(header->type);
        if (!scratch.inflater.inflate_to(pack->data() + header->data, pack->end() - header->data,
                                         out, static_cast<std::size_t>(header->size))) {
          return std::unexpected(corrupt_text(*pack));
        }
        break;
      }
      if (header->type != 6 && header->type != 7) return std::unexpected(corrupt_text(*pack));
      scratch.chain.push_back({pack, offset, header->data, header->size});
      if (header->type == 6) {
        offset = header->base;
        continue;
      }
      if (const auto located = locate(header->base_id, scratch)) {
        pack = located->first;
        offset = located->second;
        continue;
      }
      auto base = read_from_library(header->base_id, out);
      if (!base) return base;
      type = *base;
      break;
    }
    for (auto link = scratch.chain.rbegin(); link != scratch.chain.rend(); ++link) {
      if (!scratch.inflater.inflate_to(link->pack->data() + link->data,
                                       link->pack->end() - link->data, scratch.delta,
                                       static_cast<std::size_t>(link->size)) ||
          !apply_delta(out, scratch.delta, scratch.other)) {
        return std::unexpected(corrupt_text(*link->pack));
      }
      std::swap(out, scratch.other);
    }
    return type;
  }

  std::expected<ObjectType, std::string> read_from_library(const ObjectId& id, Buffer& out) const {
    if (!odb_) return std::unexpected(not_found_text(id));
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb_.get(), as_oid(id)) != 0)
      return std::unexpected(library_error_text());
    const OdbObject object(raw);
    const std::size_t size = git_odb_object_size(raw);
    std::memcpy(out.resize(size), git_odb_object_data(raw), size);
    return to_type(git_odb_object_type(raw));
  }

  std::expected<ObjectType, std::string> type_from_library(const ObjectId& id) const {
    if (!odb_) return std::unexpected(not_found_text(id));
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb_.get(), as_oid(id)) != 0) {
      return std::unexpected(library_error_text());
    }
    return to_type(type);
  }

  static ObjectType to_type(git_object_t type) {
    switch (type) {
      case GIT_OBJECT_COMMIT: return ObjectType::commit;
      case GIT_OBJECT_TREE: return ObjectType::tree;
      case GIT_OBJECT_BLOB: return ObjectType::blob;
      case GIT_OBJECT_TAG: return ObjectType::tag;
      default: return ObjectType::none;
    }
  }

  std::vector<PackFile> packs_;
  Odb odb_;
};

// The commit a reference target leads to, through any annotated tags; none when it leads
// elsewhere or cannot be read.
std::optional<ObjectId> peel_to_commit(const ObjectReader& reader, ReadScratch& scratch,
                                       ObjectId id) {
  Buffer tag;
  for (int depth = 0; depth < 64; ++depth) {
    const auto type = reader.read_type(id, scratch);
    if (!type) return std::nullopt;
    if (*type == ObjectType::commit) return id;
    if (*type != ObjectType::tag) return std::nullopt;
    const auto read = reader.read(id, scratch, tag);
    if (!read || *read != ObjectType::tag) return std::nullopt;
    const std::string_view text = tag.view();
    if (!text.starts_with("object ") || !parse_hex_id(text.substr(7), id)) return std::nullopt;
  }
  return std::nullopt;
}

// --- Commit parsing ----------------------------------------------------------------------------

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The seconds of a signature's time field, 0 when they are not a 64-bit integer.
std::int64_t signature_seconds(std::string_view line) {
  const std::size_t close = line.rfind('>');
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
  std::string_view token = rest.substr(0, rest.find(' '));
  if (token.starts_with('+')) token.remove_prefix(1);
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), seconds);
  if (error != std::errc() || end != token.data() + token.size() || token.empty()) return 0;
  return seconds;
}

// The line after `prefix` at `at` (without its line feed), advancing past it.
bool take_line(std::string_view raw, std::size_t& at, std::string_view prefix,
               std::string_view& line) {
  if (raw.substr(at, prefix.size()) != prefix) return false;
  const std::size_t end = raw.find('\n', at);
  if (end == std::string_view::npos) return false;
  line = raw.substr(at + prefix.size(), end - at - prefix.size());
  at = end + 1;
  return true;
}

std::expected<std::string_view, std::string> signature_name(std::string_view line) {
  const std::size_t open = line.find('<');
  if (open == std::string_view::npos || line.find('>', open + 1) == std::string_view::npos) {
    return std::unexpected("failed to parse signature - malformed e-mail");
  }
  return domain::trim_white_space(line.substr(0, open));
}

}  // namespace

std::expected<void, std::string> parse_commit(std::string_view raw, ParsedCommit& out) {
  out.parents.clear();
  std::size_t at = 0;
  std::string_view line;
  ObjectId id;
  if (!take_line(raw, at, "tree ", line) || line.size() != 40 || !parse_hex_id(line, id)) {
    return std::unexpected("failed to parse commit - missing tree");
  }
  while (raw.substr(at, 7) == "parent ") {
    if (!take_line(raw, at, "parent ", line) || line.size() != 40 || !parse_hex_id(line, id)) {
      return std::unexpected("failed to parse commit - invalid parent");
    }
    out.parents.push_back(id);
  }
  if (!take_line(raw, at, "author ", line)) {
    return std::unexpected("failed to parse commit - missing author");
  }
  const auto author = signature_name(line);
  if (!author) return std::unexpected(author.error());
  out.author = *author;
  if (!take_line(raw, at, "committer ", line)) {
    return std::unexpected("failed to parse commit - missing committer");
  }
  if (const auto committer = signature_name(line); !committer) {
    return std::unexpected(committer.error());
  }
  out.time = signature_seconds(line);

  // The remaining headers (encoding, signatures, merged tags) end at the first empty line.
  std::string_view message;
  if (at < raw.size()) {
    const std::string_view rest = raw.substr(at);
    if (rest.front() == '\n') {
      message = rest.substr(1);
    } else if (const std::size_t blank = rest.find("\n\n"); blank != std::string_view::npos) {
      message = rest.substr(blank + 2);
    }
  }
  std::string_view first = message.substr(0, message.find('\n'));
  if (first.size() < message.size() && first.ends_with('\r')) first.remove_suffix(1);
  out.summary = first;
  return {};
}

namespace {

// --- The walk ----------------------------------------------------------------------------------

constexpr std::uint32_t kNoAuthor = 0xFFFFFFFFu;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct AuthorEntry {
  std::string_view name;  // the map's key
  std::uint32_t number = kNoAuthor;
};

// Append-only storage whose addresses never move, so other threads may read what was stored.
class BlockArena {
 public:
  char* allocate(std::size_t size) {
    size = (size + 7) & ~std::size_t{7};
    if (size > left_) {
      const std::size_t block = std::max<std::size_t>(size, kBlock);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
      next_ = blocks_.back().get();
      left_ = block;
    }
    char* result = next_;
    next_ += size;
    left_ -= size;
    return result;
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct Slot {
  ObjectId id;
  std::atomic<std::uint8_t> state{0};  // kWaiting, kTaken or kDone
  bool failed = false;
  std::uint32_t parent_count = 0;
  std::uint32_t summary_size = 0;
  const ObjectId* parents = nullptr;
  const char* summary = nullptr;  // or the failure text
  AuthorEntry* author = nullptr;
  std::int64_t time = 0;
};
constexpr std::uint8_t kDone = 2;

// Slots by walk position in fixed chunks, so that growing never moves a slot another thread
// is reading.
class SlotTable {
 public:
  SlotTable() : chunks_(std::make_unique<std::unique_ptr<Slot[]>[]>(kChunks)) {}
  Slot& operator[](std::uint32_t i) { return chunks_[i >> kShift][i & kMask]; }
  // Called by the walk's own thread before position i is published.
  Slot& create(std::uint32_t i) {
    auto& chunk = chunks_[i >> kShift];
    if (!chunk) chunk = std::make_unique<Slot[]>(std::size_t{1} << kShift);
    return chunk[i & kMask];
  }

 private:
  static constexpr unsigned kShift = 14;
  static constexpr std::uint32_t kMask = (1u << kShift) - 1;
  static constexpr std::size_t kChunks = std::size_t{1} << (31 - kShift);
  std::unique_ptr<std::unique_ptr<Slot[]>[]> chunks_;
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

// Everything one thread needs to turn a slot's id into its parsed commit.
struct ParseContext {
  ReadScratch scratch;
  Buffer object;
  ParsedCommit parsed;
  std::string decoded;
  BlockArena arena;
  std::unordered_map<std::string, AuthorEntry, NameHash, std::equal_to<>> authors;
};

struct ObjectIdHash {
  std::size_t operator()(const ObjectId& id) const {
    std::size_t value;
    std::memcpy(&value, id.data(), sizeof value);
    return value;
  }
};
using IdSet = std::unordered_set<ObjectId, ObjectIdHash>;

class Walk {
 public:
  Walk(const ObjectReader& reader, const IdSet& shallow) : reader_(reader), shallow_(shallow) {}
  ~Walk() { stop_workers(); }

  std::expected<domain::WalkedCommits, GitFailure> run(std::span<const ObjectId> tips,
                                                       const std::optional<ObjectId>& head) {
    const auto add_tip = [&](const ObjectId& id) {
      if (const auto [index, fresh] = builder_.discover(id); fresh) slots_.create(index).id = id;
    };
    for (const ObjectId& tip : tips) add_tip(tip);
    if (head) add_tip(*head);
    publish();

    ParseContext own;
    for (std::uint32_t i = 0; i < builder_.discovered(); ++i) {
      if (workers_.empty() && builder_.discovered() - i > kParallelBacklog) start_workers();
      Slot& slot = slots_[i];
      take_or_wait(i, slot, own);
      if (slot.failed)
        return std::unexpected(
            GitFailure(GitFailure::failed, std::string(slot.summary, slot.summary_size)));

      const bool shallow = !shallow_.empty() && shallow_.contains(slot.id);
      for (std::uint32_t p = 0; p < slot.parent_count; ++p) {
        const ObjectId& parent = slot.parents[p];
        if (shallow) {
          if (const auto found = builder_.find(parent)) {
            builder_.add_parent(*found);
          } else {
            builder_.add_unfollowed_parent(parent);
          }
          continue;
        }
        const auto [index, fresh] = builder_.discover(parent);
        if (fresh) slots_.create(index).id = parent;
        builder_.add_parent(index);
      }
      publish();
      if (slot.author->number == kNoAuthor)
        slot.author->number = builder_.intern_author(slot.author->name);
      builder_.finish_commit(slot.author->number, std::string_view(slot.summary, slot.summary_size),
                             slot.time);
    }
    stop_workers();
    return std::move(builder_).build();
  }

 private:
  // Past this many queued commits the walk has enough breadth for several readers.
  static constexpr std::uint32_t kParallelBacklog = 64;

  void publish() {
    const std::uint32_t published = builder_.discovered();
    published_.store(published);
    // The walk's own thread reads the next commit itself; sleepers are woken only for more.
    if (sleepers_.load() > 0 && published > next_claim_.load(std::memory_order_relaxed) + 1) {
      wake_.fetch_add(1);
      wake_.notify_all();
    }
  }

  void take_or_wait(std::uint32_t i, Slot& slot, ParseContext& own) {
    if (slot.state.load(std::memory_order_acquire) == kDone) return;
    std::uint32_t expected = i;
    if (next_claim_.compare_exchange_strong(expected, i + 1)) {
      parse(slot, own);
      return;
    }
    for (unsigned spins = 0; slot.state.load(std::memory_order_acquire) != kDone; ++spins) {
      if (spins > 256) std::this_thread::yield();
    }
  }

  void start_workers() {
    const unsigned hardware = std::max(2u, std::thread::hardware_concurrency());
    const unsigned count = std::min(hardware - 1, 7u);
    for (unsigned k = 0; k < count; ++k) {
      contexts_.emplace_back();
      ParseContext& context = contexts_.back();
      workers_.emplace_back([this, &context] { work(context); });
    }
  }

  void stop_workers() {
    if (workers_.empty()) return;
    stop_.store(true);
    wake_.fetch_add(1);
    wake_.notify_all();
    workers_.clear();  // joins
  }

  void work(ParseContext& context) {
    while (!stop_.load(std::memory_order_acquire)) {
      std::uint32_t claim = next_claim_.load(std::memory_order_relaxed);
      if (claim < published_.load(std::memory_order_acquire)) {
        if (next_claim_.compare_exchange_weak(claim, claim + 1)) parse(slots_[claim], context);
        continue;
      }
      bool found = false;
      for (int spin = 0; spin < 4096 && !found; ++spin) {
        cpu_relax();
        found = next_claim_.load(std::memory_order_relaxed) <
                    published_.load(std::memory_order_relaxed) ||
                stop_.load(std::memory_order_relaxed);
      }
      if (found) continue;
      const std::uint32_t seen = wake_.load();
      sleepers_.fetch_add(1);
      if (next_claim_.load() >= published_.load() && !stop_.load()) wake_.wait(seen);
      sleepers_.fetch_sub(1);
    }
  }

  void parse(Slot& slot, ParseContext& context) {
    try {
      parse_into(slot, context);
    } catch (const std::exception& thrown) {
      fail(slot, context, thrown.what());
    }
    slot.state.store(kDone, std::memory_order_release);
  }

  static void fail(Slot& slot, ParseContext& context, std::string_view text) {
    char* stored = context.arena.allocate(text.size());
    std::memcpy(stored, text.data(), text.size());
    slot.failed = true;
    slot.summary = stored;
    slot.summary_size = static_cast<std::uint32_t>(text.size());
  }

  void parse_into(Slot& slot, ParseContext& context) const {
    const auto type = reader_.read(slot.id, context.scratch, context.object);
    if (!type) return fail(slot, context, type.error());
    if (*type != ObjectType::commit) {
      return fail(slot, context, "object " + domain::object_id_hex(slot.id) + " is not a commit");
    }
    ParsedCommit& parsed = context.parsed;
    if (const auto done = parse_commit(context.object.view(), parsed); !done) {
      return fail(slot, context, done.error() + " (" + domain::object_id_hex(slot.id) + ")");
    }

    const std::size_t parent_bytes = parsed.parents.size() * sizeof(ObjectId);
    auto* parents = reinterpret_cast<ObjectId*>(context.arena.allocate(parent_bytes));
    if (parent_bytes) std::memcpy(parents, parsed.parents.data(), parent_bytes);
    slot.parents = parents;
    slot.parent_count = static_cast<std::uint32_t>(parsed.parents.size());

    std::string_view author = parsed.author;
    if (!domain::is_valid_utf8(author)) {
      context.decoded = domain::utf8_lossy(author);
      author = context.decoded;
    }
    auto found = context.authors.find(author);
    if (found == context.authors.end()) {
      found = context.authors.emplace(std::string(author), AuthorEntry{}).first;
      found->second.name = found->first;
    }
    slot.author = &found->second;

    std::string_view summary = parsed.summary;
    if (!domain::is_ascii(summary) && !domain::is_valid_utf8(summary)) {
      context.decoded = domain::utf8_lossy(summary);
      summary = context.decoded;
    }
    summary = domain::trim_trailing_white_space(summary);
    char* stored = context.arena.allocate(summary.size());
    if (!summary.empty()) std::memcpy(stored, summary.data(), summary.size());
    slot.summary = stored;
    slot.summary_size = static_cast<std::uint32_t>(summary.size());
    slot.time = parsed.time;
  }

  const ObjectReader& reader_;
  const IdSet& shallow_;
  domain::WalkedCommitsBuilder builder_;
  SlotTable slots_;
  alignas(64) std::atomic<std::uint32_t> published_{0};
  alignas(64) std::atomic<std::uint32_t> next_claim_{0};
  alignas(64) std::atomic<std::uint32_t> wake_{0};
  std::atomic<std::uint32_t> sleepers_{0};
  std::atomic<bool> stop_{false};

  std::deque<ParseContext> contexts_;
  std::vector<std::jthread> workers_;
};

// The commits whose parents a shallow clone does not have.
std::expected<IdSet, GitFailure> read_shallow(git_repository* repository) {
  IdSet shallow;
  const std::filesystem::path file =
      std::filesystem::path(git_repository_commondir(repository)) / "shallow";
  if (!exists_entry(file)) return shallow;
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::unexpected(
        GitFailure(GitFailure::failed, "failed to read shallow file '" + file.string() + "'"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ObjectId id;
    if (line.size() != 40 || !parse_hex_id(line, id)) {
      return std::unexpected(
          GitFailure(GitFailure::failed, "invalid shallow file '" + file.string() + "'"));
    }
    shallow.insert(id);
  }
  return shallow;
}

}  // namespace

// --- Public operations ---------------------------------------------------------------------------

std::expected<RepositoryHandle, GitFailure> open_repository_checked(const std::string& path) {
  ensure_library();
  const std::filesystem::path folder(path);
  if (!exists_entry(folder / ".git") && !exists_entry(folder / "HEAD")) {
    return std::unexpected(GitFailure(GitFailure::notRepository));
  }
  git_repository* repository = nullptr;
  const int code =
      git_repository_open_ext(&repository, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (code != 0) {
    const git_error* error = git_error_last();
    const std::string text = library_error_text();
    // The owner check answers GIT_EOWNER, or, when no safe.directory is configured anywhere, a
    // configuration lookup failure naming it.
    const bool owner_refused =
        code == GIT_EOWNER || (code == GIT_ENOTFOUND && error && error->klass == GIT_ERROR_CONFIG &&
                               text.find("safe.directory") != std::string::npos);
    if (owner_refused) return std::unexpected(GitFailure(GitFailure::unsafeRepository));
    return std::unexpected(GitFailure(GitFailure::failed, text));
  }
  return RepositoryHandle(repository);
}

std::optional<std::string> local_branch_name(std::string full_name) {
  constexpr std::string_view prefix = "refs/heads/";
  if (!std::string_view(full_name).starts_with(prefix)) return std::nullopt;
  full_name.erase(0, prefix.size());
  return full_name;
}

std::expected<domain::RefsSnapshot, GitFailure> read_refs_snapshot(const std::string& path) {
  auto repository = open_repository_checked(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  git_repository* repo = repository->get();
  const ObjectReader reader(repo);
  ReadScratch scratch;

  const auto peeled = [&](const git_reference* ref) -> std::optional<ObjectId> {
    Reference resolved_holder;
    const git_reference* direct = ref;
    if (git_reference_type(ref) == GIT_REFERENCE_SYMBOLIC) {
      git_reference* resolved = nullptr;
      if (git_reference_resolve(&resolved, ref) != 0) return std::nullopt;
      resolved_holder.reset(resolved);
      direct = resolved;
    }
    // Packed tags may carry their peeled commit; it still has to be one.
    const git_oid* start = git_reference_target_peel(direct);
    if (!start) start = git_reference_target(direct);
    if (!start) return std::nullopt;
    return peel_to_commit(reader, scratch, from_oid(start));
  };

  domain::RefsSnapshot snapshot;
  git_reference_iterator* raw_iterator = nullptr;
  if (git_reference_iterator_new(&raw_iterator, repo) != 0)
    return std::unexpected(library_failure());
  const ReferenceIterator iterator(raw_iterator);
  for (;;) {
    git_reference* raw = nullptr;
    const int code = git_reference_next(&raw, raw_iterator);
    if (code == GIT_ITEROVER) break;
    if (code != 0) return std::unexpected(library_failure());
    const Reference ref(raw);
    const std::string_view name = git_reference_name(raw);
    domain::RefKind kind;
    std::string_view rest;
    if (name.starts_with("refs/heads/")) {
      kind = domain::RefKind::local, rest = name.substr(11);
    } else if (name.starts_with("refs/tags/")) {
      kind = domain::RefKind::tag, rest = name.substr(10);
    } else if (name.starts_with("refs/remotes/")) {
      kind = domain::RefKind::remote, rest = name.substr(13);
      if (rest.size() > 4 && rest.ends_with("/HEAD")) continue;
    } else {
      continue;
    }
    const auto target = peeled(raw);
    if (!target) continue;
    snapshot.refs.push_back({domain::utf8_lossy(rest), *target, kind});
  }

  git_reference* raw_head = nullptr;
  if (git_reference_lookup(&raw_head, repo, "HEAD") != 0) return std::unexpected(library_failure());
  const Reference head(raw_head);
  if (git_reference_type(raw_head) == GIT_REFERENCE_SYMBOLIC) {
    const std::string target = git_reference_symbolic_target(raw_head);
    snapshot.current_branch = local_branch_name(target);
    git_reference* raw_branch = nullptr;
    const int code = git_reference_lookup(&raw_branch, repo, target.c_str());
    if (code == 0) {
      const Reference branch(raw_branch);
      if (git_reference_type(raw_branch) == GIT_REFERENCE_DIRECT) {
        const ObjectId id = from_oid(git_reference_target(raw_branch));
        snapshot.head = peel_to_commit(reader, scratch, id).value_or(id);
      }
    } else if (code != GIT_ENOTFOUND) {
      return std::unexpected(library_failure());
    }
  } else {
    const git_oid* peel = git_reference_target_peel(raw_head);
    const ObjectId id = from_oid(peel ? peel : git_reference_target(raw_head));
    snapshot.head = peel_to_commit(reader, scratch, id).value_or(id);
  }
  return snapshot;
}

std::expected<domain::WalkedCommits, GitFailure> walk_commits(const std::string& path,
                                                              std::span<const ObjectId> tips,
                                                              const std::optional<ObjectId>& head) {
  auto repository = open_repository_checked(path);
  if (!repository) return std::unexpected(std::move(repository.error()));
  if (tips.empty() && !head) return domain::WalkedCommits();
  try {
    const auto shallow = read_shallow(repository->get());
    if (!shallow) return std::unexpected(shallow.error());
    const ObjectReader reader(repository->get());
    Walk walk(reader, *shallow);
    return walk.run(tips, head);
  } catch (const std::exception& thrown) {
    return std::unexpected(GitFailure(GitFailure::failed, thrown.what()));
  }
}

}  // namespace tarnbeck::infra
