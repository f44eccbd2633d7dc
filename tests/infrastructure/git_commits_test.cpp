/*
 * Checks how git's output becomes commit details, file changes and blame lines. The parser tests
 * start no process: they pass hand-written NUL-separated or porcelain text and compare the result.
 * The CommitsGit tests build a real repository, call the reading functions on it and compare with
 * what git itself reports or with recorded argument lists; one of them puts a shell script named
 * git on PATH to supply broken output. File changes are flattened by describe, so one string shows
 * kind, paths and counts together.
 */
#include "infrastructure/git_commits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::GitRecorder;
using test::GitRepo;
using test::TempDir;
namespace fs = std::filesystem;

using namespace std::string_literals;

// "<kind> <path>[ <- old] <additions>/<deletions>" with "-" for an absent count.
std::vector<std::string> describe(const std::vector<FileChange>& files) {
  std::vector<std::string> lines;
  for (const FileChange& f : files) {
    std::string line = std::string(change_kind_text(f.kind)) + " " + f.path;
    if (f.old_path) line += " <- " + *f.old_path;
    // Tests whether the count is present, not its value: a count of 0 prints as "0", and a file
    // without counts prints "-".
    line += " " + (f.additions ? std::to_string(*f.additions) : "-") + "/" +
            (f.deletions ? std::to_string(*f.deletions) : "-");
    lines.push_back(line);
  }
  return lines;
}

std::string hex(const domain::ObjectId& id) { return domain::object_id_hex(id); }

domain::ObjectId id_of(const std::string& text) { return *domain::parse_commit_id(text); }

// The arguments after the leading options every run gets.
std::vector<std::string> caller_args(const test::RecordedCall& call) {
  auto begin = call.argv.begin();
  // A run inside a repository starts with two option words, then -C and the folder. The size check
  // comes first so that argv[2] exists and the step of four stays in range.
  if (call.argv.size() >= 4 && call.argv[2] == "-C") begin += 4;
  return {begin, call.argv.end()};
}

// Seven entries meet five count records in the same order, so the last two, link and odd, are left
// with "-/-". R087 and C100 lose their score and take two paths, old then new; the letter X falls
// back to modified.
TEST(CommitParsers, NameStatusWithCountsByPosition) {
  // The s suffix keeps the NUL bytes, where a conversion from a C string would stop at the first.
  // The counts literal is split in front of digits because "\0" followed directly by "1" would be
  // read as the single octal escape \01.
  const std::string names = "A\0new.txt\0M\0lib/a b.c\0R087\0old.txt\0moved.txt\0D\0gone.bin\0"
                            "C100\0src.txt\0copy.txt\0T\0link\0X\0odd\0"s;
  // The rename's record carries its paths as two items of their own; the binary file has dashes.
  const std::string counts = "3\t0\tnew.txt\0" "1\t1\tlib/a b.c\0" "2\t1\t\0old.txt\0moved.txt\0"
                             "-\t-\tgone.bin\0" "0\t0\t\0src.txt\0copy.txt\0"s;
  EXPECT_THAT(describe(parse_name_status(names, counts)),
              ElementsAre("added new.txt 3/0", "modified lib/a b.c 1/1",
                          "renamed moved.txt <- old.txt 2/1", "deleted gone.bin -/-",
                          "copied copy.txt <- src.txt 0/0", "typeChanged link -/-",
                          "modified odd -/-"));
  // An empty item where a path belongs ends the list.
  EXPECT_THAT(describe(parse_name_status("M\0a\0M\0\0M\0b\0"s, "")), ElementsAre("modified a -/-"));
  EXPECT_THAT(parse_name_status("", ""), IsEmpty());
}

TEST(CommitParsers, ParentIdsKeepOnlyFullIds) {
  const std::string a(40, 'a');
  const std::string b = std::string(39, 'B') + "0";
  // Of four items two survive: "short" and the 41-character one are not 40 digits long, while the
  // uppercase id is accepted and comes back in lower case.
  const auto parents = parse_parent_ids(a + " short " + b + " " + std::string(41, 'c'));
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_EQ(hex(parents[0]), a);
  EXPECT_EQ(hex(parents[1]), std::string(39, 'b') + "0");
  EXPECT_THAT(parse_parent_ids(""), IsEmpty());
}

