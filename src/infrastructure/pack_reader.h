#pragma once
// Commit and tag objects read straight from a repository's pack files: mapped version-2 indexes
// and packs, entry headers, offset and reference deltas, inflation. Every byte of a pack is
// treated as hostile: offsets, sizes, delta bases and instructions and fan-out entries are
// checked, an index must be exactly as long as its tables, a commit's or tag's entry must match
// the index's checksum of it, delta chains are capped and may not loop, and anything malformed
// is a damaged copy rather than a crash, a read outside the mapping or another object's bytes.
// Lookups take no lock.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/checks.h"

namespace tarnbeck::infra {

enum class ObjectType : std::uint8_t { none = 0, commit = 1, tree = 2, blob = 3, tag = 4 };

// Commits and tags larger than this are refused before anything is inflated; nobody writes one,
// and a crafted pack could otherwise make every reader hold a gigabyte.
inline constexpr std::uint64_t kMaxCommitOrTagSize = std::uint64_t{8} << 20;
// Deeper chains are refused; git itself writes at most 4095.
inline constexpr std::size_t kMaxDeltaDepth = 50'000;

// A growable byte buffer that does not clear what it is about to overwrite.
struct ByteBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;

  std::uint8_t* resize(std::size_t wanted);
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.get()), size}; }
};

// What one thread needs to read objects: the inflater, delta buffers and a bounded cache of the
// delta bases it inflated last, so that a long chain costs its length once, not its square.
// The cache knows entries by their place in one PackSet: a scratch serves one set only.
class PackScratch {
 public:
  PackScratch();
  ~PackScratch();
  PackScratch(const PackScratch&) = delete;
  PackScratch& operator=(const PackScratch&) = delete;

 private:
  friend class PackSet;
  struct State;
  std::unique_ptr<State> state_;
};

class PackFile;

// Where one pack's copy of an object starts, found ahead of its read.
struct PackLocation {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t pack = kNone;
  std::uint32_t position = 0;  // in the pack's index
  std::uint64_t offset = 0;
};

// The packs of one object folder, newest first.
class PackSet {
 public:
  PackSet();
  ~PackSet();
  PackSet(PackSet&&) noexcept;
  PackSet& operator=(PackSet&&) noexcept;

  // Maps every index of `pack_dir` with its pack. An index without its pack is skipped (a
  // repack may be under way); an index or pack that is refused (not a regular file, malformed,
  // an index whose size is not that of its fan-out, ids, CRCs, offsets, the large offsets its
  // entries refer to and two checksums, checksums that do not match) fails the whole set with
  // the corrupt-pack text.
  [[nodiscard]] static std::expected<PackSet, std::string> open(
      const std::filesystem::path& pack_dir);
  // The packs of several folders (an object folder's and its alternates'), folder by folder.
  [[nodiscard]] static std::expected<PackSet, std::string> open(
      const std::vector<std::filesystem::path>& pack_dirs);

  struct Object {
    ObjectType type = ObjectType::none;
    // Commits and tags only: trees and blobs are never inflated, and come back empty.
    bool has_data = false;
  };

  // The copies of many objects in the pack `read` would try first, none where it does not list
  // them. The lookups advance together, one probe each in turn, so that their cache misses in a
  // large index overlap instead of following one another; the entries found are fetched too.
  void locate(std::span<const domain::ObjectId* const> ids, std::span<PackLocation> out,
              PackScratch& scratch) const;

  // The object from the first pack holding an intact copy, its bytes in `out`. None when no
  // pack lists the id; the corrupt-pack text when every pack that lists it holds a damaged copy.
  // `found` (from `locate`) is tried first. A commit's or tag's entry must be the one its index
  // lists (by the index's checksum of the entry), and with `expected` set, an entry of another
  // type counts as damaged unless that checksum shows it is the one listed.
  [[nodiscard]] std::expected<std::optional<Object>, std::string> read(
      const domain::ObjectId& id, PackScratch& scratch, ByteBuffer& out,
      PackLocation found = {}, ObjectType expected = ObjectType::none) const;

  // The type alone, from entry headers.
  [[nodiscard]] std::expected<std::optional<ObjectType>, std::string> read_type(
      const domain::ObjectId& id, PackScratch& scratch) const;

  std::size_t size() const { return packs_.size(); }

 private:
  std::vector<std::unique_ptr<PackFile>> packs_;
};

}  // namespace tarnbeck::infra
