/*
 * Checks how a repository is opened, how its references and HEAD are read, and how its commits are
 * walked from given tips. Real repositories are built with git, sometimes byte by byte, and the
 * results are compared with known ids or with git's own listings. In the usual path a snapshot
 * supplies the tips and HEAD, which then go into walk_commits. The damage tests share one rule: a
 * load either gives the true history or fails as a whole, and never returns a shortened or altered
 * one.
 */
#include "infrastructure/history_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

using domain::ObjectId;
using test::GitRepo;
using test::TempDir;

// The id git gives to a tree without entries. Hand-written commits name it, so they need no tree
// of their own.
constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Cutting at 40 characters drops the line feed that git prints after an id. Text that is not an id
// throws, which ends the test at the broken setup and not at a later comparison.
ObjectId id_of(const std::string& hex) {
  auto id = domain::parse_commit_id(hex.substr(0, 40));
  if (!id) throw std::runtime_error("not an id: " + hex);
  return *id;
}

std::string hex(const ObjectId& id) { return domain::object_id_hex(id); }

// Reads a binary id, as pack indexes store it, not hexadecimal text. Nothing is checked here: the
// caller must make sure that the whole id lies inside the bytes.
ObjectId id_from_bytes(const std::string& bytes, std::size_t at) {
  ObjectId id;
  std::memcpy(id.data(), bytes.data() + at, id.size());
  return id;
}

// Keeps the order of the walk, since that order is part of what the tests compare.
std::vector<std::string> ids_in_order(const domain::WalkedCommits& commits) {
  std::vector<std::string> ids;
  for (std::uint32_t i = 0; i < commits.size(); ++i) ids.push_back(hex(commits.id(i)));
  return ids;
}

// Writes a commit object byte for byte, bypassing git's own checks.
std::string write_raw_commit(const GitRepo& repo, std::string_view body) {
  // Without --literally git would refuse the malformed commits that some tests need. The cut
  // removes the line feed after the printed id.
  std::string out = repo.git({"hash-object", "-t", "commit", "-w", "--literally", "--stdin"}, body);
  return out.substr(0, 40);
}

domain::WalkedCommits walk_one(const GitRepo& repo, const std::string& tip) {
  const ObjectId id = id_of(tip);
  // The span points at the local id, which outlives the call. A failed walk throws, so callers can
  // use the result without checking it.
  auto walked = walk_commits(repo.str(), std::span(&id, 1), std::nullopt);
  if (!walked) throw std::runtime_error("walk failed: " + walked.error().text());
  return std::move(*walked);
}

GitFailure walk_one_failure(const GitRepo& repo, const std::string& tip) {
  const ObjectId id = id_of(tip);
  auto walked = walk_commits(repo.str(), std::span(&id, 1), std::nullopt);
  // The reverse of walk_one: here a walk that succeeds is the unexpected case and throws.
  if (walked) throw std::runtime_error("walk succeeded");
  return walked.error();
}

TEST(HistoryWalk, OpensOnlyTheFolderItself) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "work");
  repo.commit_file("src/a.txt", "a\n", "first");
  std::filesystem::create_directories(dir / "plain");
  test::run_git_in(std::nullopt, {"init", "-q", "--bare", (dir / "bare.git").string()});

  EXPECT_TRUE(open_repository_checked(repo.str()).has_value());
  EXPECT_TRUE(open_repository_checked((dir / "bare.git").string()).has_value());
  EXPECT_EQ(open_repository_checked((dir / "plain").string()).error(), GitFailure::notRepository);
  // Git itself would search upward from src and find the repository. Opening must not do that: a
  // folder inside the working tree counts as no repository.
  EXPECT_EQ(open_repository_checked((repo.path() / "src").string()).error(),
            GitFailure::notRepository);
  EXPECT_EQ(open_repository_checked((dir / "missing").string()).error(), GitFailure::notRepository);
  // A folder holding something named HEAD gets past the first check but not the library.
  test::write_file(dir / "fake" / "HEAD", "nonsense\n");
  const auto fake = open_repository_checked((dir / "fake").string());
  ASSERT_FALSE(fake.has_value());
  EXPECT_EQ(fake.error(), GitFailure::failed);
  EXPECT_FALSE(fake.error().text().empty());
}

