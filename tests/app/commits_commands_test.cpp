#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/fake_invocation.h"
#include "application/services.h"
#include "support/git_fixture.h"

namespace tarnbeck::app::commands {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using nlohmann::json;
using nlohmann::ordered_json;
using test::GitRecorder;
using test::GitRepo;
using test::TempDir;
namespace fs = std::filesystem;

using Command = void (*)(std::unique_ptr<Invocation>);

struct Reply {
  bool resolved;
  std::string text;
  ordered_json value() const { return ordered_json::parse(text); }
  std::string code() const {
    const json parsed = json::parse(text, nullptr, false);
    return parsed.is_object() && parsed.contains("code") ? parsed["code"].get<std::string>() : "";
  }
  std::string message() const { return json::parse(text)["message"].get<std::string>(); }
};

std::vector<std::string> keys(const ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// What the caller gave git in a repository, after "-c core.fsmonitor=false -C <folder>".
std::vector<std::string> repository_args(const test::RecordedCall& call) {
  return {call.argv.begin() + 4, call.argv.end()};
}

class CommitCommands : public ::testing::Test {
 protected:
  CommitCommands() {
    working_tree->config_file = dir / "identity.config";
    shell.state().manage(working_tree);
    shell.state().manage(std::make_shared<application::CommitService>());
  }

  Reply call(Command command, const char* name, json arguments) {
    auto [invocation, answer] = testing::make_call(shell, name, std::move(arguments));
    command(std::move(invocation));
    EXPECT_TRUE(answer->wait(std::chrono::seconds(60)));
    std::lock_guard lock(answer->mutex);
    return {answer->resolved, answer->text};
  }
  Reply commit(const std::string& subject, const std::string& body, bool amend = false,
               const std::string& path = "") {
    return call(create_commit, "create_commit",
                {{"path", path.empty() ? repo.str() : path}, {"subject", subject}, {"body", body},
                 {"amend", amend}});
  }
  Reply details(const std::string& commit, const std::string& path = "") {
    return call(commit_details, "commit_details",
                {{"path", path.empty() ? repo.str() : path}, {"commit", commit}});
  }
  Reply diff(const std::string& commit, const std::string& file, json old_file = nullptr,
             bool full = false, const std::string& path = "") {
    return call(file_diff, "file_diff",
                {{"path", path.empty() ? repo.str() : path}, {"commit", commit}, {"file", file},
                 {"oldFile", old_file}, {"full", full}});
  }
  Reply blame(json commit, const std::string& file, const std::string& path = "") {
    return call(file_blame, "file_blame",
                {{"path", path.empty() ? repo.str() : path}, {"commit", commit}, {"file", file}});
  }
  // HEAD's message exactly as stored.
  std::string head_message() {
    const std::string object = repo.git({"cat-file", "commit", "HEAD"});
    return object.substr(object.find("\n\n") + 2);
  }

  testing::FakeShell shell;
  TempDir dir;
  std::shared_ptr<application::WorkingTreeService> working_tree =
      std::make_shared<application::WorkingTreeService>();
  GitRepo repo = GitRepo::init(dir / "repo");
};

TEST_F(CommitCommands, MessageIsComposedFromTrimmedSubjectAndBody) {
  struct Case {
    std::string subject, body, message;
  };
  const Case cases[] = {
      {"  Fix  ", "", "Fix\n"},
      {"  Fix  ", "Details", "Fix\n\nDetails\n"},
      {"Fix", "\n\n  Details\nmore\n\n", "Fix\n\nDetails\nmore\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    repo.write("f.txt", std::to_string(n++));
    repo.git({"add", "f.txt"});
    const Reply reply = commit(c.subject, c.body);
    ASSERT_TRUE(reply.resolved) << reply.text;
    EXPECT_EQ(reply.text, "null");
    EXPECT_EQ(head_message(), c.message);
  }
}

TEST_F(CommitCommands, CommitArgumentsAreCheckedMessageFirst) {
  GitRecorder recorder;
  EXPECT_EQ(commit(" \n ", "body", false, "   ").code(), "emptyMessage");
  EXPECT_EQ(commit("Fix", "", false, "   ").code(), "invalidPath");
  EXPECT_THAT(recorder.calls(), IsEmpty());
}

TEST_F(CommitCommands, GitsRefusalsComeBackWithItsText) {
  repo.commit_file("a.txt", "a\n", "first");
  const Reply nothing = commit("Nothing", "");
  EXPECT_EQ(nothing.code(), "git");
  EXPECT_THAT(nothing.message(), HasSubstr("nothing to commit"));

  // Hooks run: a pre-commit hook may refuse the commit.
  const fs::path hook = repo.path() / ".git/hooks/pre-commit";
  test::write_file(hook, "#!/bin/sh\necho 'refused by the hook' >&2\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  const Reply refused = commit("Change", "");
  EXPECT_EQ(refused.code(), "git");
  EXPECT_EQ(refused.message(), "refused by the hook");

  EXPECT_EQ(commit("x", "", false, (dir / "nowhere").string()).code(), "notRepository");
}

TEST_F(CommitCommands, AmendReplacesHead) {
  const std::string first = repo.commit_file("a.txt", "a\n", "first");
  repo.commit_file("b.txt", "b\n", "second");
  const std::string second = repo.rev();
  repo.write("c.txt", "c\n");
  repo.git({"add", "c.txt"});
  const Reply reply = commit("Second, amended", "", true);
  ASSERT_TRUE(reply.resolved) << reply.text;
  EXPECT_NE(repo.rev(), second);
  EXPECT_EQ(repo.rev("HEAD^"), first);
  EXPECT_EQ(head_message(), "Second, amended\n");
  EXPECT_EQ(repo.git({"show", "--format=", "--name-only", "HEAD"}), "b.txt\nc.txt\n");
}

TEST_F(CommitCommands, LastCommitMessage) {
  const auto last = [&](const std::string& path) {
    return call(last_commit_message, "last_commit_message", {{"path", path}});
  };
  EXPECT_EQ(last(repo.str()).text, "null");
  repo.commit_file("a.txt", "a\n", "Subject\n\nBody line\n\n  \n\n");
  const Reply reply = last(repo.str());
  ASSERT_TRUE(reply.resolved) << reply.text;
  EXPECT_EQ(reply.value(), "Subject\n\nBody line");
  EXPECT_EQ(last(" ").code(), "invalidPath");
  EXPECT_EQ(last((dir / "nowhere").string()).code(), "notRepository");
}

TEST_F(CommitCommands, IdentityIsTrimmedCheckedAndStored) {
  const Reply empty = call(get_identity, "get_identity", json::object());
  ASSERT_TRUE(empty.resolved) << empty.text;
  EXPECT_EQ(empty.text, R"({"name":"","email":""})");

  for (const auto& [name, email] : std::vector<std::pair<std::string, std::string>>{
           {"Ann", "a b@c"}, {"-x", "x@example.com"}, {"a<b", "a@example.com"},
           {"Ann", "ann@example.com>"}, {"Ann\nLee", "ann@example.com"}, {" ", "ann@example.com"},
           {"Ann", "\t"}}) {
    const Reply refused = call(set_identity, "set_identity", {{"name", name}, {"email", email}});
    EXPECT_EQ(refused.code(), "invalidIdentity") << name << " " << email;
  }
  EXPECT_FALSE(fs::exists(*working_tree->config_file));

  const Reply stored =
      call(set_identity, "set_identity", {{"name", " Ann Lee "}, {"email", " ann@example.com\n"}});
  ASSERT_TRUE(stored.resolved) << stored.text;
  EXPECT_EQ(stored.text, R"({"name":"Ann Lee","email":"ann@example.com"})");
  EXPECT_EQ(call(get_identity, "get_identity", json::object()).text, stored.text);
}

TEST_F(CommitCommands, NoIdentityAnywhere) {
  repo.commit_file("a.txt", "a\n", "first");
  const TempDir home;
  test::ScopedEnv home_variable("HOME", home.str());
  test::ScopedEnv xdg("XDG_CONFIG_HOME", home.str());
  test::ScopedEnv global("GIT_CONFIG_GLOBAL", (home / ".gitconfig").string());
  std::vector<std::unique_ptr<test::ScopedEnv>> unset;
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                           "GIT_COMMITTER_EMAIL", "EMAIL"}) {
    unset.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
  }
  // Without this git may still guess an address from the host name of the machine.
  repo.git({"config", "user.useConfigOnly", "true"});

  working_tree->config_file.reset();
  EXPECT_EQ(call(get_identity, "get_identity", json::object()).text, R"({"name":"","email":""})");
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  EXPECT_EQ(commit("Change", "").code(), "missingIdentity");
}

TEST_F(CommitCommands, DetailsOfRootAndMergeCommits) {
  repo.write("a.txt", "one\n");
  const std::string root = repo.commit_all("Root\n\nThe body\n\n");
  repo.branch("topic");
  repo.commit_file("main.txt", "m\n", "on main");
  repo.checkout("topic");
  repo.commit_file("topic.txt", "t\n", "on topic");
  const std::string topic = repo.rev();
  repo.checkout("main");
  repo.git({"merge", "--no-ff", "-m", "Merge topic", "topic"});
  const std::string merge = repo.rev();

  GitRecorder recorder;
  const Reply reply = details(upper(root));
  ASSERT_TRUE(reply.resolved) << reply.text;
  const ordered_json value = reply.value();
  EXPECT_EQ(keys(value), (std::vector<std::string>{"id", "shortId", "parents", "author", "authoredAt",
                                                   "committer", "committedAt", "subject", "body",
                                                   "files", "totalFiles"}));
  EXPECT_EQ(value["id"], root);
  EXPECT_EQ(value["shortId"], root.substr(0, 7));
  EXPECT_EQ(value["parents"], ordered_json::array());
  EXPECT_EQ(keys(value["author"]), (std::vector<std::string>{"name", "email"}));
  EXPECT_EQ(value["author"]["name"].get<std::string>() + "\n", repo.git({"log", "-1", "--format=%an", root}));
  EXPECT_EQ(std::to_string(value["authoredAt"].get<std::int64_t>()) + "\n",
            repo.git({"log", "-1", "--format=%at", root}));
  EXPECT_EQ(value["subject"], "Root");
  EXPECT_EQ(value["body"], "The body");
  EXPECT_EQ(value["files"].dump(),
            R"([{"path":"a.txt","oldPath":null,"status":"added","additions":1,"deletions":0}])");
  EXPECT_EQ(value["totalFiles"], 1);
  for (const auto& call : recorder.calls()) EXPECT_THAT(call.argv, Contains(root));
  EXPECT_THAT(repository_args(recorder.calls()[1]), Contains("--root"));

  const ordered_json merged = details(merge).value();
  EXPECT_EQ(merged["parents"], ordered_json::array({repo.rev("HEAD^1").substr(0, 7), topic.substr(0, 7)}));
  EXPECT_EQ(merged["files"].size(), 1u);
  EXPECT_EQ(merged["files"][0]["path"], "topic.txt");
}

TEST_F(CommitCommands, DetailsChecksPathThenCommit) {
  const std::string commit = repo.commit_file("a.txt", "a\n", "first");
  GitRecorder recorder;
  EXPECT_EQ(details("nope", "  ").code(), "invalidPath");
  EXPECT_EQ(details(commit.substr(1)).code(), "invalidCommit");
  EXPECT_EQ(details(" " + commit.substr(1)).code(), "invalidCommit");
  EXPECT_THAT(recorder.calls(), IsEmpty());
  const Reply unknown = details(std::string(40, 'e'));
  EXPECT_EQ(unknown.code(), "git");

  // Output that cannot be read as a commit header.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  test::write_file(bin / "git", "#!/bin/sh\necho garbage\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  test::ScopedEnv path("PATH", bin.string());
  const Reply unreadable = details(commit);
  EXPECT_EQ(unreadable.code(), "git");
  EXPECT_EQ(unreadable.message(), "le détail du commit est illisible");
}

TEST_F(CommitCommands, FileDiffOfRootAndRenamedFiles) {
  repo.write("a.txt", "one\ntwo\n");
  const std::string root = repo.commit_all("root");
  std::string text;
  for (int i = 0; i < 10; ++i) text += "line " + std::to_string(i) + "\n";
  repo.commit_file("old.txt", text, "old");
  repo.git({"mv", "old.txt", "new.txt"});
  repo.write("new.txt", text + "more\n");
  const std::string renamed = repo.commit_all("renamed");
  const std::string before_rename = repo.rev("HEAD^");

  GitRecorder recorder;
  const Reply added = diff(upper(root), "a.txt");
  ASSERT_TRUE(added.resolved) << added.text;
  EXPECT_EQ(added.value().dump(),
            R"({"kind":"text","hunks":[{"header":"@@ -0,0 +1,2 @@","lines":[)"
            R"({"kind":"added","oldLine":null,"newLine":1,"content":"one"},)"
            R"({"kind":"added","oldLine":null,"newLine":2,"content":"two"}]}]})");
  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(repository_args(calls[0]), ElementsAre("rev-list", "--parents", "-n", "1", root));
  EXPECT_THAT(repository_args(calls[1]),
              ElementsAre("--literal-pathspecs", "diff-tree", "-r", "-p", "-U3", "--no-ext-diff",
                          "--no-textconv", "--no-color", "--find-renames", "--no-abbrev", "--root",
                          "--no-commit-id", root, "--", "a.txt"));

  const Reply moved = diff(renamed, "new.txt", "old.txt");
  ASSERT_TRUE(moved.resolved) << moved.text;
  const ordered_json hunks = moved.value()["hunks"];
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0]["lines"].back().dump(),
            R"({"kind":"added","oldLine":null,"newLine":11,"content":"more"})");
  EXPECT_THAT(repository_args(recorder.last()),
              ElementsAre("--literal-pathspecs", "diff-tree", "-r", "-p", "-U3", "--no-ext-diff",
                          "--no-textconv", "--no-color", "--find-renames", "--no-abbrev",
                          before_rename, renamed, "--", "old.txt", "new.txt"));

