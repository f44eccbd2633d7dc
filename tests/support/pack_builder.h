#pragma once
// Writes pack files and their version-2 indexes byte by byte, so that tests can build packs git
// would never write: bases before the start, loops, lying fan-out tables and sizes.
//
//   PackBuilder pack;
//   const auto base = pack.whole(1, "tree ...");               // a commit, stored whole
//   pack.offset_delta(base, delta(text.size(), "changed"));   // a delta on it
//   pack.list(id, base);                                       // an index entry
//   pack.write(dir, "pack-a");                                 // pack-a.pack and pack-a.idx
//
// The trailing checksum is a fixed pattern, copied into the index as git copies the real one.
// Each listed entry's CRC covers its bytes up to the next entry or raw bytes written, as git's
// does; an offset outside the pack gets 0.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/checks.h"

namespace tarnbeck::test {

inline std::string deflated(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
  out.resize(size);
  return out;
}

inline std::string size_varint(std::uint64_t value) {
  std::string out;
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value);
  return out;
}

// A delta from a base of `base_size` bytes: the sizes, then the instructions as given.
inline std::string delta(std::uint64_t base_size, std::uint64_t target_size,
                         std::string_view instructions) {
  return size_varint(base_size) + size_varint(target_size) + std::string(instructions);
}
inline std::string insert_op(std::string_view text) {
  return std::string(1, static_cast<char>(text.size())) + std::string(text);
}
// Copies `size` bytes (1..0xFFFFFF) from `offset` (below 2^32) of the base.
inline std::string copy_op(std::uint32_t offset, std::uint32_t size) {
  std::string args;
  std::uint8_t op = 0x80;
  for (int i = 0; i < 4; ++i) {
    if (const std::uint8_t b = (offset >> (8 * i)) & 0xFF) op |= 1 << i, args.push_back(static_cast<char>(b));
  }
  for (int i = 0; i < 3; ++i) {
    if (const std::uint8_t b = (size >> (8 * i)) & 0xFF) op |= 0x10 << i, args.push_back(static_cast<char>(b));
  }
  return std::string(1, static_cast<char>(op)) + args;
}

inline domain::ObjectId numbered_id(std::uint32_t n) {
  domain::ObjectId id{};
  for (int i = 0; i < 4; ++i) id[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  id[19] = 0x5A;
  return id;
}

class PackBuilder {
 public:
  PackBuilder() : pack_("PACK\0\0\0\2\0\0\0\0", 12) {}

  // An entry whose header announces `size` (the data's own size by default).
  std::uint64_t whole(int type, std::string_view data, std::uint64_t size = ~std::uint64_t{0}) {
    return entry(type, size == ~std::uint64_t{0} ? data.size() : size, "", deflated(data));
  }
  // An offset delta on the entry at `base` (any offset, even one after this entry).
  std::uint64_t offset_delta(std::uint64_t base, std::string_view delta_data) {
    const std::uint64_t at = pack_.size();
    return entry(6, delta_data.size(), distance(at - base), deflated(delta_data));
  }
  std::uint64_t ref_delta(const domain::ObjectId& base, std::string_view delta_data) {
    return entry(7, delta_data.size(), std::string(base.begin(), base.end()),
                 deflated(delta_data));
  }
  std::uint64_t raw(std::string_view bytes) {
    const std::uint64_t at = pack_.size();
    starts_.push_back(at);
    pack_ += bytes;
    return at;
  }
  std::uint64_t end() const { return pack_.size(); }

  void list(const domain::ObjectId& id, std::uint64_t offset) { listed_.emplace_back(id, offset); }

  // Writes NAME.pack and NAME.idx; `edit_index` may change the index bytes before they are
  // written (its fan-out table starts at byte 8).
  void write(const std::filesystem::path& folder, const std::string& name,
             const std::function<void(std::string&)>& edit_index = {}) const {
    std::string pack = pack_;
    const std::uint32_t count = static_cast<std::uint32_t>(listed_.size());
    for (int i = 0; i < 4; ++i) pack[8 + i] = static_cast<char>(count >> (24 - 8 * i));
    const std::string checksum(20, '\xAB');
    pack += checksum;

    auto entries = listed_;
    std::sort(entries.begin(), entries.end());
    std::string index("\xFFtOc\0\0\0\2", 8);
    const auto be32 = [](std::string& out, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (24 - 8 * i)));
    };
    for (int byte = 0; byte < 256; ++byte) {
      be32(index, static_cast<std::uint32_t>(std::count_if(
                      entries.begin(), entries.end(), [&](const auto& e) { return e.first[0] <= byte; })));
    }
    for (const auto& [id, offset] : entries) index.append(id.begin(), id.end());
    for (const auto& [id, offset] : entries) be32(index, crc_at(offset));
    for (const auto& [id, offset] : entries) be32(index, static_cast<std::uint32_t>(offset));
    index += checksum;
    index += std::string(20, '\0');
    if (edit_index) edit_index(index);

    std::filesystem::create_directories(folder);
    std::ofstream(folder / (name + ".pack"), std::ios::binary) << pack;
    std::ofstream(folder / (name + ".idx"), std::ios::binary) << index;
  }

 private:
  std::uint32_t crc_at(std::uint64_t offset) const {
    if (offset >= pack_.size()) return 0;
    std::uint64_t next = pack_.size();
    for (const std::uint64_t start : starts_) {
      if (start > offset) next = std::min(next, start);
    }
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(pack_.data() + offset),
                                            static_cast<uInt>(next - offset)));
  }

  std::uint64_t entry(int type, std::uint64_t size, const std::string& extra,
                      const std::string& data) {
    const std::uint64_t at = pack_.size();
    starts_.push_back(at);
    std::uint8_t c = static_cast<std::uint8_t>(type << 4 | (size & 15));
    size >>= 4;
    while (size) {
      pack_.push_back(static_cast<char>(c | 0x80));
      c = size & 0x7F;
      size >>= 7;
    }
    pack_.push_back(static_cast<char>(c));
    pack_ += extra;
    pack_ += data;
    return at;
  }

  static std::string distance(std::uint64_t value) {
    std::string out(1, static_cast<char>(value & 0x7F));
    while (value >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (--value & 0x7F)));
    return out;
  }

  std::string pack_;
  std::vector<std::uint64_t> starts_;
  std::vector<std::pair<domain::ObjectId, std::uint64_t>> listed_;
};

}  // namespace tarnbeck::test