TEST(HistoryWalk, OpensLinkedWorktreesWithWorktreeConfig) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "main");
  repo.commit_file("a.txt", "a\n", "first");
  // With this setting worktrees can have configuration of their own besides the shared one, and
  // opening must cope with it.
  repo.git({"config", "extensions.worktreeConfig", "true"});
  repo.git({"worktree", "add", "-q", "-b", "side", (dir / "side").string()});
  const auto snapshot = read_refs_snapshot((dir / "side").string());
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().text();
  // A linked worktree has its own HEAD, so the answer is side even though the main folder still
  // has main checked out.
  EXPECT_EQ(snapshot->current_branch, "side");
  ASSERT_TRUE(snapshot->head.has_value());
  EXPECT_EQ(hex(*snapshot->head), repo.rev("HEAD"));
}

TEST(HistoryWalk, RefusesARepositoryOfAnotherOwner) {
  // Changing a file's owner takes root, so the test is skipped for other users.
  if (geteuid() != 0) GTEST_SKIP() << "needs to hand the folder to another user";
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "foreign");
  repo.commit_file("a.txt", "a\n", "first");
  std::filesystem::path git_dir = repo.path() / ".git";
  // Both the working folder and its .git change hands, so ownership looks foreign whichever of the
  // two is examined.
  ASSERT_EQ(chown(repo.path().c_str(), 4242, 4242), 0);
  ASSERT_EQ(chown(git_dir.c_str(), 4242, 4242), 0);
  const auto opened = open_repository_checked(repo.str());
  ASSERT_FALSE(opened.has_value());
  // The foreign owner has a failure value of its own, so callers can tell it from a damaged or
  // missing repository.
  EXPECT_EQ(opened.error(), GitFailure::unsafeRepository);
}

TEST(HistoryWalk, EmptyRepositoryHasNoCommits) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "empty");
  const auto snapshot = read_refs_snapshot(repo.str());
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->refs.empty());
  EXPECT_FALSE(snapshot->head.has_value());
  // HEAD names a branch before that branch has any commit, so the name is known while the commit
  // is not.
  EXPECT_EQ(snapshot->current_branch, "main");
  // No tips and no HEAD is a valid request that gives an empty result, not an error.
  const auto walked = walk_commits(repo.str(), {}, std::nullopt);
  ASSERT_TRUE(walked.has_value());
  EXPECT_EQ(walked->size(), 0u);
}

TEST(HistoryWalk, SnapshotShowsBranchesRemotesAndTagsOnly) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  const std::string first = repo.commit_file("a.txt", "1\n", "first");
  const std::string second = repo.commit_file("a.txt", "2\n", "second");
  repo.branch("x/HEAD", first);
  // An annotated tag is an object of its own. The target expected below is the commit behind it,
  // also when a second tag lies in between.
  repo.git({"tag", "-a", "-m", "release", "v1", first});
  repo.git({"tag", "-a", "-m", "nested", "v1-again", "v1"});  // a tag of a tag
  const std::string tree = repo.rev("HEAD^{tree}");
  // This tag leads to a tree and never to a commit, so it must not appear.
  repo.tag("tree-tag", tree);
  // The names probe the rule for remotes: origin/HEAD and origin/feature/HEAD are left out, but
  // refs/remotes/HEAD, with nothing before it, is shown as "HEAD". The local branch x/HEAD is not
  // affected. Notes, pull and stash references lie outside the three shown groups.
  for (const char* name :
       {"refs/remotes/origin/main", "refs/remotes/origin/HEAD", "refs/remotes/origin/feature/HEAD",
        "refs/remotes/HEAD", "refs/notes/commits", "refs/pull/1/head", "refs/stash"}) {
    repo.git({"update-ref", name, first});
  }
  // A symbolic branch is listed under its own name with the commit of the branch it points to.
  repo.git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
  // A branch whose commit does not exist.
  test::write_file(repo.path() / ".git/refs/heads/dangling",
                   "1234567890123456789012345678901234567890\n");

  const auto snapshot = read_refs_snapshot(repo.str());
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().text();
  std::map<std::string, std::pair<domain::RefKind, std::string>> shown;
  for (const auto& ref : snapshot->refs) shown[ref.name] = {ref.kind, hex(ref.target)};
  using domain::RefKind;
  const std::map<std::string, std::pair<domain::RefKind, std::string>> expected = {
      {"main", {RefKind::local, second}},  {"alias", {RefKind::local, second}},
      {"x/HEAD", {RefKind::local, first}}, {"origin/main", {RefKind::remote, first}},
      {"HEAD", {RefKind::remote, first}},  {"v1", {RefKind::tag, first}},
      {"v1-again", {RefKind::tag, first}},
  };
  EXPECT_EQ(shown, expected);
  // The map would merge two references of the same name, so the count is compared as well.
  EXPECT_EQ(snapshot->refs.size(), expected.size());
  EXPECT_EQ(snapshot->current_branch, "main");
  EXPECT_EQ(hex(*snapshot->head), second);

  // The same references read twice come in the same order.
  const auto again = read_refs_snapshot(repo.str());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->refs, snapshot->refs);
}

