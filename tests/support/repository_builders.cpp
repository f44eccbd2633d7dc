/*
 * Builds throwaway repositories by running git itself, each helper resting on the one before: a
 * single commit, then a bare origin fed from it, then a clone.
 */
#include "support/repository_builders.h"

namespace tarnbeck::test {

GitRepo repo_with_commit(const std::filesystem::path& folder) {
  GitRepo repo = GitRepo::init(folder);
  repo.commit_file("a.txt", "one\n", "first");
  return repo;
}

RemotePair clone_of_new_origin(const std::filesystem::path& root) {
  const std::filesystem::path origin = root / "origin.git";
  run_git_in(std::nullopt, {"init", "--quiet", "--bare", origin.string()});
  GitRepo work = repo_with_commit(root / "origin-work");
  work.git({"remote", "add", "origin", origin.string()});
  // Must come before the clone, which would otherwise copy an empty origin and have no commits.
  push_to_origin(work);
  run_git_in(std::nullopt, {"clone", "--quiet", origin.string(), (root / "clone").string()});
  return {std::move(work), origin, GitRepo::open(root / "clone")};
}

void push_to_origin(const GitRepo& work) {
  work.git({"push", "--quiet", "origin", "--all"});
}

}  // namespace tarnbeck::test
