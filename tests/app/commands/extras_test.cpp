/*
 * Sends worktree, submodule and LFS commands through the dispatcher and checks their effect on
 * real repositories in temporary directories. Each call fills in the repository path if none is
 * given, waits for the answer and hands back a copy of it. A recorder of git runs shows which
 * input is refused before git starts. The derived fixtures add an origin with LFS content or a
 * clone with submodules, and the tests on credentials use a local HTTP server to see whether a
 * typed pair was sent. The remote service is shared with the shell, so a test can check that a
 * finished command left no operation registered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/dispatcher.h"
#include "app/fake_invocation.h"
#include "support/command_outcome.h"
#include "application/services.h"
#include "support/git_fixture.h"
#include "support/smart_http_server.h"

namespace tarnbeck::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::GitRecorder;
using test::GitRepo;
using test::TempDir;

using Outcome = testing::CommandOutcome;

// On Linux the figure is in KiB and is a high-water mark for the whole process: it never falls, so
// callers compare two readings.
long peak_kib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class ExtrasCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.state().manage(std::make_shared<application::ExtrasService>());
    // The fixture keeps its own pointer to this service, to look at registered operations after a
    // command.
    shell.state().manage(remotes);
    repo.commit_file("a.txt", "one\n", "first");
  }

  Outcome call(const std::string& name, json arguments) {
    // Passing {} gives a null value: it contains no path, and assigning the key turns it into an
    // object. Tests that supply their own path, even a blank one, keep it.
    if (!arguments.contains("path")) arguments["path"] = repo.str();
    auto [invocation, answer] = testing::make_call(shell, name, std::move(arguments));
    EXPECT_TRUE(ipc_dispatcher(std::move(invocation)));
    // A timeout is reported under the command's name but does not stop the test; the answer is
    // then returned as it stands.
    EXPECT_TRUE(answer->wait(60s)) << name;
    // The answer may be filled in from another thread, so both fields are copied under its lock.
    std::lock_guard lock(answer->mutex);
    return {answer->resolved, answer->text};
  }

  // Every git run argv so far that holds `word`.
  static int runs_with(const GitRecorder& recorder, const std::string& word) {
    const auto calls = recorder.calls();
    return static_cast<int>(std::ranges::count_if(calls, [&](const test::RecordedCall& run) {
      // Compares whole arguments, so "install" does not match inside a longer one, and a run
      // holding the word twice counts once.
      return std::ranges::find(run.argv, word) != run.argv.end();
    }));
  }

  // Declaration order matters: the repository is created inside this directory, and is destroyed
  // before it.
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  testing::FakeShell shell;
  std::shared_ptr<application::RemoteService> remotes = std::make_shared<application::RemoteService>();
};

TEST_F(ExtrasCommands, WorktreesAreListedAddedAndRemoved) {
  // The blanks around the target are trimmed, so the worktree lands in "linked", where the next
  // call collides with it.
  EXPECT_TRUE(call("add_worktree", {{"target", "  " + (dir / "linked").string() + " "},
                                    {"branch", "topic"}, {"createBranch", true}}).resolved);
  // The branch name is a new one, so the clash comes from the directory.
  EXPECT_EQ(call("add_worktree", {{"target", (dir / "linked").string()}, {"branch", "other"},
                                  {"createBranch", true}}).code(), "alreadyExists");
  // Made with git directly to get an entry that has no branch and, after the next line, a lock.
  repo.git({"worktree", "add", "--quiet", "--detach", (dir / "detached").string()});
  repo.git({"worktree", "lock", (dir / "detached").string()});

  // All three worktrees stand on the same commit, so one short id serves for each expected entry.
  const std::string short_id = repo.rev().substr(0, 7);
  const json listed = call("worktrees", {}).value();
  // Both sides are plain json with sorted keys, so this compares the values and the order of
  // entries: the main worktree first, then "detached" before "linked" although it was added later.
  EXPECT_EQ(listed.dump(), json::array({
      json::parse(R"({"path":")" + repo.str() + R"(","shortId":")" + short_id +
                  R"(","branch":"main","isCurrent":true,"isMain":true,"locked":false,"missing":false})"),
      json::parse(R"({"path":")" + (dir / "detached").string() + R"(","shortId":")" + short_id +
                  R"(","branch":null,"isCurrent":false,"isMain":false,"locked":true,"missing":false})"),
      json::parse(R"({"path":")" + (dir / "linked").string() + R"(","shortId":")" + short_id +
                  R"(","branch":"topic","isCurrent":false,"isMain":false,"locked":false,"missing":false})"),
  }).dump());
  // Key order is the record's own.
  EXPECT_TRUE(call("worktrees", {}).text.starts_with(R"([{"path":)"));

  // An untracked file is enough for git to refuse an unforced removal.
  test::write_file(dir / "linked" / "b.txt", "new\n");
  const std::string spaced = " " + (dir / "linked").string() + " ";
  GitRecorder recorder;
  // With its blanks kept, the target names no worktree, so git fails with the general code; the
  // exact path below gets as far as the check for changes.
  EXPECT_EQ(call("remove_worktree", {{"target", spaced}, {"force", false}}).code(), "git");
  EXPECT_EQ(recorder.last().argv.back(), spaced);  // checked trimmed, handed on untrimmed
  EXPECT_EQ(call("remove_worktree", {{"target", (dir / "linked").string()}, {"force", false}}).code(),
            "worktreeDirty");
  EXPECT_TRUE(call("remove_worktree", {{"target", (dir / "linked").string()}, {"force", true}}).resolved);
  EXPECT_FALSE(fs::exists(dir / "linked"));
  // Force does not extend to the main worktree, which git will not remove.
  EXPECT_EQ(call("remove_worktree", {{"target", repo.str()}, {"force", true}}).code(), "git");
}

TEST_F(ExtrasCommands, WorktreeArgumentsAreCheckedBeforeGitRuns) {
  GitRecorder recorder;
  struct Case {
    std::string command;
    json arguments;
    std::string code;
  };
  // A leading dash is looked for after trimming, so "  -x" cannot pass as an option. U+0085 is a
  // control character that takes two bytes in UTF-8, so a check of ASCII alone would miss it.
  // Branch names are not trimmed: " x" is refused, and "HEAD" is refused even when no branch is to
  // be created.
  const Case cases[] = {
      {"add_worktree", {{"target", "  "}, {"branch", "x"}, {"createBranch", true}}, "invalidPath"},
      {"add_worktree", {{"target", "  -x"}, {"branch", "x"}, {"createBranch", true}}, "invalidPath"},
      {"add_worktree", {{"target", "a\tb"}, {"branch", "x"}, {"createBranch", true}}, "invalidPath"},
      {"add_worktree", {{"target", "a\u0085b"}, {"branch", "x"}, {"createBranch", true}}, "invalidPath"},
      {"add_worktree", {{"target", "x"}, {"branch", "HEAD"}, {"createBranch", false}}, "invalidName"},
      {"add_worktree", {{"target", "x"}, {"branch", " x"}, {"createBranch", true}}, "invalidName"},
      {"add_worktree", {{"target", "x"}, {"branch", "x"}, {"createBranch", true}, {"path", " "}}, "invalidPath"},
      {"remove_worktree", {{"target", " -x"}, {"force", true}}, "invalidPath"},
      {"remove_worktree", {{"target", "x\n"}, {"force", true}, {"path", ""}}, "invalidPath"},
      {"remove_worktree", {{"target", "x\ny"}, {"force", true}}, "invalidPath"},
      {"remove_worktree", {{"target", "x"}, {"force", true}, {"path", "\t"}}, "invalidPath"},
      {"worktrees", {{"path", "  "}}, "invalidPath"},
  };
  // Rows without a path get the fixture's real repository, so there the rejected value is the
  // target or the branch.
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.arguments).code(), c.code) << c.arguments;
  EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(ExtrasCommands, SubmodulesAreListedOnlyWhenDeclared) {
  GitRepo library = GitRepo::init(dir / "library");
  library.commit_file("lib.txt", "lib\n", "lib");
  // Git refuses to clone a submodule from a local path by default; the setting is allowed for this
  // one command and is not stored.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "--quiet", library.str(), "libs/core"});
  repo.commit("add submodule");

  const json listed = call("submodules", {}).value();
  EXPECT_EQ(listed, json::parse(R"([{"path":"libs/core","shortId":")" + library.rev().substr(0, 7) +
                                R"(","state":"upToDate"}])"));
  // Recorded in the index but no longer declared: nothing, without asking git.
  repo.remove(".gitmodules");
  // Created after the listing above, so what it sees belongs to the next call.
  GitRecorder recorder;
  EXPECT_EQ(call("submodules", {}).text, "[]");
  EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(ExtrasCommands, LfsPatternsComeFromTheTopAttributesFileOnly) {
  // Asks again on each use, so every expectation sees the attributes file as last written.
  const auto status = [&] { return call("lfs_status", {}).value(); };
  EXPECT_EQ(status(), json::parse(R"({"installed":false,"patterns":[]})"));
  // Neither line counts: one is a comment that mentions the filter, the other sets attributes
  // without it.
  repo.write(".gitattributes", "# *.bin filter=lfs\n*.txt text eol=lf\n");
  // This pattern would be valid in the top file, but files in subdirectories are not consulted.
  repo.write("sub/.gitattributes", "*.zip filter=lfs\n");
  GitRecorder recorder;
  EXPECT_EQ(status(), json::parse(R"({"installed":false,"patterns":[]})"));
  // Without a pattern git is not run at all, so "installed" is false here even on a machine that
  // has LFS, as the true answer below shows.
  EXPECT_TRUE(recorder.calls().empty());
  // A blank in a pattern has to be written as [[:space:]] in this file and is shown as a blank
  // again: "a b.psd". The first line ends in CRLF, the second in LF.
  repo.write(".gitattributes", "a[[:space:]]b.psd filter=lfs diff=lfs merge=lfs -text\r\n*.bin filter=lfs\n");
  EXPECT_EQ(call("lfs_status", {}).text, R"({"installed":true,"patterns":["a b.psd","*.bin"]})");
  // The byte 0xff is never valid in UTF-8. It discards the whole file, including the good pattern
  // on the line before.
  repo.write(".gitattributes", "*.bin filter=lfs\n\xff\n");
  EXPECT_EQ(status(), json::parse(R"({"installed":false,"patterns":[]})"));
}

// A clone keeps a committed link as a link: the attributes file may name a device or a file
// outside the repository, and a FIFO may stand in its place. None is followed or read.
TEST_F(ExtrasCommands, LfsStatusReadsOnlyARegularAttributesFileOfBoundedSize) {
  test::write_file(dir / "outside.txt", "*.bin filter=lfs\n");
  // Each target betrays a followed link in its own way: the device never ends, so memory would
  // grow, and the outside file would make its pattern show up.
  for (const fs::path& target : {fs::path("/dev/zero"), dir / "outside.txt"}) {
    GitRepo source = GitRepo::init(dir / "source");
    fs::create_symlink(target, source.path() / ".gitattributes");
    source.commit_all("attributes");
    const fs::path copy = dir / "copy";
    test::run_git_in(std::nullopt, {"clone", "--quiet", source.str(), copy.string()});
    // Where git is set not to create links, the clone would hold a plain file and the test would
    // prove nothing.
    ASSERT_TRUE(fs::is_symlink(copy / ".gitattributes"));
    const long before = peak_kib();
    EXPECT_EQ(call("lfs_status", {{"path", copy.string()}}).text,
              R"({"installed":false,"patterns":[]})") << target;
    // The readings are in KiB, so the limit is a growth of 64 MiB.
    EXPECT_LT(peak_kib() - before, 64 * 1024) << target;
    // The next round uses the same two directory names, so both have to be gone.
    fs::remove_all(source.path());
    fs::remove_all(copy);
  }

  // Opening a FIFO for reading blocks until a writer comes, and there is none; a command that
  // tried would run into the wait limit.
  ASSERT_EQ(::mkfifo((repo.path() / ".gitattributes").c_str(), 0600), 0);
  EXPECT_EQ(call("lfs_status", {}).text, R"({"installed":false,"patterns":[]})");
  // Must come before the next write, which would otherwise open the FIFO and block for want of a
  // reader.
  fs::remove(repo.path() / ".gitattributes");
  // Past the cap the file is not read at all, as git ignores an oversized attributes file.
  repo.write(".gitattributes", "*.bin filter=lfs\n" + std::string(9 << 20, '#'));
  EXPECT_EQ(call("lfs_status", {}).text, R"({"installed":false,"patterns":[]})");
}

TEST_F(ExtrasCommands, LfsPatternsAreTrackedTrimmedAndUntracked) {
  EXPECT_TRUE(call("lfs_track", {{"pattern", "  *.psd  "}}).resolved);
  EXPECT_EQ(repo.read(".gitattributes"), "*.psd filter=lfs diff=lfs merge=lfs -text\n");
  // The trailing line break is trimmed here like blanks, so the pattern matches the line written
  // above.
  EXPECT_TRUE(call("lfs_untrack", {{"pattern", "*.psd\n"}}).resolved);
  EXPECT_EQ(repo.read(".gitattributes"), "");

  GitRecorder recorder;
  // In turn: blank, a comment sign after trimming, a leading dash, and the DEL control character.
  for (const char* pattern : {"  ", " #x", "-x", "a\u007fb"}) {
    for (const char* command : {"lfs_track", "lfs_untrack"}) {
      // The path is blank too, so the code also shows that the pattern is checked before the path.
      EXPECT_EQ(call(command, {{"pattern", pattern}, {"path", " "}}).code(), "invalidPattern") << pattern;
    }
  }
  // With a good pattern the same blank path is what gets reported.
  EXPECT_EQ(call("lfs_track", {{"pattern", "*.a"}, {"path", " "}}).code(), "invalidPath");
  EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(ExtrasCommands, WithoutLfsTrackingFailsInFrenchAndTheStatusSaysSo) {
  repo.write(".gitattributes", "*.bin filter=lfs\n");
  // This directory becomes the whole search path. It links to git alone, so git still runs but the
  // LFS extension is not found through it.
  TempDir bin;
  fs::create_symlink("/usr/bin/git", bin.path() / "git");
  test::ScopedEnv path("PATH", bin.str());
  for (const char* command : {"lfs_track", "lfs_untrack"}) {
    Outcome outcome = call(command, {{"pattern", "*.bin"}});
    EXPECT_EQ(outcome.code(), "git");
    // The message is compared in full because it is the text shown to the user.
    EXPECT_EQ(outcome.message(), "Git LFS n'est pas installé sur cette machine.");
  }
  // Patterns are read from the file without needing the extension, so they are still listed.
  EXPECT_EQ(call("lfs_status", {}).text, R"({"installed":false,"patterns":["*.bin"]})");
  // Whether the install step finds the extension missing or the pull itself does.
  for (bool filters_set : {false, true}) {
    // A configured filter makes the pull skip its install step, so in the second round the pull
    // itself meets the missing extension. Both must end in the same message.
    if (filters_set) repo.git({"config", "filter.lfs.clean", "git-lfs clean -- %f"});
    Outcome pulled = call("lfs_pull", {{"credentials", nullptr}, {"operationId", "lfs"}});
    EXPECT_EQ(pulled.message(), "Git LFS n'est pas installé sur cette machine.") << filters_set;
    // Null means nothing was registered under this id any more: a failed pull also clears its
    // operation.
    EXPECT_EQ(remotes->unregister_operation("lfs"), nullptr);
  }
}

// An origin holding one LFS file, and a clone of it whose checkout kept the pointer.
class LfsPull : public ExtrasCommands {
 protected:
  void SetUp() override {
    ExtrasCommands::SetUp();
    test::run_git_in(std::nullopt, {"init", "--quiet", "--bare", origin.string()});
    // The filters go into this repository's own configuration, not the user's. The clone made
    // below does not inherit them, which is why its checkout holds the pointer instead of the
    // content.
    repo.git({"lfs", "install", "--local", "--skip-repo"});
    repo.git({"lfs", "track", "*.bin"});
    repo.write("big.bin", "large content\n");
    // Adding the file runs the filter, so the commit holds the pointer and the content goes to the
    // local LFS store.
    repo.commit_all("lfs file");
    repo.git({"remote", "add", "origin", "file://" + origin.string()});
    repo.git({"push", "--quiet", "origin", "main"});
    // Makes sure the content itself is at the origin; a pull could not fetch it from the pointer
    // alone.
    repo.git({"lfs", "push", "--all", "origin"});
    test::run_git_in(std::nullopt, {"clone", "--quiet", "file://" + origin.string(), clone_path.string()});
  }
  fs::path origin = dir / "origin.git";
  fs::path clone_path = dir / "clone";
};

TEST_F(LfsPull, InstallsTheFiltersOnceAndFetchesTheContent) {
  // Confirms the starting point: LFS pointer files open with this line.
  ASSERT_THAT(test::read_file(clone_path / "big.bin"), ::testing::StartsWith("version https://git-lfs"));
  GitRecorder recorder;
  const json arguments{{"path", clone_path.string()}, {"credentials", nullptr}, {"operationId", "p"}};
  Outcome pulled = call("lfs_pull", arguments);
  ASSERT_TRUE(pulled.resolved) << pulled.text;
  EXPECT_EQ(test::read_file(clone_path / "big.bin"), "large content\n");
  EXPECT_EQ(runs_with(recorder, "install"), 1);
  EXPECT_TRUE(call("lfs_pull", arguments).resolved);
  // Still one: the second pull finds the filters configured and does not install them again.
  EXPECT_EQ(runs_with(recorder, "install"), 1);
  EXPECT_EQ(remotes->unregister_operation("p"), nullptr);
  // The path is checked here too, and the credentials may be left out altogether without changing
  // the answer.
  EXPECT_EQ(call("lfs_pull", {{"path", " "}, {"operationId", "p"}}).code(), "invalidPath");
}

class SubmoduleUpdate : public ExtrasCommands {
 protected:
  void SetUp() override {
    ExtrasCommands::SetUp();
    library.commit_file("lib.txt", "lib\n", "lib");
    // Read as a pattern, "sub*" matches both names; read literally, just the first. The pair lets
    // a test tell the two apart.
    for (const char* path : {"sub*", "subx"}) {
      repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "--quiet", library.str(), path});
    }
    repo.commit("submodules");
    // A plain clone does not fetch submodules, so both directories start out empty.
    test::run_git_in(std::nullopt, {"clone", "--quiet", repo.str(), (dir / "copy").string()});
  }
  Outcome update(const std::string& submodule, json credentials = nullptr) {
    return call("update_submodule", {{"path", (dir / "copy").string()}, {"submodule", submodule},
                                     {"credentials", std::move(credentials)}, {"operationId", "s"}});
  }
  GitRepo library = GitRepo::init(dir / "library");
};

TEST_F(SubmoduleUpdate, ChecksThePathThenUpdatesTheOneNamedLiterally) {
  GitRecorder recorder;
  // Refused are a parent step, a .git component in either position and in any letter case, a
  // leading slash or backslash, a drive prefix and a missing name.
  for (const char* bad : {"../x", ".git/x", "a/.GIT", "/x", "\\x", "C:x", ""}) {
    EXPECT_EQ(call("update_submodule", {{"path", " "}, {"submodule", bad}, {"credentials", nullptr},
                                        {"operationId", "s"}}).code(), "invalidPath") << bad;
  }
  EXPECT_TRUE(recorder.calls().empty());

  // git refuses a submodule from a local path unless the user's configuration allows it, and
  // nothing here widens that.
  EXPECT_EQ(update("sub*").code(), "git");
  EXPECT_FALSE(fs::exists(dir / "copy" / "sub*" / "lib.txt"));
  // Placed after the refused update, because it changes the user-level configuration that git
  // reads from here on.
  const test::ScopedGlobalConfig allowed("protocol.file.allow", "always");
  Outcome updated = update("sub*");
  ASSERT_TRUE(updated.resolved) << updated.text;
  EXPECT_EQ(test::read_file(dir / "copy" / "sub*" / "lib.txt"), "lib\n");
  // The neighbour is still empty, so the star was not expanded.
  EXPECT_FALSE(fs::exists(dir / "copy" / "subx" / "lib.txt"));
  EXPECT_EQ(remotes->unregister_operation("s"), nullptr);
}

TEST_F(SubmoduleUpdate, CredentialsReachOnlyTheSubmoduleAndAreNeverStored) {
  TempDir served;
  test::run_git_in(std::nullopt, {"clone", "--quiet", "--bare", library.str(), (served / "lib.git").string()});
  // Serves the bare clone over HTTP and asks for this user and password.
  test::SmartHttpServer server(served.path(), "alice", "s3cret");
  GitRepo copy = GitRepo::open(dir / "copy");
  // The URL in the clone's configuration takes precedence over the one in .gitmodules, so this
  // submodule alone moves to the server, and local file access need not be allowed.
  copy.git({"config", "submodule.subx.url", server.url("/lib.git")});
  const fs::path store = dir / "store";
  // Given the chance, this helper would write any accepted pair to the file, so the file's absence
  // at the end shows that nothing was stored.
  copy.git({"config", "credential.helper", "store --file " + store.string()});

  Outcome asked = update("subx");
  EXPECT_EQ(asked.code(), "authRequired");
  EXPECT_EQ(asked.value()["save"], "never");  // even with a helper configured
  // Saving is asked for explicitly, and the pair must still go no further than this one update.
  Outcome updated = update("subx", {{"username", "alice"}, {"password", "s3cret"}, {"save", true}});
  ASSERT_TRUE(updated.resolved) << updated.text;
  EXPECT_EQ(test::read_file(dir / "copy" / "subx" / "lib.txt"), "lib\n");
  EXPECT_FALSE(fs::exists(store));
}

TEST_F(ExtrasCommands, ANestedSubmoduleOnAnotherServerIsNamedAndGetsOnlyThePairTypedForIt) {
  // The outer submodule comes from a local path; only the nested one is on the server.
  const test::ScopedGlobalConfig allowed("protocol.file.allow", "always");
  TempDir served;
  GitRepo inner = GitRepo::init(dir / "inner");
  inner.commit_file("inner.txt", "inner\n", "inner");
  test::run_git_in(std::nullopt, {"clone", "--quiet", "--bare", inner.str(), (served / "inner.git").string()});
  test::SmartHttpServer server(served.path(), "alice", "s3cret");
  // Scheme, address and port without a path: the form in which the command names a server.
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
  GitRepo library = GitRepo::init(dir / "library");
  library.commit_file("lib.txt", "lib\n", "lib");
  // Added from the local path first, which needs no password; the next line then changes the
  // declared URL, so later clones are sent to the server.
  library.git({"-c", "protocol.file.allow=always", "submodule", "add", "--quiet", inner.str(), "inner"});
  library.git({"config", "-f", ".gitmodules", "submodule.inner.url", server.url("/inner.git")});
  library.commit_all("inner from the server");
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "--quiet", library.str(), "lib"});
  repo.commit("submodule");
  // The copy knows just the outer submodule so far; the nested one is discovered when the update
  // fetches it.
  test::run_git_in(std::nullopt, {"clone", "--quiet", repo.str(), (dir / "copy").string()});
  auto update = [&](json credentials) {
    return call("update_submodule", {{"path", (dir / "copy").string()}, {"submodule", "lib"},
                                     {"credentials", std::move(credentials)}, {"operationId", "n"}});
  };

  Outcome asked = update(nullptr);
  ASSERT_EQ(asked.code(), "authRequired") << asked.text;
  // The answer names the nested submodule's server, so the user can tell whom the password is for.
  EXPECT_EQ(asked.value()["host"], host);
  // Typed without naming the server, the pair is for the submodule's own (local) address only.
  EXPECT_EQ(update({{"username", "alice"}, {"password", "s3cret"}, {"save", false}}).code(), "authRequired");
  // Counts what the server actually received: the pair without a host was never offered to it.
  EXPECT_EQ(server.requests_with_credentials(), 0);
  Outcome updated = update({{"username", "alice"}, {"password", "s3cret"}, {"save", false}, {"host", host}});
  ASSERT_TRUE(updated.resolved) << updated.text;
  // One call fetched both levels: the outer submodule from disk and the nested one with the pair.
  EXPECT_EQ(test::read_file(dir / "copy" / "lib" / "inner" / "inner.txt"), "inner\n");
}

TEST_F(LfsPull, AnLfsServerOnAnotherHostIsNamedAndGetsOnlyThePairTypedForIt) {
  TempDir served;
  test::SmartHttpServer server(served.path(), "alice", "s3cret");
  const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
  // Sends LFS requests to the server while the git remote stays a local path, so the two no longer
  // share an origin.
  test::run_git_in(clone_path, {"config", "lfs.url", server.url("/lfs")});
  const json arguments{{"path", clone_path.string()}, {"credentials", nullptr}, {"operationId", "p"}};

  Outcome asked = call("lfs_pull", arguments);
  ASSERT_EQ(asked.code(), "authRequired") << asked.text;
  EXPECT_EQ(asked.value()["host"], host);
  EXPECT_EQ(asked.value()["save"], "never");
  // The remote's own origin is a local path: a pair naming no server goes nowhere.
  json typed{{"username", "alice"}, {"password", "s3cret"}, {"save", false}};
  EXPECT_EQ(call("lfs_pull", {{"path", clone_path.string()}, {"credentials", typed}, {"operationId", "p"}}).code(),
            "authRequired");
  // The attempt above failed without showing the pair to the server it had not been typed for.
  EXPECT_EQ(server.requests_with_credentials(), 0);
  // The same pair as before; naming the server is the one difference.
  typed["host"] = host;
  (void)call("lfs_pull", {{"path", clone_path.string()}, {"credentials", typed}, {"operationId", "p"}});
  // The outcome of the pull is deliberately left aside; what counts is that the pair now reached
  // the named server.
  EXPECT_GT(server.requests_with_credentials(), 0);
}

}  // namespace
}  // namespace tarnbeck::app