TEST(HistoryWalk, HeadStates) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  const std::string first = repo.commit_file("a.txt", "1\n", "first");
  repo.commit_file("a.txt", "2\n", "second");

  // A detached HEAD gives a commit and no branch name.
  repo.git({"checkout", "-q", "--detach", first});
  auto snapshot = read_refs_snapshot(repo.str());
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_FALSE(snapshot->current_branch.has_value());
  EXPECT_EQ(hex(*snapshot->head), first);

  // The opposite case: HEAD names a branch that does not exist yet, so there is a name and no
  // commit.
  repo.git({"symbolic-ref", "HEAD", "refs/heads/nested/unborn"});
  snapshot = read_refs_snapshot(repo.str());
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->current_branch, "nested/unborn");
  EXPECT_FALSE(snapshot->head.has_value());

  // HEAD on something outside refs/heads names no current branch.
  repo.git({"update-ref", "refs/remotes/origin/main", first});
  repo.git({"symbolic-ref", "HEAD", "refs/remotes/origin/main"});
  snapshot = read_refs_snapshot(repo.str());
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_FALSE(snapshot->current_branch.has_value());
  EXPECT_EQ(hex(*snapshot->head), first);
}

TEST(HistoryWalk, WalksBreadthFirstFromTheTipsInOrder) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  const std::string root = repo.commit_file("a.txt", "1\n", "root");
  const std::string m1 = repo.commit_file("a.txt", "2\n", "m1");
  repo.branch("topic");
  const std::string m2 = repo.commit_file("a.txt", "3\n", "m2");
  repo.checkout("topic");
  const std::string t1 = repo.commit_file("b.txt", "1\n", "t1");
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge topic", "topic"});
  const std::string merge = repo.rev();

  // Three references and HEAD on one commit, plus a tip further down.
  const std::vector<ObjectId> tips = {id_of(merge), id_of(merge), id_of(t1), id_of(merge)};
  const auto walked = walk_commits(repo.str(), tips, id_of(merge));
  ASSERT_TRUE(walked.has_value());
  EXPECT_EQ(ids_in_order(*walked), (std::vector<std::string>{merge, t1, m2, m1, root}));
  const auto commit = (*walked)[0];
  ASSERT_EQ(commit.parents.size(), 2u);
  // Parents keep the order of the commit object: the branch merged into comes first, the merged
  // one second.
  EXPECT_EQ(hex(commit.parents[0]), m2);
  EXPECT_EQ(hex(commit.parents[1]), t1);
  EXPECT_EQ(commit.summary, "merge topic");
  EXPECT_EQ(commit.author, "Tarnbeck Test");
  // %ct is the committer's time, not the author's.
  EXPECT_EQ(commit.time, std::stoll(repo.git({"log", "-1", "--format=%ct"})));
  EXPECT_TRUE((*walked)[4].parents.empty());
}

