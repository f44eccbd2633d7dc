/*
 * Cleans, splits, trims and lower-cases text as UTF-8, working on bytes while they are ASCII and
 * decoding characters only where needed. Arbitrary bytes go through the lossy conversion, which
 * replaces malformed sequences; the word, trimming and case functions then decode by character.
 * The only shared state is a locale created on first use and kept for the life of the process.
 */
#include "domain/graph_text.h"

#include <locale.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include "domain/text.h"

namespace tarnbeck::domain {
namespace {

// Length of the valid sequence starting at `i`, or 0 with `*invalid` set to the length of the
// maximal subpart to replace (at least 1).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t* invalid) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = at(i);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second byte rejects overlong forms after 0xE0 and 0xF0, surrogates after 0xED,
    // and values above U+10FFFF after 0xF4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *invalid = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k < length && i + k < s.size(); ++k) {
    const unsigned char c = at(i + k);
    const bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
  }
  // Stopping early, at a bad byte or the end of the text, leaves k as the length of the good part.
  // For E2 82 41 that is 2: one replacement is made and 0x41 is read afresh.
  if (k == length) return length;
  *invalid = k;
  return 0;
}

// Passing this locale explicitly keeps lower-casing independent of the process-wide setlocale. "C"
// is the fallback where C.UTF-8 is not installed.
locale_t utf8_locale() {
  static const locale_t locale = [] {
    locale_t found = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return found ? found : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

// Six bits go into each trailing byte: U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. The
// value is not checked for surrogates or range.
void append_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t start = 0;  // beginning of the pending valid run
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t invalid = 0;
    const std::size_t length = valid_sequence(bytes, i, &invalid);
    if (length != 0) {
      i += length;
      continue;
    }
    // The valid run is flushed before U+FFFD is added, and the next run starts after the bad
    // bytes: "a\xFFb" gives a, the replacement, b.
    out.append(bytes.substr(start, i - start));
    out += "\xEF\xBF\xBD";
    i += invalid;
    start = i;
  }
  out.append(bytes.substr(start));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // The top bit of each byte is set only outside ASCII, so one mask tests eight characters.
    // Empty text counts as ASCII.
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

std::string_view next_word(std::string_view text, std::size_t& position) {
  std::size_t begin = position;
  while (begin < text.size()) {
    const DecodedChar c = decode_utf8(text, begin);
    if (!is_white_space(c.value)) break;
    begin += c.length;
  }
  std::size_t end = begin;
  while (end < text.size()) {
    const DecodedChar c = decode_utf8(text, end);
    if (is_white_space(c.value)) break;
    end += c.length;
  }
  // Left just after the word, so the next call continues there; an empty result means no word
  // remained.
  position = end;
  return text.substr(begin, end - begin);
}

std::string_view trim_trailing_white_space(std::string_view text) {
  // Most lines end in ASCII: only a non-ASCII last byte needs the decoding scan.
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
    if (last >= 0x80) break;
    if (!is_white_space(last)) return text;
    text.remove_suffix(1);
  }
  // White space cannot be recognised from the last byte of a multi-byte character, so the text is
  // decoded from the front and `end` stays after the last character that is not white space.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    i += c.length;
    if (!is_white_space(c.value)) end = i;
  }
  return text.substr(0, end);
}

std::string to_lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lower_case(out, text);
  return out;
}

void append_lower_case(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      ++i;
      continue;
    }
    const DecodedChar c = decode_utf8(text, i);
    // Each character maps to exactly one, but its encoded length may change, so offsets in the
    // result need not match those in the input.
    append_char(out,
                static_cast<char32_t>(towlower_l(static_cast<wint_t>(c.value), utf8_locale())));
    i += c.length;
  }
}

}  // namespace tarnbeck::domain
