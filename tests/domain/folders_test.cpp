/*
 * Checks which names may become a clone folder and which texts may name a worktree target, the
 * first judged untrimmed and the second trimmed.
 */
#include "domain/folders.h"

#include <gtest/gtest.h>

namespace tarnbeck::domain {
namespace {

TEST(CloneFolderName, RefusesNamesThatAreNotOneFolderOnEverySystem) {
  // " app" passes while "app " fails below, and ".gitx" shows that only the whole name ".git" is
  // reserved, in any case.
  for (const char* good : {"app", " app", "my app", "a.b", ".hidden", ".gitx", "été"}) {
    EXPECT_TRUE(is_valid_clone_folder_name(good)) << good;
  }
  for (const char* bad : {"", ".", "..", ".git", ".GIT", ".Git", "-app", "app.", "app ", "a\"b", "a*b",
                          "a/b", "a:b", "a<b", "a>b", "a?b", "a\\b", "a|b", "a\tb", "a\x7f", "a\u0085"}) {
    EXPECT_FALSE(is_valid_clone_folder_name(bad)) << bad;
  }
}

TEST(WorktreeTarget, IsTrimmedThenRefusedWhenBlankAnOptionOrControlled) {
  EXPECT_EQ(check_worktree_target("  ../wt \n"), "../wt");
  for (const char* bad : {"", "  ", "  -x", "a\nb", "a\u009fb"}) {
    EXPECT_EQ(check_worktree_target(bad), std::unexpected(ErrorKind::invalidPath)) << bad;
  }
}

}  // namespace
}  // namespace tarnbeck::domain