TEST(HistoryWalk, WideHistoryMatchesASequentialWalk) {
  // Enough branches that the walk reads many commits at once; the result must not show it.
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "wide");
  std::ostringstream stream;
  int mark = 0;
  std::int64_t time = 1'500'000'000;
  // Appends one commit to the fast-import stream and returns its mark, by which later commits name
  // it as a parent. Marks start at 1, so 0 can stand for "no parent". The author time is taken
  // before the clock moves on by 0 to 2 seconds, so in two of three commits it differs from the
  // committer time, and a mix-up would show.
  const auto commit = [&](const std::string& branch, int from, int merge, const std::string& text) {
    ++mark;
    const std::int64_t authored = time;
    time += mark % 3;
    stream << "commit refs/heads/" << branch << "\nmark :" << mark << "\n"
           << "author Dev " << (mark % 7) << " <dev@example.com> " << authored << " +0000\n"
           << "committer Dev <dev@example.com> " << time << " +0000\n"
           << "data " << text.size() << "\n"
           << text << "\n";
    if (from) stream << "from :" << from << "\n";
    if (merge) stream << "merge :" << merge << "\n";
    stream << "\n";
    return mark;
  };
  int trunk = commit("main", 0, 0, "root");
  std::vector<int> tips;
  // Each branch adds 7 commits on the current trunk, and every third one is merged back, 50 in
  // all. With the root that makes 1 + 150 * 7 + 50 = 1101 commits, with many branches ready to be
  // read at the same time.
  for (int b = 0; b < 150; ++b) {
    int tip = commit("b" + std::to_string(b), trunk, 0, "start " + std::to_string(b));
    for (int k = 0; k < 6; ++k)
      tip = commit("b" + std::to_string(b), tip, 0, "work " + std::to_string(k));
    tips.push_back(tip);
    if (b % 3 == 0) trunk = commit("main", trunk, tip, "merge b" + std::to_string(b));
  }
  stream << "done\n";
  repo.git({"fast-import", "--quiet", "--done"}, stream.str());

  repo.git({"repack", "-a", "-d", "-q"});  // commits from the pack reader, in parallel
  const auto snapshot = read_refs_snapshot(repo.str());
  ASSERT_TRUE(snapshot.has_value());
  std::vector<ObjectId> ref_tips;
  for (const auto& ref : snapshot->refs) ref_tips.push_back(ref.target);
  // Opened once and used for all the walks below, through the overload that takes an open
  // repository and a number of readers.
  auto repository = open_repository_checked(repo.str());
  ASSERT_TRUE(repository.has_value());

  // The same walk done the plain way over git's own parent lists.
  std::map<std::string, std::vector<std::string>> parents;
  // Each line holds a commit followed by its parents in order. The root has none and gets an empty
  // list on lookup.
  std::istringstream lines(repo.git({"rev-list", "--all", "--parents"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string id, parent;
    words >> id;
    while (words >> parent) parents[id].push_back(parent);
  }
  std::vector<std::string> expected;
  std::set<std::string> seen;
  std::deque<std::string> queue;
  // Ids are marked as seen when they are queued, not when they are taken out; otherwise a commit
  // reached from two children could be queued twice.
  for (const ObjectId& tip : ref_tips) {
    if (seen.insert(hex(tip)).second) queue.push_back(hex(tip));
  }
  while (!queue.empty()) {
    const std::string next = queue.front();
    queue.pop_front();
    expected.push_back(next);
    for (const std::string& parent : parents[next]) {
      if (seen.insert(parent).second) queue.push_back(parent);
    }
  }
  std::map<std::string, std::string> described;
  std::istringstream log(repo.git({"log", "--all", "--format=%H %an|%s|%ct|%P"}));
  // The first 40 characters are the id and the next is a space, so the description starts at 41.
  for (std::string line; std::getline(log, line);) described[line.substr(0, 40)] = line.substr(41);

  // Whatever the number of readers, and more readers than commits ready at a time.
  for (const unsigned readers : {1u, 2u, 15u, 0u}) {
    // The count of readers may change the speed but not the result, so each run is held against
    // the same expected order. Zero is accepted as well.
    const auto walked = walk_commits(**repository, ref_tips, snapshot->head, readers);
    ASSERT_TRUE(walked.has_value()) << walked.error().text();
    EXPECT_EQ(ids_in_order(*walked), expected) << readers << " readers";
    for (std::uint32_t i = 0; i < walked->size(); ++i) {
      const auto c = (*walked)[i];
      std::string parent_text;
      for (const ObjectId& p : c.parents) parent_text += (parent_text.empty() ? "" : " ") + hex(p);
      // Compares author, summary, committer time and parents in one string. An id unknown to git's
      // log would look up as empty text and fail here too.
      EXPECT_EQ(described[hex(c.id)], std::string(c.author) + "|" + std::string(c.summary) + "|" +
                                          std::to_string(c.time) + "|" + parent_text);
    }
  }
}

// The repository's only pack file with this extension, made writable for damaging it.
std::filesystem::path writable_pack_file(const GitRepo& repo, std::string_view extension) {
  // Expects a repository repacked with -a -d, which leaves one pack; with several, whichever came
  // first would be taken.
  for (const auto& entry : std::filesystem::directory_iterator(repo.path() / ".git/objects/pack")) {
    if (entry.path().extension() != extension) continue;
    // Git stores its pack files read-only, so without this an ordinary user could not damage them.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    return entry.path();
  }
  throw std::runtime_error("no pack file");
}

TEST(HistoryWalk, ClonesSharingObjectsReadTheSourcesPacks) {
  TempDir dir;
  GitRepo source = GitRepo::init(dir / "source");
  source.commit_file("a.txt", "1\n", "first");
  const std::string tip = source.commit_file("a.txt", "2\n", "second");
  source.git({"repack", "-a", "-d", "-q"});
  // A shared clone copies no objects; it only records where the source keeps its own and reads
  // them from there.
  test::run_git_in(std::nullopt, {"clone", "-q", "--shared", source.str(), (dir / "shared").string()});
  const GitRepo shared = GitRepo::open(dir / "shared");
  EXPECT_EQ(ids_in_order(walk_one(shared, tip)), ids_in_order(walk_one(source, tip)));

  // Damage in the source's pack is the shared clone's failure too: its packs are read here.
  std::filesystem::resize_file(writable_pack_file(source, ".pack"), 100);
  const auto failure = walk_one_failure(shared, tip);
  EXPECT_NE(failure.text().find("is corrupted"), std::string::npos) << failure.text();
}

TEST(HistoryWalk, ADamagedPackFailsTheLoadInsteadOfReachingTheLibrary) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "damaged");
  repo.commit_file("a.txt", "1\n", "first");
  const std::string tip = repo.commit_file("a.txt", "2\n", "second");
  repo.git({"repack", "-a", "-d", "-q"});
  const std::filesystem::path index = writable_pack_file(repo, ".idx");
  {
    // The last fan-out entry claims 2^32 - 1 objects.
    std::fstream file(index, std::ios::in | std::ios::out | std::ios::binary);
    // The header takes 8 bytes and each of the 256 fan-out entries 4, so entry 255 starts at byte
    // 1028. That entry is also the total number of objects. The block closes the file before the
    // reads below, so that the change has reached the disk.
    file.seekp(8 + 4 * 255);
    file.write("\xFF\xFF\xFF\xFF", 4);
  }
  // Reading the references and walking the commits are separate ways into the repository, so each
  // must notice the damage by itself.
  for (const auto& failure :
       {read_refs_snapshot(repo.str()).error(), walk_one_failure(repo, tip)}) {
    EXPECT_EQ(failure, GitFailure::failed);
    EXPECT_NE(failure.text().find("is corrupted"), std::string::npos) << failure.text();
  }
}

