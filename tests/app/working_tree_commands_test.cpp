/*
 * Runs the working tree commands on real Git repositories in a temporary folder and checks both
 * their JSON answers and what Git then holds. Requests go through call, which hands a command its
 * invocation and waits for the answer. Line actions take two steps: a diff yields a fingerprint,
 * and apply_lines gets it back with hunk and line numbers counted from zero, so that a diff that
 * has changed in between is refused. One test leaves the commands out and gives rebuilt patches
 * straight to git apply. GitRecorder shows which Git calls a command made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/fake_invocation.h"
#include "application/services.h"
#include "domain/checks.h"
#include "domain/working_tree.h"
#include "support/git_fixture.h"

namespace tarnbeck::app::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nlohmann::json;
using nlohmann::ordered_json;
using test::GitRecorder;
using test::GitRepo;
using test::TempDir;
namespace fs = std::filesystem;

using Command = void (*)(std::unique_ptr<Invocation>);

// text is the raw answer in both cases: the result as JSON when resolved, otherwise the error,
// which may be plain text. value parses it with the key order kept, because the tests compare
// whole dumps.
struct Reply {
  bool resolved;
  std::string text;
  ordered_json value() const { return ordered_json::parse(text); }
  // The error code of a rejection; empty for a plain-text refusal of the shell.
  std::string code() const {
    // With exceptions turned off, plain text parses to a discarded value, which is not an object,
    // so the result is an empty string instead of a throw.
    const json parsed = json::parse(text, nullptr, false);
    return parsed.is_object() && parsed.contains("code") ? parsed["code"].get<std::string>() : "";
  }
};

// Gives the names in the order they were sent. This relies on ordered_json, since the plain json
// type sorts its keys.
std::vector<std::string> keys(const ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

class WorkingTreeCommands : public ::testing::Test {
 protected:
  WorkingTreeCommands() {
    // The fixture is built anew for each test, so whatever the service remembers from earlier
    // readings does not pass from one test to the next.
    shell.state().manage(std::make_shared<application::WorkingTreeService>());
  }

  Reply call(Command command, const char* name, json arguments) {
    // The command takes over the invocation, and the test keeps answer to read the result. A
    // timeout is recorded as a failure but does not stop the helper, and the fields are copied
    // under the mutex because the answer can come from another thread.
    auto [invocation, answer] = testing::make_call(shell, name, std::move(arguments));
    command(std::move(invocation));
    EXPECT_TRUE(answer->wait(std::chrono::seconds(60)));
    std::lock_guard lock(answer->mutex);
    return {answer->resolved, answer->text};
  }
  // A refusal fails the test and gives a JSON null, so that error text is not parsed as a result.
  ordered_json changes(const std::string& path) {
    const Reply reply = call(working_changes, "working_changes", {{"path", path}});
    EXPECT_TRUE(reply.resolved) << reply.text;
    return reply.resolved ? reply.value() : ordered_json();
  }
  // By default old_file is sent as an explicit JSON null, not left out of the arguments.
  Reply diff(const std::string& file, const std::string& side, bool untracked = false,
             bool full = false, json old_file = nullptr) {
    return call(working_diff, "working_diff",
                {{"path", repo.str()}, {"file", file}, {"oldFile", old_file}, {"side", side},
                 {"untracked", untracked}, {"full", full}});
  }
  // Reads the diff without full, so it suits files below the size limit only: a diff that is too
  // large comes back with an empty fingerprint.
  std::string fingerprint(const std::string& file, const std::string& side) {
    const Reply reply = diff(file, side);
    EXPECT_TRUE(reply.resolved) << reply.text;
    return reply.value()["fingerprint"].get<std::string>();
  }
  Reply lines(const std::string& file, const std::string& action, json refs,
              const std::string& print) {
    return call(apply_lines, "apply_lines",
                {{"path", repo.str()}, {"file", file}, {"action", action}, {"lines", refs},
                 {"fingerprint", print}});
  }
  // Selects lines on the diff the action reads and applies them; fails the test on a refusal.
  void apply(const std::string& file, const std::string& action, json refs) {
    const Reply reply =
        lines(file, action, refs, fingerprint(file, action == "unstage" ? "staged" : "unstaged"));
    // ASSERT_TRUE leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(reply.resolved) << reply.text;
    EXPECT_EQ(reply.text, "null");
  }
  // The colon before the path makes git show print the version in the index, not the one on disk
  // or in the last commit.
  std::string index_version(const std::string& file) { return repo.git({"show", ":" + file}); }

  testing::FakeShell shell;
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
};

TEST_F(WorkingTreeCommands, ChangesOfBothSidesWithTheirCounts) {
  repo.write("both.txt", "1\n2\n3\n");
  // The length is given because the bytes begin with a NUL, which would end a plain C string at
  // once. The NUL also makes Git treat the file as binary, hence the null counts below.
  repo.write("picture.bin", std::string("\0\1\2", 3));
  repo.write("old name.txt", "a\nb\nc\nd\n");
  repo.commit_all("first");
  repo.write("both.txt", "1\n2\n3\n4\n");
  repo.git({"add", "both.txt"});
  // The file now differs on both sides: the index adds 4 to the commit, which is 1 addition, and
  // the working tree adds 0 and 5 to the index, which is 2.
  repo.write("both.txt", "0\n1\n2\n3\n4\n5\n");
  repo.write("picture.bin", std::string("\0\1\3", 3));
  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.write("untracked.txt", "u\n");

  const ordered_json value = changes(repo.str());
  EXPECT_EQ(keys(value), (std::vector<std::string>{"staged", "unstaged", "totalStaged", "totalUnstaged"}));
  EXPECT_EQ(value["staged"].dump(),
            R"([{"path":"both.txt","oldPath":null,"status":"modified","untracked":false,"conflicted":false,"additions":1,"deletions":0},)"
            R"({"path":"new name.txt","oldPath":"old name.txt","status":"renamed","untracked":false,"conflicted":false,"additions":0,"deletions":0}])");
  EXPECT_EQ(value["unstaged"].dump(),
            R"([{"path":"both.txt","oldPath":null,"status":"modified","untracked":false,"conflicted":false,"additions":2,"deletions":0},)"
            R"({"path":"picture.bin","oldPath":null,"status":"modified","untracked":false,"conflicted":false,"additions":null,"deletions":null},)"
            R"({"path":"untracked.txt","oldPath":null,"status":"added","untracked":true,"conflicted":false,"additions":null,"deletions":null}])");
  // The totals count files, not lines: both.txt and the renamed file on one side; both.txt,
  // picture.bin and untracked.txt on the other.
  EXPECT_EQ(value["totalStaged"], 2);
  EXPECT_EQ(value["totalUnstaged"], 3);
}

TEST_F(WorkingTreeCommands, LargeSidesAreCutAndNotCounted) {
  repo.commit_file("tracked.txt", "1\n", "first");
  repo.write("tracked.txt", "1\n2\n");
  repo.git({"add", "tracked.txt"});
  for (int i = 0; i < 2500; ++i) repo.write("many/" + std::to_string(i) + ".txt", "x\n");

  // Made after the setup, so that it holds only the Git calls of the command itself.
  GitRecorder recorder;
  const ordered_json value = changes(repo.str());
  // The list stops at 2000 entries while the total still gives all 2500. tracked.txt is the same
  // in the index and the working tree, so this side consists of untracked files only.
  ASSERT_EQ(value["unstaged"].size(), 2000u);
  EXPECT_EQ(value["totalUnstaged"], 2500);
  for (const auto& entry : value["unstaged"]) ASSERT_TRUE(entry["additions"].is_null());
  EXPECT_EQ(value["staged"][0]["additions"], 1);  // the small side is still counted
  // One status and the staged side's count; the unstaged side is not read again.
  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The first four arguments are skipped, so the comparison starts at the subcommand.
  EXPECT_THAT(std::vector(calls[1].argv.begin() + 4, calls[1].argv.end()),
              ElementsAre("diff", "--numstat", "-z", "--no-ext-diff", "--no-textconv", "--no-color",
                          "--find-renames", "--no-abbrev", "--cached"));
}

TEST_F(WorkingTreeCommands, ReadingsAgainCountAsTheFirstDid) {
  repo.write("both.txt", "1\n2\n");
  repo.commit_all("first");
  repo.write("both.txt", "1\n2\n3\n");
  repo.git({"add", "both.txt"});
  // Gives both sides something to count: the index adds 3 to the commit, and the working tree adds
  // 0 and 4 to the index.
  repo.write("both.txt", "0\n1\n2\n3\n4\n");
  const std::string first = changes(repo.str()).dump();
  // The second reading runs both counts alongside its status.
  EXPECT_EQ(changes(repo.str()).dump(), first);
  // Counts started alongside but no longer wanted are dropped, not attached.
  repo.git({"reset", "-q", "--hard"});
  EXPECT_EQ(changes(repo.str()).dump(),
            R"({"staged":[],"unstaged":[],"totalStaged":0,"totalUnstaged":0})");
  // The commit holds 1 and 2, so one line is now missing. The count must come from the present
  // files and not from an earlier reading.
  repo.write("both.txt", "1\n");
  EXPECT_EQ(changes(repo.str())["unstaged"][0]["deletions"], 1);
}

TEST_F(WorkingTreeCommands, CleanTreeRunsOnlyTheStatus) {
  repo.commit_file("a.txt", "a\n", "first");
  GitRecorder recorder;
  EXPECT_EQ(changes(repo.str()).dump(),
            R"({"staged":[],"unstaged":[],"totalStaged":0,"totalUnstaged":0})");
  const auto calls = recorder.calls();
  // With no entry on either side there is nothing to count, so no diff follows the status.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(std::vector(calls[0].argv.begin() + 4, calls[0].argv.end()),
              ElementsAre("status", "--porcelain=v2", "-z", "--untracked-files=all", "--find-renames"));
}

TEST_F(WorkingTreeCommands, StatusFailuresAreMapped) {
  EXPECT_EQ(call(working_changes, "working_changes", {{"path", (dir / "nothing").string()}}).code(),
            "notRepository");
  // Starts after the first call, so the empty list speaks only of the blank path, which is refused
  // without asking Git.
  GitRecorder recorder;
  EXPECT_EQ(call(working_changes, "working_changes", {{"path", "   "}}).code(), "invalidPath");
  EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(WorkingTreeCommands, TrackedDiffsWithTheirFingerprints) {
  repo.write("f.txt", "one\r\ntwo\r\n");
  repo.write("big.txt", std::string(1'200'000, 'b') + "\n");
  repo.commit_all("first");
  repo.write("f.txt", "one\r\nTWO\r\n");
  repo.write("big.txt", std::string(1'200'000, 'c') + "\n");
  repo.write("new.txt", "new\n");
  repo.git({"add", "new.txt"});

  const Reply modified = diff("f.txt", "unstaged");
  ASSERT_TRUE(modified.resolved) << modified.text;
  const ordered_json value = modified.value();
  EXPECT_EQ(keys(value), (std::vector<std::string>{"diff", "fingerprint", "linesSelectable"}));
  // The fingerprint is a hash of Git's raw diff text, carriage returns included, although the line
  // contents below come without them. The options here have to produce the same text as the
  // command's own diff.
  EXPECT_EQ(value["fingerprint"],
            domain::stable_hash(repo.git({"diff", "--no-color", "--no-abbrev", "--", "f.txt"})));
  EXPECT_EQ(value["linesSelectable"], true);
  EXPECT_EQ(value["diff"].dump(),
            R"({"kind":"text","hunks":[{"header":"@@ -1,2 +1,2 @@","lines":[)"
            R"({"kind":"context","oldLine":1,"newLine":1,"content":"one"},)"
            R"({"kind":"removed","oldLine":2,"newLine":null,"content":"two"},)"
            R"({"kind":"added","oldLine":null,"newLine":2,"content":"TWO"}]}]})");

  const ordered_json added = diff("new.txt", "staged").value();
  EXPECT_EQ(added["diff"]["kind"], "text");
  EXPECT_EQ(added["fingerprint"].get<std::string>().size(), 16u);
  // A wholly new file has hunks and a fingerprint, but its lines cannot be chosen one by one;
  // apply_lines answers such a choice with emptySelection.
  EXPECT_EQ(added["linesSelectable"], false);

  // Each version is a single line of 1,200,000 characters, too much for a normal reading. The
  // answer then has no fingerprint to apply lines with; asking again with full makes the same diff
  // selectable.
  EXPECT_EQ(diff("big.txt", "unstaged").text,
            R"({"diff":{"kind":"tooLarge"},"fingerprint":"","linesSelectable":false})");
  EXPECT_EQ(diff("big.txt", "unstaged", false, true).value()["linesSelectable"], true);

  // No difference on this side: no hunks, but a fingerprint all the same.
  const ordered_json none = diff("f.txt", "staged").value();
  EXPECT_EQ(none["diff"].dump(), R"({"kind":"text","hunks":[]})");
  // An empty diff still has the hash of an empty text, which differs from the empty fingerprint of
  // a diff that is too large.
  EXPECT_EQ(none["fingerprint"], domain::stable_hash(""));
}

TEST_F(WorkingTreeCommands, UntrackedDiffs) {
  repo.write("xy.txt", "x\ny");
  repo.write("big.txt", std::string(2'000'000, 'b'));
  std::string nul_at_100(5'000'000, 'n');
  // This is the hundredth byte. big.bin is larger than big.txt, yet the early NUL decides: it is
  // reported as binary and not as tooLarge.
  nul_at_100[99] = '\0';
  repo.write("big.bin", nul_at_100);
  fs::create_symlink("somewhere/else", repo.path() / "link");

  // An untracked file is shown as all added: two lines against an empty old side give -0,0 +1,2.
  // The note stands for the newline missing after y and has no line number on either side.
  EXPECT_EQ(diff("xy.txt", "unstaged", true).text,
            R"({"diff":{"kind":"text","hunks":[{"header":"@@ -0,0 +1,2 @@","lines":[)"
            R"({"kind":"added","oldLine":null,"newLine":1,"content":"x"},)"
            R"({"kind":"added","oldLine":null,"newLine":2,"content":"y"},)"
            R"({"kind":"note","oldLine":null,"newLine":null,"content":"No newline at end of file"}]}]},)"
            R"("fingerprint":"","linesSelectable":false})");
  EXPECT_EQ(diff("big.bin", "unstaged", true).value()["diff"]["kind"], "binary");
  EXPECT_EQ(diff("big.txt", "unstaged", true).value()["diff"]["kind"], "tooLarge");
  EXPECT_EQ(diff("big.txt", "unstaged", true, true).value()["diff"]["kind"], "text");
  // The link points to nothing, so there is an answer only if the link's own text is read and not
  // the file behind it. That text has no final newline, hence the note as the second line.
  const ordered_json link = diff("link", "staged", true).value()["diff"]["hunks"][0]["lines"];
  EXPECT_EQ(link.size(), 2u);
  EXPECT_EQ(link[0]["content"], "somewhere/else");
  EXPECT_EQ(link[1]["kind"], "note");

  // A file that is gone by the time its diff is asked for gives an error, not an empty diff.
  const Reply vanished = diff("gone.txt", "unstaged", true);
  EXPECT_EQ(vanished.code(), "git");
  EXPECT_THAT(vanished.text, HasSubstr("No such file"));
}

// Paths are refused before git starts, in each command's order of checks.
TEST_F(WorkingTreeCommands, InvalidPathsNeverReachGit) {
  const std::string repository = repo.str();
  struct Case {
    Command command;
    const char* name;
    json arguments;
  };
  // The first path is fine and the second lies inside .git: one bad entry refuses the whole list.
  const json selection = {{"kind", "paths"}, {"paths", {"ok.txt", ".git/config"}}};
  // Besides blank repository paths, the cases hold a step up through .., a drive letter in
  // oldFile, an empty file name, .git in capitals and an absolute path. Each has to be refused by
  // the command that receives it, with the same code.
  const std::vector<Case> cases = {
      {working_diff, "working_diff",
       {{"path", " "}, {"file", "a.txt"}, {"side", "unstaged"}, {"untracked", false}, {"full", false}}},
      {working_diff, "working_diff",
       {{"path", repository}, {"file", "a/../b"}, {"side", "unstaged"}, {"untracked", true}, {"full", false}}},
      {working_diff, "working_diff",
       {{"path", repository}, {"file", "a.txt"}, {"oldFile", "C:/a.txt"}, {"side", "staged"},
        {"untracked", false}, {"full", false}}},
      {stage_files, "stage_files", {{"path", repository}, {"files", selection}}},
      {stage_files, "stage_files", {{"path", "\t"}, {"files", {{"kind", "all"}}}}},
      {unstage_files, "unstage_files",
       {{"path", repository}, {"files", {{"kind", "paths"}, {"paths", {""}}}}}},
      {discard_files, "discard_files",
       {{"path", repository}, {"tracked", json::array()}, {"untracked", {".GIT/hooks/x"}}}},
      {discard_files, "discard_files", {{"path", ""}, {"tracked", json::array()}, {"untracked", json::array()}}},
      {apply_lines, "apply_lines",
       {{"path", repository}, {"file", "/etc/passwd"}, {"action", "stage"}, {"lines", json::array()},
        {"fingerprint", ""}}},
  };
  GitRecorder recorder;
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.name, c.arguments).code(), "invalidPath") << c.arguments.dump();
  }
  EXPECT_TRUE(recorder.calls().empty());

  // Malformed arguments are the shell's plain refusals.
  for (const Case& c : std::vector<Case>{
           {working_diff, "working_diff",
            {{"path", repository}, {"file", "a"}, {"side", "sideways"}, {"untracked", false}, {"full", false}}},
           {stage_files, "stage_files", {{"path", repository}, {"files", {{"kind", "some"}}}}},
           {apply_lines, "apply_lines",
            {{"path", repository}, {"file", "a"}, {"action", "stage"}, {"lines", {{{"hunk", -1}, {"line", 0}}}},
             {"fingerprint", ""}}},
           {apply_lines, "apply_lines",
            {{"path", repository}, {"file", "a"}, {"action", "keep"}, {"lines", json::array()}, {"fingerprint", ""}}},
       }) {
    // These fail on the form of the arguments: an unknown side, kind or action, or a negative hunk
    // number. The answer is not a JSON object with a code, so code() gives an empty string.
    const Reply reply = call(c.command, c.name, c.arguments);
    EXPECT_FALSE(reply.resolved);
    EXPECT_EQ(reply.code(), "") << reply.text;
  }
}

TEST_F(WorkingTreeCommands, StageUnstageAndDiscardFiles) {
  repo.write("a.txt", "a\n");
  repo.write("b c.txt", "b\n");
  ASSERT_TRUE(call(stage_files, "stage_files", {{"path", repo.str()}, {"files", {{"kind", "all"}}}}).resolved);
  EXPECT_EQ(repo.git({"ls-files"}), "a.txt\nb c.txt\n");
  ASSERT_TRUE(call(unstage_files, "unstage_files", {{"path", repo.str()}, {"files", {{"kind", "all"}}}}).resolved);
  // ls-files lists the index, so an empty output while the file is still on disk shows that
  // unstaging touched only the index.
  EXPECT_EQ(repo.git({"ls-files"}), "");
  EXPECT_TRUE(fs::exists(repo.path() / "b c.txt"));

  const json one = {{"kind", "paths"}, {"paths", {"b c.txt"}}};
  ASSERT_TRUE(call(stage_files, "stage_files", {{"path", repo.str()}, {"files", one}}).resolved);
  EXPECT_EQ(repo.git({"ls-files"}), "b c.txt\n");
  // Only b c.txt is in the index, so a.txt stays untracked and the discards below meet one file of
  // each kind.
  repo.commit("first");
  repo.write("b c.txt", "changed\n");

  // A tracked path git does not know stops the discard before any untracked file goes.
  const Reply refused = call(discard_files, "discard_files",
                             {{"path", repo.str()}, {"tracked", {"b c.txt", "unknown.txt"}},
                              {"untracked", {"a.txt"}}});
  EXPECT_EQ(refused.code(), "git");
  EXPECT_THAT(refused.text, HasSubstr("unknown.txt"));
  EXPECT_TRUE(fs::exists(repo.path() / "a.txt"));

  ASSERT_TRUE(call(discard_files, "discard_files",
                   {{"path", repo.str()}, {"tracked", {"b c.txt"}}, {"untracked", {"a.txt"}}})
                  .resolved);
  // The tracked file goes back to its committed content, whereas the untracked one, which has no
  // earlier version, is deleted.
  EXPECT_EQ(repo.read("b c.txt"), "b\n");
  EXPECT_FALSE(fs::exists(repo.path() / "a.txt"));
  EXPECT_EQ(changes(repo.str())["totalUnstaged"], 0);
}

TEST_F(WorkingTreeCommands, DiscardKeepsAnUntrackedNestedRepository) {
  repo.commit_file("a.txt", "a\n", "first");
  GitRepo::init(repo.path() / "nested").commit_file("n.txt", "n\n", "nested");
  ASSERT_TRUE(call(discard_files, "discard_files",
                   {{"path", repo.str()}, {"tracked", json::array()}, {"untracked", {"nested/"}}})
                  .resolved);
  // The request counts as resolved although the nested repository was kept, and the next status
  // still lists it, with a slash at the end of its path.
  EXPECT_TRUE(fs::exists(repo.path() / "nested" / "n.txt"));
  EXPECT_EQ(changes(repo.str())["unstaged"][0]["path"], "nested/");
}

TEST_F(WorkingTreeCommands, NotesStagingAndDiscardingSingleLines) {
  repo.commit_file("notes.txt", "alpha\nbeta\ngamma\n", "first");
  repo.write("notes.txt", "alpha\nBETA\ngamma\ndelta\n");

  apply("notes.txt", "stage", {{{"hunk", 0}, {"line", 4}}});
  EXPECT_EQ(index_version("notes.txt"), "alpha\nbeta\ngamma\ndelta\n");
  EXPECT_EQ(repo.read("notes.txt"), "alpha\nBETA\ngamma\ndelta\n");

  // The unstaged diff is now beta -> BETA only; discarding the removed beta brings it back.
  apply("notes.txt", "discard", {{{"hunk", 0}, {"line", 1}}});
  // BETA stays because its added line was not chosen; only the removal is undone, which puts beta
  // back in front of it.
  EXPECT_EQ(repo.read("notes.txt"), "alpha\nbeta\nBETA\ngamma\ndelta\n");

  apply("notes.txt", "unstage", {{{"hunk", 0}, {"line", 3}}});
  EXPECT_EQ(index_version("notes.txt"), "alpha\nbeta\ngamma\n");
}

TEST_F(WorkingTreeCommands, RebuiltHeadersAreAcceptedByGit) {
  std::string old_text = "one\nthree\n";
  std::string new_text = "one\ntwo\nthree\n";
  for (int i = 3; i <= 9; ++i) {
    old_text += "filler " + std::to_string(i) + "\n";
    new_text += "filler " + std::to_string(i) + "\n";
  }
  old_text += "ten\ntwelve\n";
  new_text += "ten\neleven\ntwelve\n";
  repo.commit_file("f.txt", old_text, "first");
  repo.write("f.txt", new_text);
  // Hunks with one line of context, so the ranges are the ones worked out by hand.
  const std::string diff =
      "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n"
      "@@ -1,2 +1,3 @@\n one\n+two\n three\n@@ -10,2 +11,3 @@\n ten\n+eleven\n twelve\n";
  struct Case {
    std::vector<domain::LineRefDto> refs;
    domain::LineActionDto action;
    std::string headers;
  };
  // With --check Git changes nothing, so the cases do not affect each other. Git can also accept a
  // hunk at a shifted position, so success alone would not prove the ranges right; that is why the
  // headers are compared as text first.
  const auto check = [&](const Case& c, const test::Args& apply_args) {
    const auto patch = domain::build_selection_patch(diff, c.refs, c.action);
    ASSERT_TRUE(patch);
    EXPECT_THAT(*patch, HasSubstr(c.headers));
    test::Args args = {"apply", "--check"};
    args.insert(args.end(), apply_args.begin(), apply_args.end());
    const auto checked = repo.try_git(args, *patch);
    EXPECT_TRUE(checked.ok()) << checked.err << *patch;
  };
  using A = domain::LineActionDto;
  check({{{0, 1}, {1, 1}}, A::stage, "@@ -1,2 +1,3 @@\n one\n+two\n three\n@@ -10,2 +11,3 @@"}, {"--cached"});
  // With "two" left out, nothing is added before the second hunk any more, so its new start moves
  // from 11 to 10.
  check({{{1, 1}}, A::stage, "@@ -10,2 +10,3 @@"}, {"--cached"});
  // Undone in reverse on a working tree that keeps "two", so both sides count with that line in
  // place and the old start moves from 10 to 11.
  check({{{1, 1}}, A::discard, "@@ -11,2 +11,3 @@"}, {"--reverse"});
  // Puts the new text in the index, which the reversed patches with --cached have to match.
  repo.git({"add", "f.txt"});
  check({{{1, 1}}, A::unstage, "@@ -11,2 +11,3 @@"}, {"--cached", "--reverse"});
  check({{{0, 1}, {1, 1}}, A::unstage, "@@ -1,2 +1,3 @@\n one\n+two\n three\n@@ -10,2 +11,3 @@"},
        {"--cached", "--reverse"});
}

TEST_F(WorkingTreeCommands, LinesWithoutFinalNewlineAndCarriageReturns) {
  repo.write("tail.txt", "a\nb");
  repo.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
  repo.commit_all("first");
  repo.write("tail.txt", "a\nb\nc");
  repo.write("crlf.txt", "one\r\ntwo\r\nTWO B\r\nthree\r\nfour\r\n");

  // Hunk lines: a, -b, note, +b, +c, note. The c alone brings the whole new ending.
  apply("tail.txt", "stage", {{{"hunk", 0}, {"line", 4}}});
  // Adding c without the change to b would join the two as "bc", because the old b has no newline
  // after it.
  EXPECT_EQ(index_version("tail.txt"), "a\nb\nc");
  repo.git({"reset", "-q", "--", "tail.txt"});
  // The removed b alone: its note stays with it, the dropped c takes its own along.
  apply("tail.txt", "stage", {{{"hunk", 0}, {"line", 1}}});
  // The added b was not chosen either, so only a remains.
  EXPECT_EQ(index_version("tail.txt"), "a\n");

  // Hunk lines: one, two, +TWO B, three, +four. Staging four and then discarding TWO B must leave
  // the carriage return of each remaining line as it was.
  apply("crlf.txt", "stage", {{{"hunk", 0}, {"line", 4}}});
  EXPECT_EQ(index_version("crlf.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n");
  apply("crlf.txt", "discard", {{{"hunk", 0}, {"line", 2}}});
  EXPECT_EQ(repo.read("crlf.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST_F(WorkingTreeCommands, StaleAndEmptySelectionsChangeNothing) {
  repo.commit_file("f.txt", "one\ntwo\n", "first");
  repo.write("f.txt", "one\nTWO\n");
  repo.git({"add", "f.txt"});
  repo.write("f.txt", "one\nTWO\nthree\n");
  repo.write("new.txt", "n\n");
  repo.git({"add", "new.txt"});
  repo.write("untracked.txt", "u\n");
  const std::string unstaged = fingerprint("f.txt", "unstaged");
  const std::string staged = fingerprint("f.txt", "staged");
  // This is an added line in both diffs, TWO in the staged one and three in the unstaged one.
  // Where it is used below, the refusal therefore comes from the fingerprint and not from the
  // choice of line.
  const json added_line = {{{"hunk", 0}, {"line", 2}}};
  // Taken together, the two diffs describe the index and the tracked files on disk, so an equal
  // text afterwards shows that no refusal left a partial change.
  const std::string before = repo.git({"diff", "--cached"}) + repo.git({"diff"});

  EXPECT_EQ(lines("f.txt", "unstage", added_line, unstaged).code(), "staleDiff");
  EXPECT_EQ(lines("f.txt", "stage", added_line, "").code(), "staleDiff");
  // An empty fingerprint is what the diff of an untracked file reports, and sending it back is
  // refused like an outdated one.
  EXPECT_EQ(lines("untracked.txt", "stage", {{{"hunk", 0}, {"line", 0}}}, "").code(), "staleDiff");
  // From here on the fingerprints match, so the selection decides: a context line, no line at all,
  // and a hunk that does not exist all leave nothing to apply.
  EXPECT_EQ(lines("f.txt", "stage", {{{"hunk", 0}, {"line", 0}}}, unstaged).code(), "emptySelection");
  EXPECT_EQ(lines("f.txt", "unstage", json::array(), staged).code(), "emptySelection");
  EXPECT_EQ(lines("f.txt", "stage", {{{"hunk", 5}, {"line", 0}}}, unstaged).code(), "emptySelection");
  EXPECT_EQ(lines("new.txt", "unstage", {{{"hunk", 0}, {"line", 0}}}, fingerprint("new.txt", "staged")).code(),
            "emptySelection");
  EXPECT_EQ(repo.git({"diff", "--cached"}) + repo.git({"diff"}), before);

  repo.write("f.txt", "one\nTWO\nthree\nfour\n");
  const Reply edited = lines("f.txt", "stage", added_line, unstaged);
  EXPECT_EQ(edited.code(), "staleDiff");
  EXPECT_EQ(json::parse(edited.text)["message"], "le fichier a changé depuis son affichage");
}

}  // namespace
}  // namespace tarnbeck::app::commands
