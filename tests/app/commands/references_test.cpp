/*
 * Runs the commands for branches, tags and stashes against real git repositories in a temporary
 * directory, then asks git itself whether the repository ended up as the reply claims. A call goes
 * through the shell's dispatcher, waits for the answer and comes back as a Reply, which
 * expect_null and expect_code judge; refs reads the listing the same way. Where the command line
 * matters, a GitRecorder is alive around the call and its recorded arguments are checked. Inside a
 * test the steps build on each other, so moving one changes what later ones find.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/fake_invocation.h"
#include "application/services.h"
#include "support/git_fixture.h"
#include "support/repository_builders.h"

namespace tarnbeck::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::GitRecorder;
using test::GitRepo;
using test::TempDir;

struct Reply {
  bool resolved = false;
  std::string text;
  // ordered_json keeps members in the order received, where plain json sorts them by key; the dump
  // comparisons below depend on that.
  ordered_json value() const { return ordered_json::parse(text); }
  // The error code, or "" for a value or a plain-text rejection.
  std::string code() const {
    const json parsed = json::parse(text);
    return parsed.is_object() && parsed.contains("code") ? parsed["code"].get<std::string>() : "";
  }
  // Usable on error objects only: value() throws when the text parses to a string or null.
  std::string message() const { return json::parse(text).value("message", ""); }
};

std::string upper(std::string text) {
  // toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class ReferenceCommands : public ::testing::Test {
 protected:
  ReferenceCommands() { shell.state().manage(std::make_shared<application::ReferenceService>()); }

  // Through the command table, as the interface calls it.
  Reply call(const char* name, json arguments) {
    auto [invocation, answer] = testing::make_call(shell, name, std::move(arguments));
    EXPECT_TRUE(ipc_dispatcher(std::move(invocation)));
    EXPECT_TRUE(answer->wait());
    // The Reply is built before the lock is released, so both fields come from one state of the
    // answer.
    std::lock_guard lock(answer->mutex);
    return {answer->resolved, answer->text};
  }
  ordered_json refs(const GitRepo& repo) {
    const Reply reply = call("repository_refs", {{"path", repo.str()}});
    EXPECT_TRUE(reply.resolved) << reply.text;
    return reply.value();
  }
  static std::vector<std::string> names(const ordered_json& list) {
    std::vector<std::string> found;
    for (const auto& item : list) found.push_back(item["name"]);
    return found;
  }
  static void expect_null(const Reply& reply) {
    EXPECT_TRUE(reply.resolved) << reply.text;
    EXPECT_EQ(reply.text, "null");
  }
  static void expect_code(const Reply& reply, const std::string& code) {
    EXPECT_FALSE(reply.resolved);
    EXPECT_EQ(reply.code(), code) << reply.text;
  }

  testing::FakeShell shell;
  TempDir dir;
};

TEST_F(ReferenceCommands, ListingAnswersEveryKindInItsShape) {
  test::RemotePair pair = test::clone_of_new_origin(dir.path());
  GitRepo& repo = pair.clone;
  // A repository without commits still lists all four members, as empty arrays; its name also
  // tries a leading dash and a space.
  EXPECT_EQ(refs(GitRepo::init(dir / "-fresh repo")).dump(),
            R"({"local":[],"remotes":[],"tags":[],"stashes":[]})");

  repo.tag("v1");
  // stash push without -u takes tracked files only, so the edit has to be to a file already
  // committed.
  repo.write("a.txt", "edited\n");
  repo.git({"stash", "push", "--quiet", "-m", "work"});
  const ordered_json value = refs(repo);
  const std::string head = repo.rev();
  EXPECT_EQ(value["local"].dump(), R"([{"name":"main","target":")" + head + R"(","shortTarget":")" +
                                       head.substr(0, 7) +
                                       R"(","upstream":"origin/main","ahead":0,"behind":0,"isCurrent":true}])");
  EXPECT_EQ(value["remotes"].dump(), R"([{"remote":"origin","branches":[{"name":"origin/main","target":")" +
                                         head + R"(","shortTarget":")" + head.substr(0, 7) + R"("}]}])");
  EXPECT_EQ(names(value["tags"]), std::vector<std::string>{"v1"});
  ASSERT_EQ(value["stashes"].size(), 1u);
  const ordered_json& stash = value["stashes"][0];
  // The timestamp depends on the run, so it is taken from the answer itself: this checks that it
  // is a number in the right place, not its value.
  EXPECT_EQ(stash.dump(), R"({"index":0,"id":")" + repo.rev("stash@{0}") +
                              R"(","message":"On main: work","timestamp":)" +
                              std::to_string(stash["timestamp"].get<std::int64_t>()) + "}");

  expect_code(call("repository_refs", {{"path", " \t"}}), "invalidPath");
  expect_code(call("repository_refs", {{"path", (dir / "none").string()}}), "notRepository");
  const Reply missing = call("repository_refs", json::object());
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(missing.code(), "");  // the shell's own refusal, without a code
}

// Every refusal here comes before git runs, in each command's order: names, then ids, then the
// path; a mistyped argument is refused by the shell before any of them.
TEST_F(ReferenceCommands, ChecksRefuseInTheirOrderWithoutRunningGit) {
  // Forty hexadecimal digits have the form of a commit id, which is enough to pass the id check
  // without a repository to look in.
  const std::string id(40, 'a');
  const std::string short_id(39, 'a');
  struct Case {
    const char* command;
    json arguments;
    std::string code;  // "" for the shell's refusal
  };
  std::vector<Case> cases;
  // Other arguments below are bad as well, such as the empty path and the start "bad", so
  // invalidName shows that the name is checked first. The last entry is an a followed by the UTF-8
  // form of the control character U+0085.
  for (const char* hostile : {"-x", "a..b", "a b", "a\nb", "@{", "x.lock", "HEAD", "@", "", "a\xc2\x85"}) {
    const std::string name = hostile;
    cases.push_back({"create_branch", {{"path", ""}, {"name", name}, {"start", "bad"}, {"switch", true}}, "invalidName"});
    cases.push_back({"switch_branch", {{"path", ""}, {"name", name}}, "invalidName"});
    cases.push_back({"track_remote_branch", {{"path", ""}, {"name", name}}, "invalidName"});
    cases.push_back({"rename_branch", {{"path", ""}, {"name", name}, {"newName", "ok"}}, "invalidName"});
    cases.push_back({"rename_branch", {{"path", ""}, {"name", "ok"}, {"newName", name}}, "invalidName"});
    cases.push_back({"delete_branch", {{"path", ""}, {"name", name}, {"force", true}}, "invalidName"});
    cases.push_back({"create_tag", {{"path", ""}, {"name", name}, {"target", "bad"}, {"message", ""}}, "invalidName"});
    cases.push_back({"delete_tag", {{"path", ""}, {"name", name}}, "invalidName"});
  }
  // Lengths 39, 41, 40 and 40: one digit short, one too many, a g that is no hexadecimal digit,
  // and a space that is not trimmed away. The blank path would fail too, but its check comes
  // later.
  for (const std::string& start : {short_id, id + "a", short_id + "g", " " + short_id}) {
    cases.push_back({"create_branch", {{"path", " "}, {"name", "ok"}, {"start", start}, {"switch", false}}, "invalidCommit"});
    cases.push_back({"create_tag", {{"path", " "}, {"name", "ok"}, {"target", start}, {"message", "m"}}, "invalidCommit"});
  }
  for (const char* blank : {"", " ", "\t\n"}) {
    const std::string path = blank;
    cases.push_back({"create_branch", {{"path", path}, {"name", "ok"}, {"start", id}, {"switch", false}}, "invalidPath"});
    cases.push_back({"switch_branch", {{"path", path}, {"name", "ok"}}, "invalidPath"});
    cases.push_back({"track_remote_branch", {{"path", path}, {"name", "origin/ok"}}, "invalidPath"});
    cases.push_back({"rename_branch", {{"path", path}, {"name", "ok"}, {"newName", "ok2"}}, "invalidPath"});
    cases.push_back({"delete_branch", {{"path", path}, {"name", "ok"}, {"force", false}}, "invalidPath"});
    cases.push_back({"create_tag", {{"path", path}, {"name", "ok"}, {"target", id}, {"message", ""}}, "invalidPath"});
    cases.push_back({"delete_tag", {{"path", path}, {"name", "ok"}}, "invalidPath"});
    cases.push_back({"stash_save", {{"path", path}, {"message", ""}, {"includeUntracked", false}}, "invalidPath"});
    // stash_apply goes the other way round: with a blank path and the id "bad" it answers
    // invalidPath, so its path is checked before its id.
    cases.push_back({"stash_apply", {{"path", path}, {"index", 0}, {"id", "bad"}, {"action", "pop"}}, "invalidPath"});
  }
  cases.push_back({"stash_apply", {{"path", "/r"}, {"index", 0}, {"id", short_id}, {"action", "drop"}}, "invalidCommit"});
  cases.push_back({"stash_apply", {{"path", "/r"}, {"index", 0}, {"id", id}, {"action", "Apply"}}, ""});
  // The index is an unsigned 32-bit number: -1 lies below its range and 4294967296 is one past its
  // largest value, 4294967295.
  cases.push_back({"stash_apply", {{"path", "/r"}, {"index", -1}, {"id", id}, {"action", "apply"}}, ""});
  cases.push_back({"stash_apply", {{"path", "/r"}, {"index", 4294967296}, {"id", id}, {"action", "apply"}}, ""});
  cases.push_back({"delete_branch", {{"path", "/r"}, {"name", "-x"}, {"force", "yes"}}, ""});
  cases.push_back({"create_branch", {{"path", "/r"}, {"name", "ok"}, {"start", id}}, ""});

  GitRecorder recorder;
  for (const Case& c : cases) {
    const Reply reply = call(c.command, c.arguments);
    EXPECT_FALSE(reply.resolved) << c.command << " " << c.arguments.dump();
    EXPECT_EQ(reply.code(), c.code) << c.command << " " << c.arguments.dump() << " -> " << reply.text;
  }
  EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(ReferenceCommands, CreateAndSwitchBranches) {
  test::RemotePair pair = test::clone_of_new_origin(dir.path());
  GitRepo& repo = pair.clone;
  const std::string first = repo.rev();
  // The second commit moves main on, so a branch started at first can be told from one started at
  // HEAD.
  const std::string second = repo.commit_file("b.txt", "b\n", "second");
  // With always, git also sets up tracking for a branch started from a local one; topic must still
  // end up without a merge setting.
  repo.git({"config", "branch.autoSetupMerge", "always"});

  {
    GitRecorder recorder;
    expect_null(call("create_branch", {{"path", repo.str()}, {"name", "topic"}, {"start", upper(first)},
                                       {"switch", false}}));
    EXPECT_EQ(recorder.last().argv.back(), first);  // lower-cased before git sees it
  }
  EXPECT_EQ(repo.rev("topic"), first);
  EXPECT_FALSE(repo.try_git({"config", "branch.topic.merge"}).ok());
  EXPECT_EQ(repo.rev("HEAD"), second);

  expect_null(call("create_branch", {{"path", repo.str()}, {"name", "new"}, {"start", first}, {"switch", true}}));
  EXPECT_EQ(repo.git({"branch", "--show-current"}), "new\n");
  expect_code(call("create_branch", {{"path", repo.str()}, {"name", "new"}, {"start", first}, {"switch", false}}),
              "alreadyExists");

  expect_null(call("switch_branch", {{"path", repo.str()}, {"name", "main"}}));
  EXPECT_EQ(repo.git({"branch", "--show-current"}), "main\n");

  // Only on origin: refused, and no tracking branch appears.
  pair.origin_work.git({"branch", "remote-only"});
  test::push_to_origin(pair.origin_work);
  repo.git({"fetch", "--quiet"});
  // Plain git switch would by default guess the remote and create the local branch, so the command
  // has to rule that out.
  const Reply remote_only = call("switch_branch", {{"path", repo.str()}, {"name", "remote-only"}});
  expect_code(remote_only, "git");
  EXPECT_FALSE(remote_only.message().empty());
  EXPECT_FALSE(repo.try_git({"rev-parse", "--verify", "--quiet", "refs/heads/remote-only"}).ok());

  // Local edits that the switch would overwrite.
  repo.write("b.txt", "edited\n");
  // topic sits before the commit that wrote b.txt, so the switch would have to touch the edited
  // file and git refuses.
  expect_code(call("switch_branch", {{"path", repo.str()}, {"name", "topic"}}), "localChangesConflict");
  EXPECT_EQ(repo.git({"branch", "--show-current"}), "main\n");
  EXPECT_EQ(repo.read("b.txt"), "edited\n");
  expect_code(call("create_branch", {{"path", repo.str()}, {"name", "third"}, {"start", first}, {"switch", true}}),
              "localChangesConflict");
  // Without this the next switch would meet the same conflict, since the second commit was never
  // pushed and remote-only does not have it.
  repo.git({"checkout", "--", "b.txt"});

  // The local name is the remote one without origin/, and the new branch becomes current and
  // tracks its source.
  expect_null(call("track_remote_branch", {{"path", repo.str()}, {"name", "origin/remote-only"}}));
  EXPECT_EQ(repo.git({"branch", "--show-current"}), "remote-only\n");
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "remote-only@{upstream}"}), "origin/remote-only\n");
  repo.git({"switch", "--quiet", "main"});
  expect_code(call("track_remote_branch", {{"path", repo.str()}, {"name", "origin/remote-only"}}),
              "alreadyExists");
}

TEST_F(ReferenceCommands, RenameAndDeleteBranches) {
  GitRepo repo = test::repo_with_commit(dir / "repo");
  // merged stays on main's commit while side gains one that main lacks, which is what separates
  // the two unforced deletions below.
  repo.branch("merged");
  repo.branch("side");
  repo.checkout("side");
  repo.commit_file("s.txt", "s\n", "unmerged work");
  repo.checkout("main");

  expect_code(call("rename_branch", {{"path", repo.str()}, {"name", "side"}, {"newName", "merged"}}),
              "alreadyExists");
  expect_null(call("rename_branch", {{"path", repo.str()}, {"name", "main"}, {"newName", "trunk"}}));
  EXPECT_EQ(repo.git({"branch", "--show-current"}), "trunk\n");

  expect_code(call("delete_branch", {{"path", repo.str()}, {"name", "side"}, {"force", false}}),
              "branchNotMerged");
  expect_null(call("delete_branch", {{"path", repo.str()}, {"name", "side"}, {"force", true}}));
  expect_null(call("delete_branch", {{"path", repo.str()}, {"name", "merged"}, {"force", false}}));
  EXPECT_EQ(names(refs(repo)["local"]), std::vector<std::string>{"trunk"});

  // force overrides the merge check but not git's refusal to delete the branch in use. That
  // refusal has no code of its own, so git's wording is compared.
  for (bool force : {false, true}) {
    const Reply current = call("delete_branch", {{"path", repo.str()}, {"name", "trunk"}, {"force", force}});
    expect_code(current, "git");
    EXPECT_NE(current.message().find("Cannot delete branch 'trunk'"), std::string::npos) << current.text;
  }
  expect_code(call("delete_branch", {{"path", repo.str()}, {"name", "missing"}, {"force", true}}), "git");
}

TEST_F(ReferenceCommands, TagsAreAnnotatedOnlyWithAMessage) {
  GitRepo repo = test::repo_with_commit(dir / "repo");
  const std::string first = repo.rev();
  const std::string second = repo.commit_file("b.txt", "b\n", "second");
  // cat-file -t prints tag for an annotated tag, which is an object of its own, and commit for a
  // lightweight one, which points straight at the commit.
  const auto tag_type = [&](const std::string& name) {
    return repo.git({"cat-file", "-t", "refs/tags/" + name});
  };

  expect_null(call("create_tag", {{"path", repo.str()}, {"name", "v1"}, {"target", upper(first)}, {"message", "  hi \n"}}));
  EXPECT_EQ(tag_type("v1"), "tag\n");
  // cat-file prints the tag's header lines, an empty line and then the message, so this ending
  // shows that "  hi \n" was trimmed to "hi".
  EXPECT_TRUE(repo.git({"cat-file", "tag", "v1"}).ends_with("\n\nhi\n"));
  expect_null(call("create_tag", {{"path", repo.str()}, {"name", "light"}, {"target", first}, {"message", " \n \t"}}));
  EXPECT_EQ(tag_type("light"), "commit\n");

  expect_code(call("create_tag", {{"path", repo.str()}, {"name", "v1"}, {"target", second}, {"message", ""}}),
              "alreadyExists");
  // ^{commit} peels the annotated tag to its commit; the refused call named second, so v1 must
  // still be at first.
  EXPECT_EQ(repo.rev("v1^{commit}"), first);

  // The listing shows the tagged commit, not the tag object.
  const ordered_json listed = refs(repo);
  for (const auto& tag : listed["tags"]) EXPECT_EQ(tag["target"], first) << tag["name"];

  expect_null(call("delete_tag", {{"path", repo.str()}, {"name", "v1"}}));
  const Reply missing = call("delete_tag", {{"path", repo.str()}, {"name", "v1"}});
  expect_code(missing, "git");
  EXPECT_NE(missing.message().find("'v1' not found"), std::string::npos) << missing.text;
}

TEST_F(ReferenceCommands, StashSaveStashesOnlyWhatItIsAskedTo) {
  GitRepo repo = test::repo_with_commit(dir / "repo");
  const auto save = [&](const std::string& message, bool untracked) {
    return call("stash_save", {{"path", repo.str()}, {"message", message}, {"includeUntracked", untracked}});
  };
  // Walks the reflog of refs/stash, newest first, one subject line for each entry.
  const auto subjects = [&] { return repo.git({"log", "-g", "--format=%gs", "refs/stash"}); };

  expect_code(save("x", false), "nothingToStash");
  repo.write("new.txt", "untracked\n");
  expect_code(save("x", false), "nothingToStash");
  // The message is trimmed to -foo, and its dash must not be read as an option. The flag takes
  // new.txt along, which removes it from the working tree.
  expect_null(save("  -foo \n", true));
  EXPECT_EQ(subjects(), "On main: -foo\n");
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "new.txt"));

  repo.write("a.txt", "edited\n");
  {
    GitRecorder recorder;
    expect_null(save(" \t ", false));
    EXPECT_EQ(recorder.last().argv.back(), "push");  // no "-m"
  }
  // "WIP on main: " is 13 characters long with its final space, and is git's own subject when no
  // message is given; the commit id that follows varies.
  EXPECT_EQ(subjects().substr(0, 13), "WIP on main: ");
}

TEST_F(ReferenceCommands, StashApplyRequiresTheEntryTheUserSaw) {
  GitRepo repo = test::repo_with_commit(dir / "repo");
  const auto apply = [&](std::uint32_t index, const std::string& id, const char* action) {
    return call("stash_apply", {{"path", repo.str()}, {"index", index}, {"id", id}, {"action", action}});
  };
  repo.write("a.txt", "first stash\n");
  repo.git({"stash", "push", "--quiet"});
  const std::string first = repo.rev("stash@{0}");
  expect_code(apply(1, first, "apply"), "staleStash");  // past the end

  repo.write("a.txt", "second stash\n");
  repo.git({"stash", "push", "--quiet"});
  const std::string second = repo.rev("stash@{0}");
  // The first entry moved to position 1: position 0 with its id is stale, and nothing runs.
  {
    GitRecorder recorder;
    expect_code(apply(0, first, "pop"), "staleStash");
    // Git may run to read the list, so the check looks for pop in the arguments and not for an
    // empty record.
    for (const auto& run : recorder.calls()) EXPECT_EQ(std::ranges::count(run.argv, "pop"), 0);
  }
  EXPECT_EQ(repo.read("a.txt"), "one\n");
  EXPECT_EQ(refs(repo)["stashes"].size(), 2u);

  expect_null(apply(1, upper(first), "apply"));
  EXPECT_EQ(repo.read("a.txt"), "first stash\n");
  EXPECT_EQ(refs(repo)["stashes"].size(), 2u);

  // Popping the other entry onto these edits conflicts: git keeps the entry.
  repo.git({"commit", "--quiet", "-am", "first stash applied"});
  expect_code(apply(0, second, "pop"), "mergeConflict");
  ordered_json stashes = refs(repo)["stashes"];
  ASSERT_EQ(stashes.size(), 2u);
  EXPECT_EQ(stashes[0]["id"], second);
  // Clears the conflict and drops the extra commit, so a.txt holds "one" again.
  repo.git({"reset", "--quiet", "--hard", "HEAD~1"});

  // Dropping leaves the working tree alone and renumbers the entries after it.
  repo.write("a.txt", "untouched\n");
  expect_null(apply(0, second, "drop"));
  EXPECT_EQ(repo.read("a.txt"), "untouched\n");
  stashes = refs(repo)["stashes"];
  ASSERT_EQ(stashes.size(), 1u);
  EXPECT_EQ(stashes[0]["index"], 0);
  EXPECT_EQ(stashes[0]["id"], first);
  // Position and id match this time, but a.txt still holds the uncommitted edit that a pop would
  // overwrite.
  expect_code(apply(0, first, "pop"), "localChangesConflict");
}

}  // namespace
}  // namespace tarnbeck::app