// A damaged index must never be read as a shorter or different history. 300 commits sharing the
// empty tree, so that offsets moved between entries mostly land on other commits.
TEST(HistoryWalk, ADamagedIndexFailsTheLoadInsteadOfGivingAnotherHistory) {
  TempDir dir;
  GitRepo pristine = GitRepo::init(dir / "pristine");
  std::string stream;
  for (int i = 0; i < 300; ++i) {
    const std::string message = "commit " + std::to_string(i) + "\n";
    // The commits contain no file commands, so all of them share the empty tree: 300 commits and 1
    // tree make 301 objects.
    stream += "commit refs/heads/main\ncommitter C <c@x> " + std::to_string(1000 + i) +
              " +0000\ndata " + std::to_string(message.size()) + "\n" + message + "\n";
  }
  pristine.git({"fast-import", "--quiet"}, stream);
  pristine.git({"repack", "-a", "-d", "-f", "-q"});
  const std::string tip = pristine.rev("main");
  // Shows that the undamaged repository reads in full, so the failures below come from the edits.
  ASSERT_EQ(walk_one(pristine, tip).size(), 300u);

  // Where the pristine index keeps its offsets, and which of its entries is the tree.
  const std::string pristine_index = test::read_file(writable_pack_file(pristine, ".idx"));
  constexpr std::uint32_t kCount = 301;
  // Header 8, fan-out 1024, then 28 bytes per object (id 20, checksum 4, offset 4) and 40 bytes of
  // trailing checksums: 8 + 1024 + 8428 + 40 = 9500. The positions used below depend on this
  // layout without a large-offset table.
  ASSERT_EQ(pristine_index.size(), 8 + 1024 + 28 * kCount + 40);
  // Ids and checksums take 24 bytes per object, so the offsets begin at 8 + 1024 + 7224 = 8256.
  constexpr std::size_t kOffsets = 8 + 1024 + 24 * kCount;
  std::uint32_t tree = 0;
  // The ids start right after the fan-out table, 20 bytes each, and an id has the same entry
  // number in each table.
  while (tree < kCount && hex(id_from_bytes(pristine_index, 8 + 1024 + 20 * tree)) != kEmptyTree) {
    ++tree;
  }
  ASSERT_LT(tree, kCount);
  // Picks two different entries that are not the tree: normally 0 and 2, but 1 and 2 if the tree
  // is entry 0, and 0 and 3 if it is entry 2.
  const std::uint32_t first_commit = tree == 0 ? 1 : 0;
  const std::uint32_t other_commit = tree == 2 ? 3 : 2;

  // The edits leave the trailing checksums as they were.
  const std::pair<const char*, std::function<void(std::string&)>> damages[] = {
      // Every entry from here on takes the offset of the one two places before it.
      {"eight bytes before the offsets",
       [&](std::string& index) { index.insert(kOffsets, std::string(8, '\0')); }},
      // A large-offset table longer than git accepts, which no entry uses.
      {"an unused large-offset table",
       [&](std::string& index) { index.insert(index.size() - 40, std::string(8 * kCount, '\0')); }},
      {"two commits' offsets swapped",
       [&](std::string& index) {
         // Saved first because the next line overwrites it. Afterwards the file has its old size
         // and the same set of offsets, so neither a size check nor a range check would notice;
         // both ids simply lead to the wrong commit.
         const std::string first = index.substr(kOffsets + 4 * first_commit, 4);
         index.replace(kOffsets + 4 * first_commit, 4, index, kOffsets + 4 * other_commit, 4);
         index.replace(kOffsets + 4 * other_commit, 4, first);
       }},
      {"a commit listed at the tree's offset",
       [&](std::string& index) {
         // The id still names a commit, but its offset now leads to an object of another type.
         index.replace(kOffsets + 4 * first_commit, 4, index, kOffsets + 4 * tree, 4);
       }},
  };
  int copy = 0;
  for (const auto& [name, edit] : damages) {
    const std::filesystem::path folder = dir / ("copy" + std::to_string(copy++));
    // Each edit gets its own copy of the repository and of the index bytes, so the damages do not
    // add up.
    std::filesystem::copy(pristine.path(), folder, std::filesystem::copy_options::recursive);
    const GitRepo repo = GitRepo::open(folder);
    std::string index = pristine_index;
    edit(index);
    test::write_file(writable_pack_file(repo, ".idx"), index);

    const ObjectId start = id_of(tip);
    const auto walked = walk_commits(repo.str(), std::span(&start, 1), std::nullopt);
    // A walk that succeeds is the bad outcome here. It is reported with the number of commits, and
    // the loop goes on, because there is no error to look at and the other cases should still run.
    if (walked) {
      ADD_FAILURE() << name << ": read as " << walked->size() << " commits";
      continue;
    }
    EXPECT_EQ(walked.error(), GitFailure::failed) << name;
    EXPECT_NE(walked.error().text().find("is corrupted"), std::string::npos)
        << name << ": " << walked.error().text();
  }
}