  // Names are not checked: they reach git only as literal paths after "--", and git itself
  // refuses one outside the repository.
  EXPECT_EQ(diff(renamed, "-x").text, R"({"kind":"text","hunks":[]})");
  EXPECT_EQ(diff(renamed, "a.txt", "*").text, R"({"kind":"text","hunks":[]})");
  EXPECT_EQ(diff(renamed, "../x").code(), "git");
}

TEST_F(CommitCommands, FileDiffChecksAndLimits) {
  std::string big;
  while (big.size() < 2 * 1024 * 1024) big += "a line of text that fills the file up to two MiB\n";
  const std::string commit = repo.commit_file("big.txt", big, "big");
  EXPECT_EQ(diff(commit, "big.txt").text, R"({"kind":"tooLarge"})");
  const Reply full = diff(commit, "big.txt", nullptr, true);
  ASSERT_TRUE(full.resolved);
  EXPECT_EQ(full.value()["kind"], "text");

  GitRecorder recorder;
  EXPECT_EQ(diff("bad", "big.txt", nullptr, false, " ").code(), "invalidPath");
  EXPECT_EQ(diff("bad", "big.txt").code(), "invalidCommit");
  EXPECT_THAT(recorder.calls(), IsEmpty());
  // A commit git does not know stops at the parent lookup.
  EXPECT_EQ(diff(std::string(40, 'e'), "big.txt").code(), "git");
  EXPECT_EQ(recorder.calls().size(), 1u);
}

