/*
 * Checks and trims UTF-8 text without keeping any state. Validation and trimming both rest on one
 * strict decoder that reports malformed bytes instead of replacing them, so trimming stops at such
 * bytes and leaves them in place. The trimmed view points into the caller's text and must not
 * outlive it.
 */
#include "atlassian/text.h"

#include <cstdint>
#include <optional>

namespace tarnbeck::atlassian {
namespace {

struct Decoded {
  char32_t value;
  std::size_t length;
};

// The character at `position`, or none when the bytes there are not a valid UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<Decoded> decode_at(std::string_view text, std::size_t position) {
  // `char` may be signed; without the cast a byte such as 0xC3 would be negative and pass for
  // ASCII.
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(position);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // Must precede the loop, which would otherwise read past the end of a truncated sequence.
  if (position + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t next = byte(position + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  // `minimum` catches overlong forms: C0 AF decodes to 0x2F, below 0x80, and is refused.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{value, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the white-space character that ends `text`, or 0.
std::size_t trailing_space_length(std::string_view text) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    auto decoded = decode_at(text, text.size() - length);
    // The lengths must agree: in a space followed by a stray 0x80, the two-byte suffix decodes as
    // a space of length 1, and nothing is cut.
    if (decoded && decoded->length == length) return is_white_space(decoded->value) ? length : 0;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto decoded = decode_at(text, i);
    if (!decoded) return false;
    i += decoded->length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto decoded = decode_at(text, 0);
    if (!decoded || !is_white_space(decoded->value)) break;
    text.remove_prefix(decoded->length);
  }
  while (std::size_t length = trailing_space_length(text)) text.remove_suffix(length);
  return text;
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace tarnbeck::atlassian