TEST(HistoryWalk, PackedAndDeltifiedCommitsReadLikeLooseOnes) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "packed");
  std::string body;
  // A long body shared by all the messages makes the commits similar enough for git to store them
  // as deltas.
  for (int i = 0; i < 60; ++i) body += "Long shared explanation line. ";
  for (int i = 0; i < 20; ++i) {
    repo.write("a.txt", std::to_string(i));
    repo.git({"add", "a.txt"});
    repo.commit("Work item " + std::to_string(i) + "\n\n" + body);
  }
  const std::string tip = repo.rev();
  // Read before any repack, while the commits are still loose files; these results are the
  // reference for both packed forms.
  const auto loose = ids_in_order(walk_one(repo, tip));
  const auto summaries = [&] {
    const auto walked = walk_one(repo, tip);
    std::vector<std::string> texts;
    for (std::uint32_t i = 0; i < walked.size(); ++i) texts.emplace_back(walked.summary(i));
    return texts;
  };
  const auto loose_summaries = summaries();
  ASSERT_EQ(loose.size(), 20u);

  // Offset deltas, then deltas that name their base by id.
  for (const char* offsets : {"true", "false"}) {
    // The -f makes git compute the deltas anew, so the second round does not simply reuse what the
    // first one packed.
    repo.git({"-c", std::string("pack.useDeltaBaseOffset=") + offsets, "repack", "-a", "-d", "-f",
              "-q", "--window=250", "--depth=50"});
    std::string index;
    for (const auto& entry :
         std::filesystem::directory_iterator(repo.path() / ".git/objects/pack")) {
      if (entry.path().extension() == ".idx") index = entry.path().string();
    }
    // Lines of deltified objects name their base after the depth.
    std::istringstream listing(repo.git({"verify-pack", "-v", index}));
    int deltified_commits = 0;
    for (std::string line; std::getline(listing, line);) {
      std::istringstream words(line);
      std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
      // A whole object has 5 fields: id, type, size, packed size and offset. Depth and base make 7
      // for a delta. Without this count the test could pass with no deltified commit in the pack.
      if (fields.size() == 7 && fields[1] == "commit") ++deltified_commits;
    }
    EXPECT_GT(deltified_commits, 0) << "no commit was deltified";
    EXPECT_EQ(ids_in_order(walk_one(repo, tip)), loose) << offsets;
    EXPECT_EQ(summaries(), loose_summaries) << offsets;
  }
}

