#pragma once
// Checks that turn raw command arguments into validated values before any git run, and the
// content fingerprint that guards actions prepared on content the user was shown.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "domain/error_kind.h"
#include "domain/siphash.h"

namespace tarnbeck::domain {

using ObjectId = std::array<std::uint8_t, 20>;

// Exactly 40 hexadecimal digits, either case, nothing trimmed; else invalidCommit.
[[nodiscard]] std::expected<ObjectId, ErrorKind> parse_commit_id(std::string_view text);

// The 40 lowercase hexadecimal digits of an id.
std::string object_id_hex(std::span<const std::uint8_t, 20> id);

// The trimmed pattern, which is what git receives; invalidPattern when it is empty, would read
// as a comment or an option, or holds a control character.
[[nodiscard]] std::expected<std::string, ErrorKind> check_lfs_pattern(std::string_view text);

// invalidName unless `text`, untrimmed, is a valid reference name.
[[nodiscard]] std::expected<void, ErrorKind> check_ref_name_arg(std::string_view text);

// invalidPath unless `text`, untrimmed, is a valid repository-relative path.
[[nodiscard]] std::expected<void, ErrorKind> check_path_arg(std::string_view text);

// 16 lowercase hexadecimal digits of SipHash-1-3 (zero key) over the text and one 0xFF byte.
// The interface treats it as opaque and sends it back with the action.
std::string stable_hash(std::string_view text);

// The same fingerprint taken of a text that arrives in pieces.
class StableHash {
 public:
  void write(std::string_view piece) { hasher_.write(piece); }
  std::string finish() const;

 private:
  SipHasher13 hasher_;
};

}  // namespace tarnbeck::domain
