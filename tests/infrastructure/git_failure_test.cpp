#include "infrastructure/git_failure.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "infrastructure/git_cli.h"
#include "support/git_fixture.h"

namespace tarnbeck::infra {
namespace {

using domain::ErrorKind;
using test::GitRepo;
using test::ScopedEnv;
using test::TempDir;
using ::testing::HasSubstr;

TEST(GitFailure, EveryKindMapsOntoItsErrorKind) {
  struct Case {
    GitFailure::Kind kind;
    std::string_view name;
    std::string_view code;
  };
  const Case cases[] = {
      {GitFailure::gitMissing, "gitMissing", "gitNotInstalled"},
      {GitFailure::notRepository, "notRepository", "notRepository"},
      {GitFailure::unsafeRepository, "unsafeRepository", "unsafeRepository"},
      {GitFailure::missingIdentity, "missingIdentity", "missingIdentity"},
      {GitFailure::localChanges, "localChanges", "localChangesConflict"},
      {GitFailure::branchNotMerged, "branchNotMerged", "branchNotMerged"},
      {GitFailure::nameInUse, "nameInUse", "alreadyExists"},
      {GitFailure::refConflict, "refConflict", "mergeConflict"},
      {GitFailure::nothingToStash, "nothingToStash", "nothingToStash"},
      {GitFailure::credentialsRequired, "credentialsRequired", "authRequired"},
      {GitFailure::sshKeyRefused, "sshKeyRefused", "sshAuthFailed"},
      {GitFailure::unknownSshHost, "unknownSshHost", "unknownHost"},
      {GitFailure::remoteUnreachable, "remoteUnreachable", "remoteUnreachable"},
      {GitFailure::pushRejected, "pushRejected", "pushRejected"},
      {GitFailure::noUpstream, "noUpstream", "noUpstream"},
      {GitFailure::diverged, "diverged", "divergentBranches"},
      {GitFailure::operationConflict, "operationConflict", "operationConflict"},
      {GitFailure::destinationNotEmpty, "destinationNotEmpty", "directoryNotEmpty"},
      {GitFailure::cancelled, "cancelled", "cancelled"},
      {GitFailure::worktreeDirty, "worktreeDirty", "worktreeDirty"},
      {GitFailure::failed, "failed", "git"},
  };
  ASSERT_EQ(std::size(cases), kGitFailureKindCount);
  for (std::size_t number = 0; number < std::size(cases); ++number) {
    const Case& c = cases[number];
    EXPECT_EQ(static_cast<std::size_t>(c.kind), number) << c.name;
    EXPECT_EQ(git_failure_name(c.kind), c.name);
    ErrorKind error = error_from_git_failure(c.kind);
    EXPECT_EQ(domain::error_code(error.code()), c.code) << c.name;
    EXPECT_EQ(error.text(), "") << c.name;
  }
}

TEST(GitFailure, OnlyTheTwoCarriedKindsKeepTheirText) {
  const std::string text = "line one\nline \"two\"";
  EXPECT_EQ(error_from_git_failure({GitFailure::failed, text}), ErrorKind(ErrorKind::git, text));
  EXPECT_EQ(error_from_git_failure({GitFailure::remoteUnreachable, text}),
            ErrorKind(ErrorKind::remoteUnreachable, text));
  EXPECT_EQ(GitFailure(GitFailure::pushRejected, "ignored").text(), "");
}

TEST(ClassifyGitError, Table) {
  struct Case {
    std::string_view text;
    GitFailure expected;
  };
  const Case cases[] = {
      {"fatal: not a git repository (or any of the parent directories): .git\n",
       GitFailure::notRepository},
      {"fatal: this operation must be run in a work tree\n", GitFailure::notRepository},
      {"fatal: cannot change to '/gone': No such file or directory\n", GitFailure::notRepository},
      {"fatal: detected dubious ownership in repository at '/srv/r'\nTo add an exception for "
       "this directory, call:\n\n\tgit config --global --add safe.directory /srv/r\n",
       GitFailure::unsafeRepository},
      // A broken submodule also says "not a git repository"; it is not the repository itself.
      {"fatal: not a git repository: sub/../.git/modules/sub\n",
       {GitFailure::failed, "fatal: not a git repository: sub/../.git/modules/sub"}},
      {"fatal: failed in submodule sub; not a git repository\n",
       {GitFailure::failed, "fatal: failed in submodule sub; not a git repository"}},
      {"fatal: gitfile does not point to a valid repository: /x\n",
       {GitFailure::failed, "fatal: gitfile does not point to a valid repository: /x"}},
      {" \u00A0fatal: Needed a single revision\n\u3000", {GitFailure::failed,
                                                           "fatal: Needed a single revision"}},
      {"", {GitFailure::failed, ""}},
      {" \n\t", {GitFailure::failed, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_git_error(c.text), c.expected) << c.text;
}

TEST(ClassifyOperationError, OneCasePerRowAndPrecedence) {
  struct Case {
    std::string_view text;
    GitFailure expected;
  };
  const Case cases[] = {
      {"Host key verification failed.\r\nfatal: Could not read from remote repository.\n",
       GitFailure::unknownSshHost},
      // The refusal comes before "Could not read from remote repository".
      {"git@example.org: Permission denied (publickey).\r\nfatal: Could not read from remote "
       "repository.\n",
       GitFailure::sshKeyRefused},
      {"Permission denied, please try again.\n", GitFailure::sshKeyRefused},
      {"fatal: could not read Username for 'https://example.org': terminal prompts disabled\n",
       GitFailure::credentialsRequired},
      {"remote: HTTP Basic: Access denied\nfatal: Authentication failed for "
       "'https://example.org/r.git/'\n",
       GitFailure::credentialsRequired},
      {"To /srv/r.git\n ! [rejected]        main -> main (fetch first)\nerror: failed to push "
       "some refs to '/srv/r.git'\nhint: Updates were rejected because the remote contains "
       "work that you do\nhint: not have locally. (e.g., 'git pull ...') before pushing again.\n",
       GitFailure::pushRejected},
      {"fatal: The current branch topic has no upstream branch.\n", GitFailure::noUpstream},
      {"There is no tracking information for the current branch.\n", GitFailure::noUpstream},
      {"hint: You have divergent branches and need to specify how to reconcile them.\nfatal: "
       "Need to specify how to reconcile divergent branches.\n",
       GitFailure::diverged},
      {"fatal: Not possible to fast-forward, aborting.\n", GitFailure::diverged},
      {"error: Your local changes to the following files would be overwritten by checkout:\n\tf\n"
       "Please commit your changes or stash them before you switch branches.\nAborting\n",
       GitFailure::localChanges},
      {"error: cannot rebase: You have unstaged changes.\n", GitFailure::localChanges},
      {"Auto-merging f\nCONFLICT (content): Merge conflict in f\nAutomatic merge failed; fix "
       "conflicts and then commit the result.\n",
       GitFailure::operationConflict},
      {"error: could not apply 1234567... change\n", GitFailure::operationConflict},
      {"fatal: destination path 'c1' already exists and is not an empty directory.\n",
       GitFailure::destinationNotEmpty},
      {"Author identity unknown\n\n*** Please tell me who you are.\n", GitFailure::missingIdentity},
      {"fatal: empty ident name (for <a@b>) not allowed\n", GitFailure::missingIdentity},
      {"fatal: '/srv/none' does not appear to be a git repository\nfatal: Could not read from "
       "remote repository.\n\nPlease make sure you have the correct access rights\n",
       {GitFailure::remoteUnreachable, "fatal: '/srv/none' does not appear to be a git "
                                       "repository\nfatal: Could not read from remote "
                                       "repository."}},
      // Rows after the network ones reach the general classifier.
      {"fatal: detected dubious ownership in repository at '/srv/r'\n",
       GitFailure::unsafeRepository},
      {"fatal: not a git repository (or any of the parent directories): .git\n",
       GitFailure::notRepository},
      {"error: something else\n", {GitFailure::failed, "error: something else"}},
      {"", {GitFailure::failed, "Git s'est arrêté sans donner de raison"}},
      {"\n \n", {GitFailure::failed, "Git s'est arrêté sans donner de raison"}},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_operation_error(c.text), c.expected) << c.text;
}

TEST(ClassifyOperationError, RemoteAddressesLoseTheirUserInformation) {
  EXPECT_EQ(classify_operation_error(
                "remote: Enumerating objects: 5\r\n"
                "fatal: unable to access 'https://ann:s3cret@example.org/r.git/': Could not "
                "resolve host: example.org\r\n"),
            GitFailure(GitFailure::remoteUnreachable,
                       "fatal: unable to access 'https://***@example.org/r.git/': Could not "
                       "resolve host: example.org"));
  // The general fallback keeps the whole text, redacted too.
  EXPECT_EQ(classify_operation_error("error: odd failure for https://tok@host/x and "
                                     "ssh://u:p@h:22/y, not for git@host:z\n"),
            GitFailure(GitFailure::failed,
                       "error: odd failure for https://***@host/x and ssh://***@h:22/y, not for "
                       "git@host:z"));
}

TEST(CollectFatalLines, Table) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"remote: counting\nfatal: one\r\nhint: x\nerror: two", "fatal: one\nerror: two"},
      {"  fatal: indented is not kept\nplain words\n", "fatal: indented is not kept\nplain words"},
      {"\n  nothing fatal here \n", "nothing fatal here"},
      {"fatal: last line\r", "fatal: last line"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_fatal_lines(c.text), c.expected) << c.text;
}

TEST(FailureMeansNo, OnlyASilentFailureIsTheMissingHead) {
  const GitFailure silent{GitFailure::failed, ""};
  const GitFailure worded{GitFailure::failed, "fatal: bad object HEAD"};
  EXPECT_TRUE(failure_means_no(AnsweringRun::headExists, silent));
  EXPECT_FALSE(failure_means_no(AnsweringRun::headExists, worded));
  EXPECT_FALSE(failure_means_no(AnsweringRun::headExists, GitFailure::notRepository));
  for (AnsweringRun run : {AnsweringRun::isAncestor, AnsweringRun::upstreamCommits,
                           AnsweringRun::lfsFilterConfigured}) {
    EXPECT_TRUE(failure_means_no(run, silent));
    EXPECT_TRUE(failure_means_no(run, worded));
    EXPECT_TRUE(failure_means_no(run, GitFailure::notRepository));
  }
}

// The classifiers on what git really prints, in real repositories.
class RealGitMessages : public ::testing::Test {
 protected:
  // Error text of a failing run, as the operation callers pass it on.
  std::string failing(const GitRepo& where, const GitArgs& args) {
    auto run = run_git_with_input(where.str(), args, "", {});
    EXPECT_TRUE(run);
    EXPECT_FALSE(run->success) << run->text;
    return run->text;
  }

