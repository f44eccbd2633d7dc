#pragma once
// Character-level helpers over UTF-8 text shared by the input rules. A byte that does not start
// a valid sequence reads as U+FFFD of length one, so no rule can be tricked by a broken
// sequence into skipping bytes.

#include <cstddef>
#include <string_view>

namespace tarnbeck::domain {

struct DecodedChar {
  char32_t value;
  std::size_t length;  // bytes consumed, at least 1
};

// The character at byte `position` (which must be inside `text`).
DecodedChar decode_utf8(std::string_view text, std::size_t position);

bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// U+0000..U+001F and U+007F..U+009F.
// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control_character(std::string_view text);

// Without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// Calls `visit` with each line of `text`: lines end at "\n", a "\r" ending a line is dropped,
// and nothing after a final "\n" makes a line.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
  }
}

}  // namespace tarnbeck::domain
