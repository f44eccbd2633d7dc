#include "atlassian/loopback.h"

#include <gtest/gtest.h>

namespace tarnbeck::atlassian {
namespace {

TEST(ParseQueryValue, DecodesPlusAndEscapesAndRefusesBrokenOnes) {
  struct Case {
    std::string raw;
    std::optional<std::string> decoded;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a+b%41", "a bA"},
           {"%2f%2F", "//"},
           {"%C3%A9t%C3%A9", "été"},
           {"", ""},
           {"100%", std::nullopt},
           {"%4", std::nullopt},
           {"x%4", std::nullopt},
           {"%G1", std::nullopt},
           {"%FF", std::nullopt},  // not UTF-8 once decoded
           {"%C3", std::nullopt},
       }) {
    EXPECT_EQ(parse_query_value(c.raw), c.decoded) << c.raw;
  }
}

TEST(CheckAuthorizationCode, KeepsOneTo4096BytesWithoutControlCharacters) {
  struct Case {
    std::optional<std::string> code;
    bool kept;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"abc", true},
           {std::string(4096, 'c'), true},
           {std::string(4097, 'c'), false},
           {"", false},
           {std::nullopt, false},
           {"a\nb", false},
           {std::string("a\0b", 3), false},
           {"a\x7f", false},
           {"a\xc2\x85", false},   // U+0085
           {"a\xc2\xa0", true},    // U+00A0 is not a control character
       }) {
    auto kept = check_authorization_code(c.code);
    EXPECT_EQ(kept, c.kept ? c.code : std::nullopt) << c.code.value_or("<none>").size();
  }
}

}  // namespace
}  // namespace tarnbeck::atlassian