  TempDir dir;
  GitRepo remote = GitRepo::init(dir / "remote.git", {"--bare"});
  GitRepo work = clone("work");

  GitRepo clone(const std::string& name) {
    test::run_git_in(dir.path(), {"clone", "--quiet", remote.str(), name});
    return GitRepo::open(dir / name);
  }
};

TEST_F(RealGitMessages, RepositoryProblems) {
  TempDir plain;
  EXPECT_EQ(run_git(plain.str(), {"status"}).error(), GitFailure::notRepository);
  EXPECT_EQ(run_git((dir / "gone").string(), {"status"}).error(), GitFailure::notRepository);
  EXPECT_EQ(run_git(remote.str(), {"status"}).error(), GitFailure::notRepository);

  if (geteuid() != 0) GTEST_SKIP() << "a repository of another owner needs root to build";
  work.commit("first");
  std::filesystem::path owned = work.path();
  ASSERT_EQ(chown(owned.c_str(), 65534, 65534), 0);
  EXPECT_EQ(run_git(work.str(), {"status"}).error(), GitFailure::unsafeRepository);
  ASSERT_EQ(chown(owned.c_str(), 0, 0), 0);
}

TEST_F(RealGitMessages, HistoryOperations) {
  work.commit_file("f", "base\n", "base");
  work.git({"checkout", "--quiet", "-b", "other"});
  work.commit_file("f", "other\n", "other");
  work.checkout("main");
  work.commit_file("f", "main\n", "main");
  EXPECT_EQ(classify_operation_error(failing(work, {"merge", "other"})),
            GitFailure::operationConflict);
  work.git({"merge", "--abort"});

  work.write("f", "local\n");
  EXPECT_EQ(classify_operation_error(failing(work, {"checkout", "other"})),
            GitFailure::localChanges);
  work.git({"checkout", "--", "f"});

  ScopedEnv name("GIT_AUTHOR_NAME", std::nullopt);
  ScopedEnv email("GIT_AUTHOR_EMAIL", std::nullopt);
  EXPECT_EQ(classify_operation_error(failing(
                work, {"-c", "user.useConfigOnly=true", "commit", "--allow-empty", "-m", "x"})),
            GitFailure::missingIdentity);
}

TEST_F(RealGitMessages, Exchanges) {
  work.commit("first");
  work.git({"push", "--quiet", "origin", "main"});
  GitRepo second = clone("second");
  second.commit("theirs");
  second.git({"push", "--quiet", "origin", "main"});
  work.commit("ours");

  EXPECT_EQ(classify_operation_error(failing(work, {"push", "origin", "main"})),
            GitFailure::pushRejected);
  EXPECT_EQ(classify_operation_error(failing(work, {"pull"})), GitFailure::diverged);
  EXPECT_EQ(classify_operation_error(failing(work, {"pull", "--ff-only"})), GitFailure::diverged);

  work.git({"checkout", "--quiet", "-b", "topic"});
  EXPECT_EQ(classify_operation_error(failing(work, {"push"})), GitFailure::noUpstream);
  EXPECT_EQ(classify_operation_error(failing(work, {"pull"})), GitFailure::noUpstream);

  EXPECT_EQ(classify_operation_error(failing(work, {"clone", remote.str(), second.str()})),
            GitFailure::destinationNotEmpty);

  GitFailure unreachable =
      classify_operation_error(failing(work, {"fetch", (dir / "none").string()}));
  EXPECT_EQ(unreachable, GitFailure::remoteUnreachable);
  EXPECT_THAT(unreachable.text(), HasSubstr("does not appear to be a git repository"));
  EXPECT_EQ(unreachable.text().find("Please make sure"), std::string::npos);

  // Port 1 on the loopback refuses at once.
  EXPECT_EQ(classify_operation_error(failing(work, {"ls-remote", "http://127.0.0.1:1/r.git"})),
            GitFailure::remoteUnreachable);
}

// Answers every request with 401, as a host that wants credentials does.
class UnauthorizedServer {
 public:
  UnauthorizedServer() {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket_, 8);
    socklen_t size = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~UnauthorizedServer() {
    stopping_ = true;
    shutdown(socket_, SHUT_RDWR);
    thread_.join();
    close(socket_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      char request[4096];
      [[maybe_unused]] ssize_t ignored = read(connection, request, sizeof request);
      const std::string_view answer =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n";
      ignored = write(connection, answer.data(), answer.size());
      close(connection);
    }
  }

  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(RealGitMessages, CredentialsAsked) {
  UnauthorizedServer server;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/r.git";
  EXPECT_EQ(classify_operation_error(failing(work, {"ls-remote", url})),
            GitFailure::credentialsRequired);
}

TEST_F(RealGitMessages, RunsThatAnswerNo) {
  auto no_head = run_git(work.str(), {"rev-parse", "--verify", "--quiet", "HEAD"});
  ASSERT_FALSE(no_head);
  EXPECT_TRUE(failure_means_no(AnsweringRun::headExists, no_head.error()));

  TempDir plain;
  auto outside = run_git(plain.str(), {"rev-parse", "--verify", "--quiet", "HEAD"});
  ASSERT_FALSE(outside);
  EXPECT_FALSE(failure_means_no(AnsweringRun::headExists, outside.error()));

  std::string first = work.commit("first");
  work.git({"checkout", "--quiet", "--orphan", "elsewhere"});
  work.commit("unrelated");
  EXPECT_FALSE(run_git(work.str(), {"merge-base", "--is-ancestor", first, "HEAD"}));
  EXPECT_FALSE(run_git(work.str(), {"config", "--get", "filter.lfs.clean"}));
}

}  // namespace
}  // namespace tarnbeck::infra
