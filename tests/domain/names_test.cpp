#include "domain/names.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnbeck::domain {
namespace {

using namespace std::string_literals;

TEST(RefNames, AcceptsWhatGitAccepts) {
  for (std::string name : {"main"s, "feature/login"s, "release-1.0"s, "a.lockb"s, "a@b"s, "été"s,
                           "HEAD2"s, "head"s, "Head"s, "with\"quote"s, "x{y}!#$%&+,;<=>|"s,
                           "a/b.c/d"s}) {
    EXPECT_TRUE(is_valid_ref_name(name)) << name;
  }
}

TEST(RefNames, RefusesWhatGitWouldMisreadOrReject) {
  for (std::string name :
       {""s, "HEAD"s, "@"s, "-x"s, "/x"s, "x/"s, "x."s, "a..b"s, "a@{1}"s, "a//b"s, "a b"s,
        " main"s, "main "s, "a\tb"s, "a\x7f"s, "a\xc2\x85"s, "a*"s, "a:b"s, "a?"s, "a[b"s,
        "a\\b"s, "a^"s, "a~1"s, ".hidden"s, "feature/.x"s, "x.lock"s, "x.lock/y"s, ".lock"s,
        "a\0b"s}) {
    EXPECT_FALSE(is_valid_ref_name(name)) << name;
  }
  EXPECT_TRUE(has_forbidden_ref_char("a\xc2\x9f"));   // U+009F
  EXPECT_FALSE(has_forbidden_ref_char("a\xc2\xa0"));  // U+00A0 is not a control character
  EXPECT_FALSE(ref_components_valid("a//b"));
}

TEST(RelativePaths, AcceptsPathsInsideTheRepository) {
  for (std::string path : {"README.md"s, "src/main.c"s, "src\\main.c"s, "a//b"s, "./a"s, "a/"s,
                           "ab:c"s, "1:x"s, ".gitignore"s, "dir/.github/x"s, "a\tb"s, "a/.../b"s,
                           ".git2/x"s, "-file"s}) {
    EXPECT_TRUE(is_valid_relative_path(path)) << path;
  }
}

TEST(RelativePaths, RefusesPathsThatLeaveItOrReachGitsOwnFiles) {
  for (std::string path : {""s, "C:x"s, "c:/x"s, "/etc/passwd"s, "\\x"s, "../a"s, "a/../b"s,
                           "a/.."s, "a\\..\\b"s, ".."s, ".git"s, "x/.GIT/config"s,
                           "x\\.Git\\hooks"s, "a\0b"s}) {
    EXPECT_FALSE(is_valid_relative_path(path)) << path;
  }
}

TEST(CommitMessages, TrimAndJoinSubjectAndBody) {
  struct Case {
    std::string subject, body;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"  Fix crash \n", "", "Fix crash\n"},
      {"Fix", "\n\n  Details here.\nMore.\n\n", "Fix\n\nDetails here.\nMore.\n"},
      {"Fix", " \t\n", "Fix\n"},
      {"a\nb", "c", "a\nb\n\nc\n"},
      {" \n\t\u3000", "body", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compose_commit_message(c.subject, c.body), c.message) << c.subject;
}

TEST(IdentityValues, RefuseWhatWouldBreakTheConfigurationOrTheCommitHeader) {
  for (std::string value : {"Ana Lima"s, "ana@example.com"s, "Zoë d'Arc"s, "a-b"s}) {
    EXPECT_TRUE(is_valid_identity_value(value)) << value;
  }
  for (std::string value : {""s, "-x"s, "a<b"s, "a>b"s, "a\nb"s, "a\tb"s, "a\x7f"s}) {
    EXPECT_FALSE(is_valid_identity_value(value)) << value;
  }
}

}  // namespace
}  // namespace tarnbeck::domain