TEST(HistoryWalk, ReadsTextsAndTimesAsTheyAre) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "raw");
  // The author lines carry the time 1, so an expected time of 5 also shows that the committer's
  // time is the one read.
  struct Case {
    std::string author_line;
    std::string committer_time;
    std::string extra_headers;
    std::string message;  // after the blank line; npos-like marker "<none>" for no blank line
    std::string author;
    std::string summary;
    std::int64_t time;
  };
  const std::vector<Case> cases = {
      {"Ann <a@x> 1 +0000", "1700000000", "", "Subject\r\nbody\n", "Ann", "Subject", 1700000000},
      {"Ann <a@x> 1 +0000", "5", "", "\nsecond line\n", "Ann", "", 5},
      {"Ann <a@x> 1 +0000", "5", "", "  two  \nrest", "Ann", "  two", 5},
      {"Ann <a@x> 1 +0000", "5", "", "no line feed \t ", "Ann", "no line feed", 5},
      {"Ann <a@x> 1 +0000", "5", "", "Line\r\r\n", "Ann", "Line", 5},
      {"Ann <a@x> 1 +0000", "5", "", "Title\u00a0\u3000\nx", "Ann", "Title", 5},
      {"Ann <a@x> 1 +0000", "5", "", "", "Ann", "", 5},
      {"Ann <a@x> 1 +0000", "5", "", "<none>", "Ann", "", 5},
      {"  Ann  Lee  <a@x> 1 +0000", "5", "", "x", "Ann  Lee", "x", 5},
      {"B\xe2\x82"
       "b\xff <a@x> 1 +0000",
       "5", "", "x", "B\uFFFDb\uFFFD", "x", 5},
      {"Ann <a@x> 1 +0000", "5", "encoding ISO-8859-1\n", "\xe9t\xe9\n", "Ann", "\uFFFDt\uFFFD", 5},
      {"Ann <a@x> 1 +0000", "5", "gpgsig -----BEGIN-----\n \n abc\n -----END-----\n", "Signed\n",
       "Ann", "Signed", 5},
      {"Ann <a@x> 1 +0000", "abc", "", "x", "Ann", "x", 0},
      {"Ann <a@x> 1 +0000", "-100", "", "x", "Ann", "x", -100},
      {"Ann <a@x> 1 +0000", "+42", "", "x", "Ann", "x", 42},
      {"Ann <a@x> 1 +0000", "99999999999999999999", "", "x", "Ann", "x", 0},
      {"Ann <a@x> 1 +0000", "", "", "x", "Ann", "x", 0},
  };
  for (const Case& c : cases) {
    std::string body = "tree " + std::string(kEmptyTree) + "\nauthor " + c.author_line +
                       "\ncommitter C <c@x> " + c.committer_time + " +0000\n" + c.extra_headers;
    if (c.message != "<none>") body += "\n" + c.message;
    const auto walked = walk_one(repo, write_raw_commit(repo, body));
    ASSERT_EQ(walked.size(), 1u);
    // Spaces around the name are dropped and those inside it kept. The cut-off sequence E2 82
    // becomes one U+FFFD and the byte FF another. That input is split into two literals because
    // \x82 followed by b would be read as one longer escape.
    EXPECT_EQ(walked.author(0), c.author) << body;
    // The summary is the message's first line without trailing white space, including CR, U+00A0
    // and U+3000; leading spaces stay, and a blank first line gives an empty summary. An encoding
    // header does not lead to a conversion, and the indented lines of a signature header do not
    // end the headers.
    EXPECT_EQ(walked.summary(0), c.summary) << body;
    // A sign is accepted, so -100 and +42 are read as numbers. Text, an empty field and a value
    // too large for 64 bits give 0 instead of failing the walk.
    EXPECT_EQ(walked.time(0), c.time) << body;
  }
}

