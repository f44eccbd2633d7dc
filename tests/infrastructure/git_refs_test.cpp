/*
 * Checks how a repository's branches, remotes, tags and stashes are listed, how git's error text
 * becomes a failure kind, and which arguments each reference command passes on. The listing tests
 * shape real repositories with git, call list_references and compare names, ids, counts and order.
 * The command test runs one sequence on a single repository, where later steps rely on branches,
 * tags and stashes left by earlier ones.
 */
#include "infrastructure/git_refs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/checks.h"
#include "support/git_fixture.h"
#include "support/repository_builders.h"

namespace tarnbeck::infra {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using test::GitRecorder;
using test::GitRepo;
using test::TempDir;

std::string hex(const domain::ObjectId& id) { return domain::object_id_hex(id); }

// Keeps the order of the listing, so a test can check the order of the groups as well as their
// names.
std::vector<std::string> group_names(const domain::RefListing& listing) {
  std::vector<std::string> names;
  for (const auto& group : listing.remotes) names.push_back(group.remote);
  return names;
}

TEST(ListReferences, AFreshRepositoryListsNothing) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  // HEAD names a branch that has no commit yet. That must give empty lists, not an error.
  auto listing = list_references(repo.str());
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_TRUE(listing->local.empty());
  EXPECT_TRUE(listing->remotes.empty());
  EXPECT_TRUE(listing->tags.empty());
  EXPECT_TRUE(listing->stashes.empty());
}

TEST(ListReferences, GroupsRemoteBranchesAndSkipsTheRemoteHead) {
  TempDir dir;
  test::RemotePair pair = test::clone_of_new_origin(dir.path());
  GitRepo& clone = pair.clone;
  const std::string main_id = clone.rev();
  // This remote's name begins with that of another. Its ref refs/remotes/origin/mirror/main could
  // also be read as branch mirror/main of origin, so grouping has to prefer the longer remote
  // name.
  clone.git({"remote", "add", "origin/mirror", pair.origin.string()});
  clone.git({"remote", "add", "never-fetched", pair.origin.string()});
  clone.git({"fetch", "--quiet", "origin/mirror"});
  // A ref under a remote that is not configured. It must still be listed, in a group named after
  // its first part, old.
  clone.git({"update-ref", "refs/remotes/old/topic", main_id});

  auto listing = list_references(clone.str());
  ASSERT_TRUE(listing) << listing.error().text();
  // git lists remotes alphabetically; the leftover group comes after all of them.
  EXPECT_THAT(group_names(*listing), ElementsAre("never-fetched", "origin", "origin/mirror", "old"));
  // A configured remote without any fetched branch keeps its group, only empty.
  EXPECT_TRUE(listing->remotes[0].branches.empty());
  // Cloning also creates refs/remotes/origin/HEAD, so finding exactly one branch here shows that
  // it was left out.
  EXPECT_THAT(listing->remotes[1].branches,
              ElementsAre(domain::RemoteBranchRef{"origin/main", *domain::parse_commit_id(main_id)}));
  ASSERT_EQ(listing->remotes[2].branches.size(), 1u);
  EXPECT_EQ(listing->remotes[2].branches[0].name, "origin/mirror/main");
  ASSERT_EQ(listing->remotes[3].branches.size(), 1u);
  EXPECT_EQ(listing->remotes[3].branches[0].name, "old/topic");

  ASSERT_EQ(listing->local.size(), 1u);
  EXPECT_EQ(listing->local[0].upstream, "origin/main");
  EXPECT_TRUE(listing->local[0].current);
}

