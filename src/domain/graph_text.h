#pragma once
// Text helpers of the commit graph: repository bytes become UTF-8 text once, when the history is
// read, and search folds case over that text.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnbeck::domain {

// Appends `bytes` as UTF-8, each maximal invalid subsequence replaced by one U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

bool is_ascii(std::string_view text);

// The next word at or after `position`, delimited by White_Space characters; `position` moves
// past it. Empty when only white space is left.
std::string_view next_word(std::string_view text, std::size_t& position);

// Without White_Space characters at the end; `text` must be valid UTF-8.
std::string_view trim_trailing_white_space(std::string_view text);

// The Unicode lower-case mapping of every character (one character to one character).
std::string to_lower_case(std::string_view text);
void append_lower_case(std::string& out, std::string_view text);

}  // namespace tarnbeck::domain