TEST(HistoryWalk, MalformedOrMissingCommitsFailTheWholeWalk) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "broken");
  const std::string good = repo.commit_file("a.txt", "1\n", "good");
  const std::string header = "tree " + std::string(kEmptyTree) + "\n";
  const std::string missing = "1111111111111111111111111111111111111111";
  // Well formed in itself; the fault lies in its parent, which was never written. The walk finds
  // out only after it has read the child.
  const std::string orphan_parent =
      write_raw_commit(repo, header + "parent " + missing +
                                 "\nauthor A <a@x> 1 +0000\n"
                                 "committer C <c@x> 1 +0000\n\nchild\n");
  // The author line has no <address> part. The next commit lacks the committer line altogether,
  // and the blob is a real object of the wrong type.
  const std::string bad_author = write_raw_commit(repo, header + "parent " + good +
                                                            "\nauthor nobody 1 +0000\n"
                                                            "committer C <c@x> 1 +0000\n\nx\n");
  const std::string no_committer = write_raw_commit(repo, header + "author A <a@x> 1 +0000\n\nx\n");
  const std::string blob = repo.git({"hash-object", "-w", "--stdin"}, "just text\n").substr(0, 40);

  for (const std::string& tip : {orphan_parent, bad_author, no_committer, blob, missing}) {
    // Paired with a good tip to show that one bad commit fails the whole walk; the readable part
    // is not returned.
    const ObjectId tips[] = {id_of(good), id_of(tip)};
    const auto walked = walk_commits(repo.str(), tips, std::nullopt);
    ASSERT_FALSE(walked.has_value()) << tip;
    EXPECT_EQ(walked.error(), GitFailure::failed);
    EXPECT_FALSE(walked.error().text().empty());
  }
  const ObjectId tip = id_of(orphan_parent);
  // The message names the parent that could not be found, not the child that was asked for.
  EXPECT_NE(walk_commits(repo.str(), std::span(&tip, 1), std::nullopt).error().text().find(missing),
            std::string::npos);
}

TEST(HistoryWalk, StopsAtTheShallowBoundary) {
  TempDir dir;
  GitRepo source = GitRepo::init(dir / "source");
  std::vector<std::string> line;
  for (int i = 0; i < 5; ++i)
    line.push_back(source.commit_file("a.txt", std::to_string(i), "c" + std::to_string(i)));
  test::run_git_in(std::nullopt, {"clone", "-q", "--depth", "2", "file://" + source.str(),
                                  (dir / "shallow").string()});
  const std::string path = (dir / "shallow").string();
  const auto snapshot = read_refs_snapshot(path);
  ASSERT_TRUE(snapshot.has_value());
  std::vector<ObjectId> tips;
  for (const auto& ref : snapshot->refs) tips.push_back(ref.target);
  const auto walked = walk_commits(path, tips, snapshot->head);
  ASSERT_TRUE(walked.has_value()) << walked.error().text();
  // Depth 2 leaves the last two of the five commits, c4 and c3.
  EXPECT_EQ(ids_in_order(*walked), (std::vector<std::string>{line[4], line[3]}));
  const auto boundary = (*walked)[1];
  // The boundary commit still reports its parent c2, although the clone does not have that object.
  // Its absence must not count as a missing commit here.
  ASSERT_EQ(boundary.parents.size(), 1u);
  EXPECT_EQ(hex(boundary.parents[0]), line[2]);

  // Neither a device nor a FIFO in the shallow file's place is read.
  const std::filesystem::path file = dir / "shallow" / ".git" / "shallow";
  // /dev/zero never ends, and opening a FIFO for reading waits until something opens it for
  // writing. Either could hang the walk, so the kind of file has to be checked before reading.
  for (const bool fifo : {false, true}) {
    // Needed in both rounds, since neither call below replaces an existing file. In the second
    // round this removes the link, not the device behind it.
    std::filesystem::remove(file);
    if (fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", file);
    }
    const auto refused = walk_commits(path, tips, snapshot->head);
    ASSERT_FALSE(refused) << fifo;
    EXPECT_NE(refused.error().text().find("failed to read shallow file"), std::string::npos)
        << refused.error().text();
  }
}

TEST(HistoryWalk, LocalBranchName) {
  EXPECT_EQ(local_branch_name("refs/heads/main"), "main");
  EXPECT_EQ(local_branch_name("refs/heads/feature/a/b"), "feature/a/b");
  // The bare prefix gives an empty name, not "no name". Without its final slash, or with a capital
  // R, the prefix does not match and there is no value at all.
  EXPECT_EQ(local_branch_name("refs/heads/"), "");
  for (const char* other :
       {"refs/heads", "refs/remotes/origin/main", "refs/tags/v1", "HEAD", "Refs/heads/main"}) {
    EXPECT_FALSE(local_branch_name(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace tarnbeck::infra