TEST(ListReferences, UpstreamCountsDetachedHeadAndPrunedUpstream) {
  TempDir dir;
  test::RemotePair pair = test::clone_of_new_origin(dir.path());
  GitRepo& clone = pair.clone;
  pair.origin_work.git({"switch", "--quiet", "-c", "feature"});
  pair.origin_work.commit_file("f.txt", "f\n", "feature");
  pair.origin_work.git({"switch", "--quiet", "main"});
  pair.origin_work.commit_file("b.txt", "b\n", "upstream one");
  pair.origin_work.commit_file("c.txt", "c\n", "upstream two");
  test::push_to_origin(pair.origin_work);
  clone.git({"fetch", "--quiet"});
  // One commit here against two fetched from the origin gives main the counts 1 ahead and 2
  // behind.
  clone.commit_file("local.txt", "l\n", "local");
  // Tracks the remote branch that is deleted later, which sets up the case of an upstream that no
  // longer exists.
  clone.git({"branch", "--quiet", "--track", "feature", "origin/feature"});

  auto listing = list_references(clone.str());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->local.size(), 2u);
  EXPECT_EQ(listing->local[0].name, "feature");
  EXPECT_EQ(listing->local[1].name, "main");
  EXPECT_EQ(listing->local[1].ahead, 1u);
  EXPECT_EQ(listing->local[1].behind, 2u);

  // The remote branch goes away and is pruned: the upstream stays configured, the counts do not.
  pair.origin_work.git({"push", "--quiet", "origin", "--delete", "feature"});
  clone.git({"fetch", "--quiet", "--prune"});
  // With HEAD detached no branch is checked out, so none may be marked as current.
  clone.git({"switch", "--quiet", "--detach", "HEAD"});
  listing = list_references(clone.str());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->local.size(), 2u);
  EXPECT_EQ(listing->local[0].upstream, "origin/feature");
  EXPECT_EQ(listing->local[0].ahead, 0u);
  EXPECT_EQ(listing->local[0].behind, 0u);
  for (const auto& branch : listing->local) EXPECT_FALSE(branch.current) << branch.name;
}

TEST(ListReferences, TagsNewestFirstWithPeeledTargets) {
  TempDir dir;
  GitRepo repo = test::repo_with_commit(dir / "repo");
  const std::string first = repo.rev();
  // The dates are fixed far apart so that the order does not depend on how fast the test runs. The
  // light tag carries its commit's date, which falls between the two.
  repo.git({"tag", "-a", "-m", "old", "annotated-old", first}, {},
           {{"GIT_COMMITTER_DATE", "1600000000 +0000"}});
  const std::string second = repo.commit_file("b.txt", "b\n", "second");
  repo.git({"tag", "-a", "-m", "new", "annotated-new", second}, {},
           {{"GIT_COMMITTER_DATE", "2000000000 +0000"}});
  repo.tag("light", first);  // creatordate of a lightweight tag is its commit's date

  auto listing = list_references(repo.str());
  ASSERT_TRUE(listing);
  using Named = std::pair<std::string, std::string>;
  std::vector<Named> tags;
  // An annotated tag is an object of its own. The target must be the commit it points to, which is
  // why it can be compared with the id from rev().
  for (const auto& tag : listing->tags) tags.emplace_back(tag.name, hex(tag.target));
  EXPECT_EQ(tags, (std::vector<Named>{{"annotated-new", second}, {"light", first},
                                      {"annotated-old", first}}));
}

TEST(ListReferences, StashIndexesFollowGitAfterADrop) {
  TempDir dir;
  GitRepo repo = test::repo_with_commit(dir / "repo");
  // git stashes only when something has changed, so the file is edited before each push.
  repo.write("a.txt", "two\n");
  repo.git({"stash", "push", "--quiet", "-m", "first"});
  repo.write("a.txt", "three\n");
  repo.git({"stash", "push", "--quiet", "-m", "second"});

  auto listing = list_references(repo.str());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->stashes.size(), 2u);
  // The newest stash has index 0. git puts the branch name in front of the given message.
  EXPECT_EQ(listing->stashes[0].message, "On main: second");
  EXPECT_EQ(listing->stashes[1].index, 1u);
  EXPECT_EQ(hex(listing->stashes[1].id), repo.rev("stash@{1}"));
  EXPECT_GT(listing->stashes[1].timestamp, 1'000'000'000);

  // Dropping entry 0 moves the older stash from index 1 to 0, so an index from an earlier listing
  // may name another stash or none.
  repo.git({"stash", "drop", "--quiet", "stash@{0}"});
  listing = list_references(repo.str());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->stashes.size(), 1u);
  EXPECT_EQ(listing->stashes[0].index, 0u);
  EXPECT_EQ(listing->stashes[0].message, "On main: first");
}

