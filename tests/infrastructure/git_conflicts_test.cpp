/*
 * Checks how a conflicted file is read, written and resolved in real repositories. Two helpers
 * produce the starting states: both sides changed, or one side deleted the file. The tests then
 * look at the working file and at the index, where stages 1, 2 and 3 hold the base, our and their
 * version and stage 0 means resolved. Reading has to treat unsuitable content as a file without
 * text, while resolving has to change file and index together.
 */
#include "infrastructure/git_conflicts.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_fixture.h"
#include "support/history_fixture.h"

namespace tarnbeck::infra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using test::GitRepo;
using test::TempDir;

// "file.txt" in conflict after merging "other" into main.
GitRepo merge_conflict(const fs::path& folder) {
  // A merge that stops on a conflict exits with an error, so a failed run is the expected outcome
  // here.
  auto c = test::conflicting_branches(folder);
  EXPECT_FALSE(c.repo.try_git({"merge", "other"}).ok());
  // The move has to be written out: repo is a member of a local object, and a return statement
  // does not move members by itself.
  return std::move(c.repo);
}

// "gone.txt" deleted on main and changed on "other", merged into main.
GitRepo modify_delete_conflict(const fs::path& folder) {
  GitRepo repo = GitRepo::init(folder);
  repo.commit_file("gone.txt", "base\n", "base");
  // Branches off before the deletion, so "other" still has the file to change. The merge then
  // leaves stages 1 and 3 in the index, without a stage 2 for our side.
  repo.branch("other");
  repo.remove("gone.txt");
  repo.commit_all("delete");
  repo.checkout("other");
  repo.commit_file("gone.txt", "changed\n", "change");
  repo.checkout("main");
  EXPECT_FALSE(repo.try_git({"merge", "other"}).ok());
  return repo;
}

// Gives mode, id, stage and path for the entry, or an empty string once the path has left the
// index.
std::string index_entries(const GitRepo& repo, const std::string& path) {
  return repo.git({"ls-files", "-s", "--", path});
}

TEST(UnmergedEntries, StagesAreReadFromEachRecord) {
  const std::string id(40, 'a');
  // The stage is the last word before the first tab, so tabs in a path do no harm. Records with no
  // stage, with 256 or with "x" are dropped, and the others still count. Each '\0' is added as a
  // character because a plain literal would end there.
  const std::string output = "100644 " + id + " 1\tf.txt" + '\0' + "100644 " + id + " 2\tf.txt" +
                             '\0' + "100755 " + id + " 3\ta path\twith tabs" + '\0' +
                             "100644 " + id + "\tno stage" + '\0' + "100644 " + id +
                             " 256\tf" + '\0' + "100644 " + id + " x\tf" + '\0';
  EXPECT_THAT(parse_unmerged_entries(output), ElementsAre(1, 2, 3));
  EXPECT_TRUE(parse_unmerged_entries("").empty());
}

class ConflictWorkingFiles : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ConflictWorkingFiles, AConflictedFileReadsWithBothSides) {
  GitRepo repo = merge_conflict(dir / "repo");
  EXPECT_THAT(list_unmerged_stages(repo.str(), "file.txt").value(), ElementsAre(1, 2, 3));
  auto file = git_read_conflict(repo.str(), "file.txt");
  ASSERT_TRUE(file) << testing::PrintToString(file.error());
  EXPECT_TRUE(file->has_ours);
  EXPECT_TRUE(file->has_theirs);
  EXPECT_EQ(file->text, "<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> other\n");

  // One side deleted: only the other side's stage, and the working file without markers.
  GitRepo deleted = modify_delete_conflict(dir / "deleted");
  auto kept = git_read_conflict(deleted.str(), "gone.txt");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->has_ours);
  EXPECT_TRUE(kept->has_theirs);
  EXPECT_EQ(kept->text, "changed\n");

  // A repository folder that does not exist is a failure, unlike a file missing inside a
  // repository.
  auto outside = git_read_conflict((dir / "nowhere").string(), "file.txt");
  ASSERT_FALSE(outside);
}

TEST_F(ConflictWorkingFiles, OnlyBoundedUtf8TextIsRead) {
  GitRepo repo = GitRepo::init(dir / "repo");
  struct Case {
    std::string name;
    std::string content;
    bool text;
  };
  // The limit is inclusive: exactly kConflictTextLimit bytes is text and one more is not. The NUL
  // case passes its length, 4, since the string would otherwise end after "a". In the Latin-1
  // case, byte 0xE9 would need continuation bytes to be UTF-8, but a newline follows. An empty
  // file has text, namely an empty string.
  const Case cases[] = {
      {"limit.txt", std::string(kConflictTextLimit, 'x'), true},
      {"over.txt", std::string(kConflictTextLimit + 1, 'x'), false},
      {"crlf.txt", "a\r\nb\r\n", true},
      {"utf8.txt", "é ✓\n", true},
      {"nul.txt", std::string("a\0b\n", 4), false},
      {"latin1.txt", "caf\xe9\n", false},
      {"empty.txt", "", true},
  };
  for (const Case& c : cases) {
    repo.write(c.name, c.content);
    auto file = git_read_conflict(repo.str(), c.name);
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->text.has_value(), c.text) << c.name;
    if (c.text) {
      EXPECT_EQ(file->text, c.content) << c.name;
    }
    // These files are not in conflict, so neither side is present even though the text is read.
    EXPECT_FALSE(file->has_ours || file->has_theirs) << c.name;
  }
  // Neither a missing file nor a folder is text, and neither is a failure.
  fs::create_directories(repo.path() / "folder");
  for (const char* name : {"missing.txt", "no/such/folder.txt", "folder"}) {
    auto file = git_read_conflict(repo.str(), name);
    ASSERT_TRUE(file) << name;
    EXPECT_FALSE(file->text) << name;
  }
}