// Porcelain output gives a commit's author, time and summary once, with the first of its lines, so
// the parser has to remember them by id for the lines that follow.
TEST(CommitParsers, BlamePorcelainRemembersEachCommit) {
  const std::string one(40, '1');
  const std::string upper = std::string(39, 'A') + "2";
  const std::string zero(40, '0');
  // A header is the id, the original line, the final line and, at the start of a group, the
  // group's size; "2 2" has no size because it continues the group of two. The "previous" line
  // also holds an id but must not begin a new entry.
  const std::string porcelain =
      one + " 1 1 2\n"
      "author Ann\n"
      "author-mail <ann@example.com>\n"
      "author-time 1700000000\n"
      "author-tz +0100\n"
      "committer Bob\n"
      "summary First lines\n"
      "filename f.txt\n"
      "\tline one\r\n" +
      one + " 2 2\n"
      "\tline two\n" +
      upper + " 3 3 1\n"
      "author Cy\n"
      "author-time x\n"
      "summary Second\n"
      "previous " + one + " f.txt\n"
      "filename f.txt\n"
      "\t\n" +
      zero + " 4 4 1\n"
      "author Not Committed Yet\n"
      "author-mail <not.committed.yet>\n"
      "author-time 1700000100\n"
      "summary Version of f.txt from f.txt\n"
      "filename f.txt\n"
      "\tedited\n";
  const auto lines = parse_blame(porcelain);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(hex(*lines[0].commit), one);
  EXPECT_EQ(lines[0].author, "Ann");  // the mail line is not an author line
  EXPECT_EQ(lines[0].author_time, 1700000000);
  EXPECT_EQ(lines[0].summary, "First lines");
  EXPECT_EQ(lines[0].content, "line one");
  // The second line of the first commit comes without a header of its own.
  EXPECT_EQ(lines[1].author, "Ann");
  EXPECT_EQ(lines[1].summary, "First lines");
  EXPECT_EQ(lines[1].content, "line two");
  EXPECT_EQ(hex(*lines[2].commit), std::string(39, 'a') + "2");
  // The time "x" is no number, so it becomes 0 and the line is still returned.
  EXPECT_EQ(lines[2].author_time, 0);
  EXPECT_EQ(lines[2].content, "");
  // Git blame marks uncommitted lines with an id of forty zeros. It becomes an absent commit,
  // while author and summary stay as given.
  EXPECT_FALSE(lines[3].commit);
  EXPECT_EQ(lines[3].author, "Not Committed Yet");
  EXPECT_EQ(lines[3].summary, "Version of f.txt from f.txt");

  const auto rows = to_blame_rows(lines);
  EXPECT_EQ(rows[2].commit, std::string(39, 'a') + "2");
  // The short id is the first seven digits of the full one. A row without a commit has neither id,
  // but keeps its time.
  EXPECT_EQ(rows[2].short_id, "aaaaaaa");
  EXPECT_FALSE(rows[3].commit);
  EXPECT_FALSE(rows[3].short_id);
  EXPECT_EQ(rows[3].timestamp, 1700000100);
}

TEST(CommitParsers, BlameLinesBeforeAnyHeaderHaveNoCommit) {
  const auto lines = parse_blame("\tstray\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].commit);
  EXPECT_EQ(lines[0].author, "");
  EXPECT_EQ(lines[0].author_time, 0);
}

// Gives each test its own folder and repository. Keep dir declared before repo: members are built
// in declaration order, and repo's initializer reads dir.
class CommitsGit : public ::testing::Test {
 protected:
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
};

TEST_F(CommitsGit, RootCommitComparesWithNothing) {
  repo.write("a.txt", "one\ntwo\n");
  // The NUL byte makes git treat the file as binary, so it gets no line counts and is described
  // with "-/-".
  repo.write("b.bin", "\0\1\2"s);
  const std::string root = repo.commit_all("Root\n\nBody text\n\n\n");
  GitRecorder recorder;
  auto details = read_commit_details(repo.str(), id_of(root));
  // Taken before the repo.git calls below, so that the list holds what read_commit_details ran.
  const auto calls = recorder.calls();
  ASSERT_TRUE(details) << details.error().text();
  EXPECT_THAT(details->parents, IsEmpty());
  EXPECT_EQ(details->subject, "Root");
  EXPECT_EQ(details->body, "Body text");
  EXPECT_EQ(details->author_name + "\n", repo.git({"log", "-1", "--format=%an"}));
  EXPECT_EQ(details->author_email + "\n", repo.git({"log", "-1", "--format=%ae"}));
  EXPECT_EQ(std::to_string(details->committer_time) + "\n", repo.git({"log", "-1", "--format=%ct"}));
  EXPECT_THAT(describe(details->files), ElementsAre("added a.txt 2/0", "added b.bin -/-"));
  EXPECT_EQ(details->total_files, 2u);

  ASSERT_EQ(calls.size(), 3u);
  // Without --root, diff-tree prints nothing for a commit that has no parent. Without
  // --no-commit-id it would print the id ahead of the records, where the parser expects a status
  // letter.
  EXPECT_THAT(caller_args(calls[1]),
              ElementsAre("diff-tree", "-r", "-z", "--name-status", "--no-ext-diff",
                          "--no-textconv", "--no-color", "--find-renames", "--no-abbrev", "--root",
                          "--no-commit-id", root));
  EXPECT_EQ(caller_args(calls[2])[3], "--numstat");

  auto diff = commit_file_diff(repo.str(), id_of(root), "a.txt", std::nullopt, kDiffOutputLimit);
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->hunks.size(), 1u);
  ASSERT_EQ(diff->hunks[0].lines.size(), 2u);
  for (const DiffLine& line : diff->hunks[0].lines) EXPECT_EQ(line.kind, DiffLineKind::added);
  EXPECT_EQ(commit_file_diff(repo.str(), id_of(root), "b.bin", std::nullopt, kDiffOutputLimit)->kind,
            FileDiffKind::binary);
}