TEST(ListReferences, OddNamesAndObjectFormats) {
  TempDir dir;
  GitRepo repo = test::repo_with_commit(dir / "repo");
  // Bytes that are not UTF-8 come back replaced, so the listing stays writable as JSON.
  repo.git({"update-ref", "refs/heads/caf\xe9", "HEAD"});
  auto listing = list_references(repo.str());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->local.size(), 2u);
  EXPECT_EQ(listing->local[0].name, "caf\xef\xbf\xbd");

  // Ids of 64 digits are not read as object ids at all.
  GitRepo wide = GitRepo::init(dir / "wide", {"--object-format=sha256"});
  wide.commit_file("a.txt", "one\n", "first");
  wide.tag("v1");
  wide.write("a.txt", "two\n");
  wide.git({"stash", "push", "--quiet"});
  listing = list_references(wide.str());
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->local.empty());
  EXPECT_TRUE(listing->tags.empty());
  EXPECT_TRUE(listing->stashes.empty());

  auto gone = list_references((dir / "nowhere").string());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), GitFailure::notRepository);
  TempDir plain;
  // A folder that exists but holds no repository gives the same failure as a missing one.
  EXPECT_EQ(list_references(plain.str()).error(), GitFailure::notRepository);
  // A bare repository reads its references but has no stash list: nothing partial comes back.
  test::run_git_in(std::nullopt, {"clone", "--quiet", "--bare", repo.str(), (dir / "bare").string()});
  EXPECT_EQ(list_references((dir / "bare").string()).error(), GitFailure::notRepository);
}

