#include "domain/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnbeck::domain {
namespace {

using namespace std::string_literals;

TEST(Text, DecodesBrokenSequencesOneByteAtATime) {
  EXPECT_TRUE(is_valid_utf8("été € 😀"));
  for (std::string bytes : {"\xff"s, "\xc3"s, "\xc3("s, "\xc0\xaf"s, "\xed\xa0\x80"s,
                            "\xf4\x90\x80\x80"s}) {
    EXPECT_FALSE(is_valid_utf8(bytes));
    EXPECT_EQ(decode_utf8(bytes, 0).length, 1u);
  }
  EXPECT_EQ(decode_utf8("\xc2\x85", 0).value, 0x85u);
  // Behind and between runs of ASCII, wherever they fall against eight-byte steps.
  for (std::size_t ascii = 0; ascii < 18; ++ascii) {
    const std::string run(ascii, 'a');
    EXPECT_TRUE(is_valid_utf8(run + "é" + run + "😀" + run)) << ascii;
    EXPECT_FALSE(is_valid_utf8(run + "\xc3" + run)) << ascii;
    EXPECT_FALSE(is_valid_utf8(run + run + "\xed\xa0\x80")) << ascii;
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n\u00a0\u2003x y\u3000\u2029"), "x y");
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // zero width space is not white space
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space("\u3000a\xc3"), "a\xc3");  // a broken last byte is no white space
  EXPECT_EQ(trim_white_space("\u00a0\xe2\x80x"), "\xe2\x80x");
  // Ending in ASCII white space, after ASCII or not.
  EXPECT_EQ(trim_white_space("Ada Lovelace \t"), "Ada Lovelace");
  EXPECT_EQ(trim_white_space("Zo\u00eb "), "Zo\u00eb");
  EXPECT_EQ(trim_white_space("x\u00a0\u2003 \n"), "x");
  EXPECT_EQ(trim_white_space("\u00a0 "), "");
  EXPECT_TRUE(has_control_character("a\xc2\x9f"));
  EXPECT_FALSE(has_control_character("a\xc2\xa0"));
}

}  // namespace
}  // namespace tarnbeck::domain
