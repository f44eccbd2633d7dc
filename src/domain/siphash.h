#pragma once
// SipHash-1-3 with an all-zero key and a 64-bit result: the one hash behind content
// fingerprints and graph versions. Not a defence against hash flooding (the key is fixed);
// it only has to be stable and well mixed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnbeck::domain {

// Incremental form: feeding bytes in pieces gives the same value as feeding them at once.
class SipHasher13 {
 public:
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u8(std::uint8_t value);
  // Eight bytes, little-endian.
  void write_u64(std::uint64_t value);
  // The hash of everything written so far; the hasher may go on receiving bytes.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;     // pending bytes, little-endian
  std::size_t tail_length_ = 0;
  std::uint64_t length_ = 0;   // bytes written
};

std::uint64_t siphash13(std::string_view bytes);

}  // namespace tarnbeck::domain
