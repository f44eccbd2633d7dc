#pragma once
// Repositories shaped for history operations, built with the kit of git_fixture.h.
//
//   ConflictingBranches c = conflicting_branches(dir / "repo");  // on main, "other" beside it
//   c.repo.try_git({"merge", "other"});                           // stops on file.txt
//   import_commits(repo, "feature", 120, "step");                 // many commits, one git run

#include <filesystem>
#include <string>
#include <string_view>

#include "support/git_fixture.h"

namespace tarnbeck::test {

// "file.txt" holds "base\n" in the first commit; branch "other" then changes it to "theirs\n"
// and main, checked out, to "ours\n". Merging, rebasing or cherry-picking one side onto the
// other stops on a conflict in file.txt.
struct ConflictingBranches {
  GitRepo repo;
  std::string base;    // the common commit
  std::string ours;    // main's tip
  std::string theirs;  // other's tip
};
ConflictingBranches conflicting_branches(const std::filesystem::path& folder);

// Adds `count` commits to `branch`, which must exist and not be checked out, in one fast-import
// run: commit i (from 1) adds "<prefix>-<i>.txt" and has the subject "<prefix> <i>". Answers the
// branch's new tip.
std::string import_commits(const GitRepo& repo, const std::string& branch, int count,
                           std::string_view prefix);

}  // namespace tarnbeck::test
