/*
 * Turns raw arguments into a checked value or an ErrorKind, and texts into fingerprints. The
 * checks lean on the shared text and name rules, and stable_hash runs through StableHash, so both
 * ways of hashing end alike.
 */
#include "domain/checks.h"

#include "domain/names.h"
#include "domain/siphash.h"
#include "domain/text.h"

namespace tarnbeck::domain {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::expected<ObjectId, ErrorKind> parse_commit_id(std::string_view text) {
  if (text.size() != 40) return std::unexpected(ErrorKind::invalidCommit);
  ObjectId id{};
  // Two digits make one byte, upper half first: "a7" gives 10 << 4 | 7 = 0xA7.
  for (std::size_t i = 0; i < id.size(); ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected(ErrorKind::invalidCommit);
    id[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return id;
}

std::string object_id_hex(std::span<const std::uint8_t, 20> id) {
  std::string hex;
  hex.reserve(40);
  for (std::uint8_t byte : id) {
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0xF];
  }
  return hex;
}

std::expected<std::string, ErrorKind> check_lfs_pattern(std::string_view text) {
  const std::string_view pattern = trim_white_space(text);
  // Tested after trimming, so " #x" is refused like "#x".
  if (pattern.empty() || pattern.front() == '#' || pattern.front() == '-' ||
      has_control_character(pattern)) {
    return std::unexpected(ErrorKind::invalidPattern);
  }
  return std::string(pattern);
}

std::expected<void, ErrorKind> check_ref_name_arg(std::string_view text) {
  if (!is_valid_ref_name(text)) return std::unexpected(ErrorKind::invalidName);
  return {};
}

std::expected<void, ErrorKind> check_path_arg(std::string_view text) {
  if (!is_valid_relative_path(text)) return std::unexpected(ErrorKind::invalidPath);
  return {};
}

std::string stable_hash(std::string_view text) {
  StableHash hash;
  hash.write(text);
  return hash.finish();
}

std::string StableHash::finish() const {
  // Finishing a copy leaves the running state untouched, so more pieces may follow.
  SipHasher13 hasher = hasher_;
  hasher.write_u8(0xFF);
  std::uint64_t value = hasher.finish();
  std::string hex(16, '0');
  // Fills from the last digit back, which keeps leading zeros: 0x1F gives fourteen zeros, then
  // "1f".
  for (int i = 15; i >= 0; --i, value >>= 4) hex[static_cast<std::size_t>(i)] = kHexDigits[value & 0xF];
  return hex;
}

}  // namespace tarnbeck::domain