TEST_F(CommitsGit, RenameKeepsItsOldPathAndItsCounts) {
  std::string text;
  // Twenty shared lines against one added keep both files similar enough for --find-renames to
  // pair them.
  for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
  repo.write("z.txt", "z\n");
  repo.write("old name.txt", text);
  repo.commit_all("first");
  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.write("new name.txt", text + "added\n");
  repo.write("z.txt", "z\nzz\nzzz\n");
  const std::string second = repo.commit_all("Second");
  auto details = read_commit_details(repo.str(), id_of(second));
  ASSERT_TRUE(details);
  EXPECT_EQ(details->body, "");
  // The counts of z.txt come after the rename's longer record, so 2/0 here shows that the two
  // extra path items did not shift what follows.
  EXPECT_THAT(describe(details->files),
              ElementsAre("renamed new name.txt <- old name.txt 1/0", "modified z.txt 2/0"));

  auto diff = commit_file_diff(repo.str(), id_of(second), "new name.txt", "old name.txt",
                               kDiffOutputLimit);
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->hunks.size(), 1u);
  EXPECT_EQ(diff->hunks[0].lines.back().content, "added");
  EXPECT_EQ(diff->hunks[0].lines.back().kind, DiffLineKind::added);

  // A file the commit left alone is a diff with no hunks.
  repo.commit_file("other.txt", "x\n", "third");
  auto untouched = commit_file_diff(repo.str(), id_of(repo.rev()), "z.txt", std::nullopt,
                                    kDiffOutputLimit);
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->kind, FileDiffKind::text);
  EXPECT_THAT(untouched->hunks, IsEmpty());
}

// Both branches gain a commit after base. Against the first parent, main's tip, the merge adds
// just topic.txt; against the second it would list main.txt instead.
TEST_F(CommitsGit, MergeIsComparedWithItsFirstParent) {
  repo.commit_file("base.txt", "base\n", "base");
  repo.branch("topic");
  repo.commit_file("main.txt", "main\n", "on main");
  const std::string first = repo.rev();
  repo.checkout("topic");
  repo.commit_file("topic.txt", "topic\n", "on topic");
  const std::string second = repo.rev();
  repo.checkout("main");
  repo.git({"merge", "--no-ff", "-m", "Merge topic", "topic"});
  const std::string merge = repo.rev();

  auto details = read_commit_details(repo.str(), id_of(merge));
  ASSERT_TRUE(details);
  ASSERT_EQ(details->parents.size(), 2u);
  EXPECT_EQ(hex(details->parents[0]), first);
  EXPECT_EQ(hex(details->parents[1]), second);
  EXPECT_THAT(describe(details->files), ElementsAre("added topic.txt 1/0"));

  auto parent = first_parent(repo.str(), id_of(merge));
  ASSERT_TRUE(parent);
  EXPECT_EQ(*parent, first);
  auto diff = commit_file_diff(repo.str(), id_of(merge), "main.txt", std::nullopt, kDiffOutputLimit);
  ASSERT_TRUE(diff);
  EXPECT_THAT(diff->hunks, IsEmpty());
}

