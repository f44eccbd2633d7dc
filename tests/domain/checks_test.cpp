/*
 * Exercises the checks that turn outside text into a typed value or an ErrorKind, together with
 * the stable text hash. The tests compare a refused text with the exact error, so a check that
 * refuses for the wrong reason fails too. Commit ids, reference names and paths are judged as they
 * stand, while LFS patterns are trimmed first. The hash is compared with fixed digests and with
 * itself when the same text arrives in pieces.
 */
#include "domain/checks.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnbeck::domain {
namespace {

using namespace std::string_literals;

TEST(ParseCommitId, ReadsFortyHexDigitsOfEitherCase) {
  const std::string lower = "0123456789abcdef0123456789abcdef01234567";
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
  const auto id = parse_commit_id(lower);
  ASSERT_TRUE(id);
  EXPECT_EQ((*id)[0], 0x01);
  // Two digits make one byte, high digit first: digits 14 and 15 are "ef", so byte 7 is 0xef.
  EXPECT_EQ((*id)[7], 0xef);
  EXPECT_EQ(parse_commit_id(upper), id);
  EXPECT_EQ(object_id_hex(*id), lower);

  // Length alone does not decide. A blank in place of a digit still gives 40 bytes, and so do the
  // two bytes of é followed by 38 digits.
  for (std::string text : {lower.substr(1), lower + "0", " " + lower.substr(1), lower.substr(1) + " ",
                           " " + lower, "g" + lower.substr(1), lower.substr(0, 39) + "z",
                           "\xc3\xa9" + lower.substr(2), ""s}) {
    EXPECT_EQ(parse_commit_id(text), std::unexpected(ErrorKind::invalidCommit)) << text;
  }
}

TEST(LfsPatterns, TrimButRefuseCommentsOptionsAndControlCharacters) {
  struct Case {
    std::string text;
    std::optional<std::string> pattern;
  };
  // Trimming covers U+00A0, U+3000 and line breaks, but only at the ends: "\n*.zip\r\n" passes and
  // "a\nb" does not. " -x" is refused because the option check sees the trimmed text. The last row
  // ends in U+0080, a control character beyond ASCII.
  const Case cases[] = {
      {"  *.psd  ", "*.psd"},
      {"my files/*.bin", "my files/*.bin"},
      {"\n*.zip\r\n", "*.zip"},
      {"\u00a0*.a\u3000", "*.a"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"#*.psd", std::nullopt},
      {" -x", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {"a\xc2\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto checked = check_lfs_pattern(c.text);
    if (c.pattern) {
      EXPECT_EQ(checked, *c.pattern) << c.text;
    } else {
      EXPECT_EQ(checked, std::unexpected(ErrorKind::invalidPattern)) << c.text;
    }
  }
}

TEST(ArgumentChecks, NothingIsTrimmed) {
  EXPECT_TRUE(check_ref_name_arg("feature/x"));
  EXPECT_EQ(check_ref_name_arg(" feature/x"), std::unexpected(ErrorKind::invalidName));
  EXPECT_EQ(check_ref_name_arg("feature/x "), std::unexpected(ErrorKind::invalidName));
  EXPECT_TRUE(check_path_arg("a/b"));
  EXPECT_TRUE(check_path_arg("a\\b"));
  EXPECT_EQ(check_path_arg("a/../b"), std::unexpected(ErrorKind::invalidPath));
  EXPECT_EQ(check_path_arg("C:\\x"), std::unexpected(ErrorKind::invalidPath));
  EXPECT_EQ(check_path_arg("/a"), std::unexpected(ErrorKind::invalidPath));
}

TEST(StableHash, IsSixteenHexDigitsAndTellsTextsApart) {
  // Fixed digests catch a changed algorithm that would still agree with itself.
  EXPECT_EQ(stable_hash("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(stable_hash(""), "30406ea523c53def");
  EXPECT_EQ(stable_hash("abc"), stable_hash(std::string("abc")));
  EXPECT_NE(stable_hash("line\n"), stable_hash("line"));
  // Leading zeros are kept: look for a value whose top digit is 0.
  bool found_leading_zero = false;
  for (int i = 0; i < 200 && !found_leading_zero; ++i) {
    const std::string hash = stable_hash(std::to_string(i));
    ASSERT_EQ(hash.size(), 16u);
    ASSERT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    found_leading_zero = hash[0] == '0';
  }
  EXPECT_TRUE(found_leading_zero);
}

TEST(StableHash, TakenInPiecesIsTheSame) {
  const std::string text = "diff --git a/f b/f\n@@ -1 +1 @@\n-old line\n+new line\n";
  // The text has 51 bytes, so pieces of 8 end with one of 3, and 1000 takes it in a single write.
  for (const std::size_t piece : {1u, 3u, 8u, 13u, 1000u}) {
    StableHash hash;
    for (std::size_t at = 0; at < text.size(); at += piece) hash.write(text.substr(at, piece));
    EXPECT_EQ(hash.finish(), stable_hash(text)) << "pieces of " << piece;
  }
  // Finishing leaves the hash able to go on.
  StableHash hash;
  hash.write("ab");
  EXPECT_EQ(hash.finish(), stable_hash("ab"));
  hash.write("c");
  EXPECT_EQ(hash.finish(), stable_hash("abc"));
}

}  // namespace
}  // namespace tarnbeck::domain
