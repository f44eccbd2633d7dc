#include "domain/text.h"

#include <cstdint>
#include <cstring>

namespace tarnbeck::domain {

DecodedChar decode_utf8(std::string_view text, std::size_t position) {
  constexpr DecodedChar kInvalid{0xFFFD, 1};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(position);
  if (lead < 0x80) return {lead, 1};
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
    return kInvalid;
  }
  if (position + length > text.size()) return kInvalid;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(position + i);
    if ((next & 0xC0) != 0x80) return kInvalid;
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kInvalid;
  return {value, length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII, the bulk of most texts, eight bytes at a time.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    const DecodedChar c = decode_utf8(text, i);
    if (c.value == 0xFFFD && c.length == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      return false;
    }
    i += c.length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    if (is_control(c.value)) return true;
    i += c.length;
  }
  return false;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedChar c = decode_utf8(text, begin);
    if (!is_white_space(c.value)) break;
    begin += c.length;
  }
  // Most texts end in plain ASCII, white space or not, which no byte before it can be part of:
  // after the ASCII white space at the end (a name before its address has a space), the first
  // ASCII byte that is not white space ends the text, with nothing more to decode.
  std::size_t ascii_end = text.size();
  while (ascii_end > begin && static_cast<unsigned char>(text[ascii_end - 1]) < 0x80 &&
         is_white_space(static_cast<unsigned char>(text[ascii_end - 1]))) {
    --ascii_end;
  }
  if (ascii_end > begin && static_cast<unsigned char>(text[ascii_end - 1]) < 0x80) {
    return text.substr(begin, ascii_end - begin);
  }
  text = text.substr(0, ascii_end);
  std::size_t end = begin;  // end of the last character that is not white space
  for (std::size_t i = begin; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    i += c.length;
    if (!is_white_space(c.value)) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tarnbeck::domain