TEST(ClassifyRefError, FirstMatchingTextDecides) {
  struct Case {
    std::string text;
    GitFailure expected;
  };
  // Some texts match two patterns to fix the order of the checks. "already exists" wins over
  // CONFLICT, and "would be overwritten by" wins over "not fully merged". Text that matches
  // nothing falls through to the general classification, which keeps the message.
  const Case cases[] = {
      {"error: Your local changes to the following files would be overwritten by checkout:\n"
       "\ta.txt\nPlease commit your changes or stash them before you switch branches.\nAborting\n",
       GitFailure::localChanges},
      {"error: the branch 'topic' is not fully merged.\n", GitFailure::branchNotMerged},
      {"fatal: a branch named 'topic' already exists\n", GitFailure::nameInUse},
      {"fatal: tag 'v1' already exists\n", GitFailure::nameInUse},
      {"CONFLICT (content): Merge conflict in a.txt\n", GitFailure::refConflict},
      {"error: Merge conflict\n", GitFailure::refConflict},
      {"already exists\nCONFLICT", GitFailure::nameInUse},
      {"would be overwritten by\nnot fully merged", GitFailure::localChanges},
      {"*** Please tell me who you are.\n", GitFailure::missingIdentity},
      {"fatal: empty ident name (for <>) not allowed\n", GitFailure::missingIdentity},
      {"fatal: unable to auto-detect email address (got 'x@y.(none)')\n",
       GitFailure::missingIdentity},
      {"conflict", {GitFailure::failed, "conflict"}},  // case-sensitive
      {"fatal: not a git repository (or any of the parent directories): .git\n",
       GitFailure::notRepository},
      {"fatal: detected dubious ownership in repository at '/r'\n", GitFailure::unsafeRepository},
      {"error: Cannot delete branch 'main' checked out at '/r'\n",
       {GitFailure::failed, "error: Cannot delete branch 'main' checked out at '/r'"}},
      {"", {GitFailure::failed, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_ref_error(c.text), c.expected) << c.text;
}

// What each command hands git, after the runner's own leading arguments.
TEST(RefCommands, ArgumentLinesReachGitAsSeparateArguments) {
  TempDir dir;
  GitRepo repo = test::repo_with_commit(dir / "repo");
  const std::string head = repo.rev();
  GitRecorder recorder;
  // Reads only the most recent call, so each check has to follow its command directly.
  const auto last_args = [&] {
    std::vector<std::string> argv = recorder.last().argv;
    return std::vector<std::string>(argv.begin() + 4, argv.end());  // -c x -C folder
  };
  using Args = std::vector<std::string>;

  ASSERT_TRUE(git_create_branch(repo.str(), "topic", head, false));
  EXPECT_EQ(last_args(), (Args{"branch", "--no-track", "topic", head}));
  ASSERT_TRUE(git_create_branch(repo.str(), "other", head, true));
  // Creating and switching is a single git command, so the new branch is never left behind without
  // being checked out.
  EXPECT_EQ(last_args(), (Args{"switch", "--no-guess", "-c", "other", head}));
  // Moves off other so that it is not the current branch when the next commands rename and delete.
  ASSERT_TRUE(git_switch_branch(repo.str(), "main"));
  EXPECT_EQ(last_args(), (Args{"switch", "--no-guess", "main"}));
  // git rejects a branch name with a space, but the name must still arrive as one argument and not
  // be split in two.
  EXPECT_EQ(git_rename_branch(repo.str(), "other", "a b").error().kind(), GitFailure::failed);
  EXPECT_EQ(last_args(), (Args{"branch", "-m", "other", "a b"}));
  EXPECT_FALSE(git_delete_branch(repo.str(), "missing", true));
  EXPECT_EQ(last_args(), (Args{"branch", "-D", "missing"}));
  // The unforced delete succeeds because topic points to the same commit as main, so it counts as
  // merged.
  ASSERT_TRUE(git_delete_branch(repo.str(), "topic", false));
  EXPECT_EQ(last_args(), (Args{"branch", "-d", "topic"}));
  ASSERT_TRUE(git_create_tag(repo.str(), "light", head, std::nullopt));
  EXPECT_EQ(last_args(), (Args{"tag", "light", head}));
  ASSERT_TRUE(git_create_tag(repo.str(), "annotated", head, "hi"));
  // The message goes through standard input, which -F - tells git to read, so its text never
  // appears among the arguments.
  EXPECT_EQ(last_args(), (Args{"tag", "-a", "-F", "-", "annotated", head}));
  // A blank line separates the tag's headers from its message, so this ending shows that the
  // message is exactly "hi".
  EXPECT_TRUE(repo.git({"cat-file", "tag", "annotated"}).ends_with("\n\nhi\n"));
  ASSERT_TRUE(git_delete_tag(repo.str(), "light"));
  EXPECT_EQ(last_args(), (Args{"tag", "-d", "light"}));
  EXPECT_EQ(recorder.last().stdin_target.substr(0, 5), "pipe:");

  repo.write("a.txt", "changed\n");
  // A message that starts with a dash must be taken as the value of -m and not as an option. The
  // reflog check below confirms that git stored it so.
  ASSERT_TRUE(git_stash_push(repo.str(), "-foo", true));
  EXPECT_EQ(last_args(), (Args{"stash", "push", "--include-untracked", "-m", "-foo"}));
  EXPECT_EQ(repo.git({"log", "-g", "--format=%gs", "refs/stash"}), "On main: -foo\n");
  // The push before it left the tree clean, so there is nothing to save. That has its own failure
  // kind, so a caller does not take it for a new stash.
  EXPECT_EQ(git_stash_push(repo.str(), std::nullopt, false), std::unexpected(GitFailure::nothingToStash));
  EXPECT_EQ(last_args(), (Args{"stash", "push"}));
  // Only one stash exists, so index 2 fails, but the recorded arguments still show how the index
  // is written.
  EXPECT_FALSE(git_stash_apply(repo.str(), 2, domain::StashAction::drop));
  EXPECT_EQ(last_args(), (Args{"stash", "drop", "stash@{2}"}));
  // This works because the failed drop left the stash from "-foo" in place at index 0.
  ASSERT_TRUE(git_stash_apply(repo.str(), 0, domain::StashAction::pop));
  EXPECT_EQ(last_args(), (Args{"stash", "pop", "stash@{0}"}));
}

}  // namespace
}  // namespace tarnbeck::infra