TEST_F(CommitCommands, BlameOfTheWorkingFileAndAtACommit) {
  const std::string first = repo.commit_file("f.txt", "one\ntwo\n", "First lines");
  repo.write("f.txt", "one\nTWO\n");

  const Reply working = blame(nullptr, "f.txt");
  ASSERT_TRUE(working.resolved) << working.text;
  const ordered_json value = working.value();
  EXPECT_EQ(keys(value), (std::vector<std::string>{"kind", "lines"}));
  ASSERT_EQ(value["lines"].size(), 2u);
  const ordered_json line = value["lines"][0];
  EXPECT_EQ(keys(line), (std::vector<std::string>{"commit", "shortId", "author", "timestamp",
                                                  "summary", "content"}));
  EXPECT_EQ(line["commit"], first);
  EXPECT_EQ(line["shortId"], first.substr(0, 7));
  EXPECT_EQ(line["summary"], "First lines");
  EXPECT_EQ(line["content"], "one");
  EXPECT_EQ(value["lines"][1]["commit"], nullptr);
  EXPECT_EQ(value["lines"][1]["shortId"], nullptr);
  EXPECT_EQ(value["lines"][1]["author"], "Not Committed Yet");
  EXPECT_EQ(value["lines"][1]["content"], "TWO");

  GitRecorder recorder;
  const Reply at_commit = blame(upper(first), "f.txt");
  ASSERT_TRUE(at_commit.resolved) << at_commit.text;
  EXPECT_EQ(at_commit.value()["lines"][1]["content"], "two");
  EXPECT_THAT(repository_args(recorder.last()),
              ElementsAre("--literal-pathspecs", "blame", "--porcelain", "--no-textconv",
                          "--encoding=UTF-8", first, "--", "f.txt"));

  repo.commit_file("empty.txt", "", "empty");
  EXPECT_EQ(blame(nullptr, "empty.txt").text, R"({"kind":"lines","lines":[]})");
  repo.commit_file("image.bin", std::string("\x89PNG\0\0", 6), "image");
  EXPECT_EQ(blame(nullptr, "image.bin").text, R"({"kind":"binary"})");
}

TEST_F(CommitCommands, BlameChecksFileThenCommitThenPath) {
  GitRecorder recorder;
  EXPECT_EQ(blame("bad", "../f.txt", " ").code(), "invalidPath");
  EXPECT_EQ(blame("bad", "f.txt", " ").code(), "invalidCommit");
  EXPECT_EQ(blame(nullptr, "f.txt", " ").code(), "invalidPath");
  EXPECT_EQ(blame(nullptr, ".git/config").code(), "invalidPath");
  EXPECT_THAT(recorder.calls(), IsEmpty());
}

}  // namespace
}  // namespace tarnbeck::app::commands
