/*
 * Mixes bytes into four 64-bit words, one round for each eight-byte block and three more at the
 * end. Input may arrive in pieces of any size: bytes that do not yet fill a block wait in tail_
 * until a later write completes it. The typed writes turn their value into bytes and go the same
 * way, so a number and its eight bytes hash alike. Finishing works on copies of the state, which
 * leaves the hasher ready for more input.
 */
#include "domain/siphash.h"

#include <bit>

namespace tarnbeck::domain {
namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

void SipHasher13::compress(std::uint64_t block) {
  v3_ ^= block;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHasher13::write(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  if (tail_length_ != 0) {
    while (tail_length_ < 8 && i < bytes.size()) {
      tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_length_++);
    }
    // The input ran out before the block was full, so the bytes stay pending and the state is
    // untouched.
    if (tail_length_ < 8) return;
    compress(tail_);
    tail_ = 0;
    tail_length_ = 0;
  }
  // The state in locals: stores to the members could alias the bytes read, which would keep
  // the compiler from holding it in registers.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t block = 0;
    for (std::size_t k = 0; k < 8; ++k) block |= std::uint64_t{bytes[i + k]} << (8 * k);
    v3 ^= block;
    sip_round(v0, v1, v2, v3);
    v0 ^= block;
  }
  v0_ = v0, v1_ = v1, v2_ = v2, v3_ = v3;
  // Fewer than eight bytes are left and tail_length_ is 0 here, so the tail cannot overflow.
  for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * tail_length_++);
}

void SipHasher13::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SipHasher13::write_u8(std::uint8_t value) { write(std::span(&value, 1)); }

void SipHasher13::write_u64(std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(value >> (8 * k));
  write(std::span(bytes));
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most seven bytes are pending, which leaves the top byte free for the length modulo 256.
  // After ten bytes, two sit at the bottom and 0x0A at the top.
  const std::uint64_t last = tail_ | (length_ << 56);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHasher13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace tarnbeck::domain