TEST_F(ConflictWorkingFiles, NothingBeyondASymbolicLinkIsReadOrWritten) {
  GitRepo repo = GitRepo::init(dir / "repo");
  fs::create_directories(dir / "outside");
  test::write_file(dir / "outside" / "file.txt", "secret\n");
  fs::create_directory_symlink(dir / "outside", repo.path() / "linked");
  fs::create_symlink(dir / "outside" / "file.txt", repo.path() / "link.txt");

  // The first path meets the link in a folder on the way, the second in its last part; both must
  // be refused.
  for (const char* path : {"linked/file.txt", "link.txt"}) {
    auto file = git_read_conflict(repo.str(), path);
    ASSERT_TRUE(file) << path;
    EXPECT_FALSE(file->text) << path;
    EXPECT_EQ(check_no_symlink(repo.str(), path).error(),
              GitFailure(GitFailure::failed, "ce fichier passe par un lien symbolique"));
    EXPECT_EQ(git_write_resolution(repo.str(), path, "mine\n").error(),
              GitFailure(GitFailure::failed, "ce fichier passe par un lien symbolique"))
        << path;
  }
  EXPECT_EQ(test::read_file(dir / "outside" / "file.txt"), "secret\n");
  // The link itself must survive too: a write that replaced it with a regular file would leave the
  // outside file intact and still be wrong.
  EXPECT_TRUE(fs::is_symlink(repo.path() / "link.txt"));
  // A path that does not exist yet passes the check; so does the repository folder's own link.
  EXPECT_EQ(check_no_symlink(repo.str(), "new/file.txt").value(), repo.path() / "new/file.txt");
  fs::create_directory_symlink(repo.path(), dir / "alias");
  EXPECT_TRUE(check_no_symlink((dir / "alias").string(), "x.txt"));
}

TEST_F(ConflictWorkingFiles, AResolutionIsWrittenAsGivenAndStaged) {
  GitRepo repo = merge_conflict(dir / "repo");
  // Adds a mode bit that the write has to carry over to the resolved file.
  fs::permissions(repo.path() / "file.txt", fs::perms::owner_exec, fs::perm_options::add);
  ASSERT_TRUE(git_write_resolution(repo.str(), "file.txt", "ours\r\ntheirs\r\n"));
  EXPECT_EQ(repo.read("file.txt"), "ours\r\ntheirs\r\n");
  EXPECT_TRUE((fs::status(repo.path() / "file.txt").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_THAT(index_entries(repo, "file.txt"), ::testing::HasSubstr(" 0\tfile.txt"));
  EXPECT_TRUE(list_unmerged_stages(repo.str(), "file.txt")->empty());
  // No temporary file is left beside it.
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), "M  file.txt\n");

  // A folder that is not there cannot take the file.
  auto missing = git_write_resolution(repo.str(), "no/where.txt", "x\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), GitFailure::failed);
  EXPECT_FALSE(fs::exists(repo.path() / "no"));
}

TEST_F(ConflictWorkingFiles, TakingASideChecksItOutOrRemovesTheFile) {
  GitRepo repo = merge_conflict(dir / "repo");
  // Takes their version whole, so the conflict markers and our line are gone, and the path has no
  // unmerged stages left.
  ASSERT_TRUE(git_resolve_conflict_side(repo.str(), "file.txt", ConflictSide::theirs));
  EXPECT_EQ(repo.read("file.txt"), "theirs\n");
  EXPECT_TRUE(list_unmerged_stages(repo.str(), "file.txt")->empty());
  // Resolved already: taking a side again must not throw the resolution away.
  EXPECT_FALSE(git_resolve_conflict_side(repo.str(), "file.txt", ConflictSide::ours));
  EXPECT_EQ(repo.read("file.txt"), "theirs\n");

  // Our side deleted the file: taking it removes the file from the tree and the index.
  GitRepo deleted = modify_delete_conflict(dir / "deleted");
  // With no stage 2 there is nothing to check out, so success here means removal.
  ASSERT_TRUE(git_resolve_conflict_side(deleted.str(), "gone.txt", ConflictSide::ours));
  EXPECT_FALSE(fs::exists(deleted.path() / "gone.txt"));
  EXPECT_EQ(index_entries(deleted, "gone.txt"), "");

  GitRepo kept = modify_delete_conflict(dir / "kept");
  ASSERT_TRUE(git_resolve_conflict_side(kept.str(), "gone.txt", ConflictSide::theirs));
  EXPECT_EQ(kept.read("gone.txt"), "changed\n");
  // Stage 0 shows that the kept file was also staged, not just left in the folder by the merge.
  EXPECT_THAT(index_entries(kept, "gone.txt"), ::testing::HasSubstr(" 0\tgone.txt"));
}

}  // namespace
}  // namespace tarnbeck::infra