TEST_F(CommitsGit, FileListIsCutAt2000WithTheTrueTotal) {
  // 2000 is exactly the limit and 2500 is above it: both give 2000 entries, with totals of 2000
  // and 2500. Each count has its own folder, so the second commit does not touch the files of the
  // first.
  for (const int count : {2000, 2500}) {
    for (int i = 0; i < count; ++i) repo.write("d" + std::to_string(count) + "/f" + std::to_string(i), "x\n");
    const std::string commit = repo.commit_all("many");
    auto details = read_commit_details(repo.str(), id_of(commit));
    ASSERT_TRUE(details);
    EXPECT_EQ(details->files.size(), 2000u);
    EXPECT_EQ(details->total_files, static_cast<std::size_t>(count));
    EXPECT_EQ(details->files.back().additions, 1u);
  }
}

TEST_F(CommitsGit, UnreadableHeaderFailsWithoutPartialDetails) {
  // Must come before PATH is changed, as the commit needs the real git.
  const std::string commit = repo.commit_file("a.txt", "a\n", "first");
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // Fewer than nine fields, and nine fields with a time that is no number.
  for (const std::string& output : {"abc\0Ann\n"s, "\0A\0a@x\0soon\0C\0c@x\0001\0s\0b\n"s}) {
    // The second output does have nine fields: an octal escape takes at most three digits, so
    // "\0001" is a NUL followed by the text "1". The field that fails is the author time, "soon".
    test::write_file(dir / "header", output);
    // The script gives the same bytes for any arguments and exits with success, so the error has
    // to come from reading the header. It names /bin/cat in full because PATH holds nothing but
    // this folder.
    test::write_file(bin / "git", "#!/bin/sh\nexec /bin/cat '" + (dir / "header").string() + "'\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    test::ScopedEnv path("PATH", bin.string());
    auto details = read_commit_details(repo.str(), id_of(commit));
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error(), GitFailure(GitFailure::failed, "le détail du commit est illisible"));
  }
}

TEST_F(CommitsGit, UnknownCommitIsGitsFailure) {
  repo.commit_file("a.txt", "a\n", "first");
  // Forty 'e' digits are a well-formed id, so id_of succeeds and the failure comes from git.
  auto details = read_commit_details(repo.str(), id_of(std::string(40, 'e')));
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error().kind(), GitFailure::failed);
  EXPECT_FALSE(details.error().text().empty());
  EXPECT_FALSE(first_parent(repo.str(), id_of(std::string(40, 'e'))));
}

TEST_F(CommitsGit, BlameAtACommitAndInTheWorkingTree) {
  const std::string first = repo.commit_file("f.txt", "one\r\ntwo\n", "First lines");
  repo.write("f.txt", "one\r\ntwo\nthree\n");
  const std::string second = repo.commit_all("Third line");
  repo.write("f.txt", "one\r\nTWO\nthree\n");

  auto at_first = read_blame(repo.str(), id_of(first), "f.txt");
  ASSERT_TRUE(at_first);
  ASSERT_EQ(at_first->kind, BlameKind::lines);
  ASSERT_EQ(at_first->lines.size(), 2u);
  EXPECT_EQ(at_first->lines[0].content, "one");

  auto working = read_blame(repo.str(), std::nullopt, "f.txt");
  ASSERT_TRUE(working);
  ASSERT_EQ(working->lines.size(), 3u);
  EXPECT_EQ(hex(*working->lines[0].commit), first);
  EXPECT_EQ(working->lines[0].summary, "First lines");
  EXPECT_EQ(working->lines[0].author_time,
            std::stoll(repo.git({"log", "-1", "--format=%at", first})));
  EXPECT_FALSE(working->lines[1].commit);
  EXPECT_EQ(working->lines[1].author, "Not Committed Yet");
  EXPECT_EQ(working->lines[1].content, "TWO");
  EXPECT_EQ(hex(*working->lines[2].commit), second);
  EXPECT_EQ(working->lines[2].summary, "Third line");

  // Binary content is a successful result of another kind, whereas the missing path below is an
  // error.
  repo.commit_file("image.png", "\x89PNG\r\n\0\0\0\rIHDR"s, "image");
  auto binary = read_blame(repo.str(), std::nullopt, "image.png");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->kind, BlameKind::binary);

  auto empty = read_blame(repo.str(), std::nullopt, "missing.txt");
  EXPECT_FALSE(empty);
}

}  // namespace
}  // namespace tarnbeck::infra
