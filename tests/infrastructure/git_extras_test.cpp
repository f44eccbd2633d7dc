#include "infrastructure/git_extras.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "domain/checks.h"
#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::TempDir;
using ::testing::ElementsAre;

const std::string kId = "0123456789abcdef0123456789abcdef01234567";

domain::ObjectId id_of(const std::string& hex) { return *domain::parse_commit_id(hex); }

TEST(ParseSubmoduleStatus, ReadsStateIdAndPathOfEveryLine) {
  const std::string output = "-" + kId + " a\n" +                            //
                             "+" + kId + " b (v1)\r\n" +                      //
                             " " + kId.substr(0, 39) + " c\n" +               //
                             "U" + std::string(40, '0') + " d (x) (heads/main)\n" +
                             "\n" +                                           //
                             "-nospace\n" +                                   //
                             " " + kId + " e (open\n" +                       //
                             " " + kId + " \n";
  using enum SubmoduleState;
  EXPECT_THAT(parse_submodule_status(output),
              ElementsAre(SubmoduleStatus{"a", id_of(kId), notInitialized},
                          SubmoduleStatus{"b", id_of(kId), modified},
                          SubmoduleStatus{"c", std::nullopt, upToDate},
                          SubmoduleStatus{"d (x)", id_of(std::string(40, '0')), conflict},
                          SubmoduleStatus{"e (open", id_of(kId), upToDate},
                          SubmoduleStatus{"", id_of(kId), upToDate}));
  EXPECT_TRUE(parse_submodule_status("").empty());
}

TEST(ParseWorktreeList, ReadsEveryRecordAndFlag) {
  const std::string upper(40, 'A');
  const std::string output =
      "stray line\n"
      "worktree /work/repo\n"
      "HEAD " + kId + "\n"
      "branch refs/heads/refs/heads/feature/x\n"
      "\n"
      "worktree /work/detached\r\n"
      "HEAD " + upper + "\r\n"
      "detached\n"
      "locked\n"
      "prunable gitdir file points to non-existent location\n"
      "\n"
      "worktree /work/odd\n"
      "HEAD " + std::string(64, 'a') + "\n"
      "branch refs/remotes/origin/x\n"
      "locked because\n"
      "lockedx\n"
      "prunablex\n"
      "worktree /work/reason\n"
      "HEAD " + kId + "\n"
      "HEAD nothex\n"
      "locked moved to a disk\n";
  const auto worktrees = parse_worktree_list(output, "/work/detached");
  ASSERT_EQ(worktrees.size(), 4u);
  EXPECT_EQ(worktrees[0], (WorktreeRecord{"/work/repo", id_of(kId), "feature/x", false, true, false, false}));
  EXPECT_EQ(worktrees[1], (WorktreeRecord{"/work/detached", id_of(upper), std::nullopt, true, false, true, true}));
  EXPECT_EQ(worktrees[2], (WorktreeRecord{"/work/odd", std::nullopt, "refs/remotes/origin/x", false, false, true, false}));
  EXPECT_EQ(worktrees[3], (WorktreeRecord{"/work/reason", std::nullopt, std::nullopt, false, false, true, false}));
  EXPECT_TRUE(parse_worktree_list("HEAD " + kId + "\n", "/x").empty());
  EXPECT_FALSE(parse_worktree_list("worktree /work/repo/\n", "/work/repo")[0].is_current);
}

TEST(GitWorktrees, ADirtyWorktreeIsRefusedUnlessForced) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "one\n", "first");
  const std::string linked = (dir / "linked").string();
  ASSERT_TRUE(git_add_worktree(repo.str(), linked, "topic", true));
  test::write_file(dir / "linked" / "new.txt", "untracked\n");

  EXPECT_EQ(git_remove_worktree(repo.str(), linked, false), std::unexpected(GitFailure::worktreeDirty));
  EXPECT_TRUE(fs::exists(dir / "linked"));
  EXPECT_TRUE(git_remove_worktree(repo.str(), linked, true));
  EXPECT_FALSE(fs::exists(dir / "linked"));
  auto main_removal = git_remove_worktree(repo.str(), repo.str(), true);
  ASSERT_FALSE(main_removal);
  EXPECT_EQ(main_removal.error().kind(), GitFailure::failed);
}

int lfs_installs(const test::GitRecorder& recorder) {
  const auto calls = recorder.calls();
  return static_cast<int>(std::ranges::count_if(calls, [](const test::RecordedCall& call) {
    return std::ranges::find(call.argv, "install") != call.argv.end();
  }));
}

TEST(GitLfs, TrackingInstallsTheFiltersOnlyWhenMissing) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  test::GitRecorder recorder;
  ASSERT_TRUE(git_lfs_track(repo.str(), "*.bin"));
  EXPECT_EQ(lfs_installs(recorder), 1);
  EXPECT_EQ(repo.git({"config", "--local", "filter.lfs.clean"}), "git-lfs clean -- %f\n");
  ASSERT_TRUE(git_lfs_track(repo.str(), "*.psd"));
  EXPECT_EQ(lfs_installs(recorder), 1);
  EXPECT_THAT(repo.read(".gitattributes"), ::testing::HasSubstr("*.bin filter=lfs"));
  ASSERT_TRUE(git_lfs_untrack(repo.str(), "*.bin"));
  EXPECT_EQ(lfs_installs(recorder), 1);
  EXPECT_EQ(repo.read(".gitattributes"), "*.psd filter=lfs diff=lfs merge=lfs -text\n");
  EXPECT_TRUE(git_lfs_available());
}

// A PATH holding git alone: the LFS extension is missing.
class WithoutLfs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_symlink("/usr/bin/git", bin.path() / "git");
  }
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  TempDir bin;
  test::ScopedEnv path{"PATH", bin.str()};
};

TEST_F(WithoutLfs, EveryLfsRunFailsWithTheFrenchText) {
  const auto missing = std::unexpected(GitFailure(GitFailure::failed, std::string(kLfsMissingText)));
  EXPECT_EQ(git_lfs_track(repo.str(), "*.bin"), missing);
  EXPECT_EQ(git_lfs_untrack(repo.str(), "*.bin"), missing);
  EXPECT_EQ(run_git_lfs(repo.str(), {"lfs", "pull"}), missing);
  EXPECT_FALSE(git_lfs_available());
}

TEST(GitSubmoduleAddress, NamesTheConfiguredThenDeclaredAddressOfThePath) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.write(".gitmodules",
             "[submodule \"lib.core\"]\n\tpath = libs/core\n\turl = https://a.example/core.git\n"
             "[submodule \"rel\"]\n\tpath = rel\n\turl = ../rel.git\n");
  EXPECT_EQ(git_submodule_address(repo.str(), "libs/core"), "https://a.example/core.git");
  repo.git({"config", "submodule.lib.core.url", "https://b.example/core.git"});
  EXPECT_EQ(git_submodule_address(repo.str(), "libs/core"), "https://b.example/core.git");
  EXPECT_EQ(git_submodule_address(repo.str(), "rel"), std::nullopt);  // no remote to resolve it on
  repo.git({"remote", "add", "origin", "https://c.example/super.git"});
  EXPECT_EQ(git_submodule_address(repo.str(), "rel"), "https://c.example/super.git");
  EXPECT_EQ(git_submodule_address(repo.str(), "libs"), std::nullopt);
}

}  // namespace
}  // namespace tarnbeck::infra
