#pragma once
// Small repositories that many git-backed tests start from, built on the test kit of
// git_fixture.h (same isolation, same fixed dates).
//
//   TempDir dir;
//   GitRepo repo = repo_with_commit(dir / "repo");        // main with a.txt "one\n"
//   RemotePair pair = clone_of_new_origin(dir);           // dir/origin.git and dir/clone
//   pair.origin_work.commit_file("b.txt", "x\n", "more"); // push it with push_to_origin
//   std::string id = pair.clone.rev();

#include <filesystem>
#include <string>

#include "support/git_fixture.h"

namespace tarnbeck::test {

// git init, then one commit of a.txt ("one\n") on main.
GitRepo repo_with_commit(const std::filesystem::path& folder);

// A bare origin (`root`/origin.git) fed from a working repository (`root`/origin-work, one
// commit on main, pushed), and a clone of it (`root`/clone) whose origin/HEAD points at main.
struct RemotePair {
  GitRepo origin_work;
  std::filesystem::path origin;  // the bare repository
  GitRepo clone;
};
RemotePair clone_of_new_origin(const std::filesystem::path& root);

// Pushes every branch of `work` to its remote "origin".
void push_to_origin(const GitRepo& work);

}  // namespace tarnbeck::test
