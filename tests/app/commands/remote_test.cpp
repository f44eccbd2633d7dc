#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "app/commands/network.h"
#include "app/dispatcher.h"
#include "app/fake_invocation.h"
#include "support/command_outcome.h"
#include "support/git_fixture.h"
#include "support/smart_http_server.h"

namespace tarnbeck::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using test::GitRecorder;
using test::GitRepo;
using test::TempDir;

using Outcome = testing::CommandOutcome;

class RemoteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.state().manage(remotes);
    work.commit_file("a.txt", "one\n", "first");
    test::run_git_in(std::nullopt, {"init", "--quiet", "--bare", origin.string()});
    work.git({"remote", "add", "origin", origin.string()});
    work.git({"push", "--quiet", "--set-upstream", "origin", "main"});
  }

  std::shared_ptr<testing::Answer> start(const std::string& name, json arguments) {
    auto [invocation, answer] = testing::make_call(shell, name, std::move(arguments));
    EXPECT_TRUE(ipc_dispatcher(std::move(invocation)));
    return answer;
  }
  Outcome call(const std::string& name, json arguments) {
    auto answer = start(name, std::move(arguments));
    EXPECT_TRUE(answer->wait(30s)) << name;
    std::lock_guard lock(answer->mutex);
    return {answer->resolved, answer->text};
  }
  Outcome push(json request, json credentials = nullptr, std::string path = "") {
    return call("push_branch", {{"path", path.empty() ? work.str() : path},
                                {"request", std::move(request)},
                                {"credentials", std::move(credentials)},
                                {"operationId", "op-1"}});
  }
  // A second clone of origin that moves it on.
  GitRepo other_clone(const std::string& file, const std::string& content) {
    test::run_git_in(std::nullopt, {"clone", "--quiet", origin.string(), (dir / "other").string()});
    GitRepo other = GitRepo::open(dir / "other");
    other.commit_file(file, content, "theirs");
    other.git({"push", "--quiet", "origin", "main"});
    return other;
  }
  // A remote whose ssh connects and then hangs, as a server that never answers.
  void add_hanging_remote(const std::string& name) {
    test::write_file(ssh, "#!/bin/sh\ntouch '" + ssh_started.string() + "'\nexec sleep 60\n");
    fs::permissions(ssh, fs::perms::owner_all);
    work.git({"config", "core.sshCommand", ssh.string()});
    work.git({"remote", "add", name, "ssh://example.invalid/x.git"});
  }
  bool hanging_remote_reached() const {
    for (int i = 0; i < 1000 && !fs::exists(ssh_started); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(ssh_started);
  }
  std::vector<json> progress_events() {
    std::vector<json> events;
    for (const auto& emitted : shell.calls_of("emit")) {
      EXPECT_EQ(emitted.label, "remote-progress");
      events.push_back(json::parse(emitted.detail));
    }
    return events;
  }

  TempDir dir;
  GitRepo work = GitRepo::init(dir / "work");
  fs::path origin = dir / "origin.git";
  fs::path ssh = dir / "ssh";
  fs::path ssh_started = dir / "ssh.started";
  testing::FakeShell shell;
  std::shared_ptr<application::RemoteService> remotes = std::make_shared<application::RemoteService>();
};

TEST(RemoteProgressEmitter, DropsOnlyARepeatOfTheLastPairAndKeepsOperationsApart) {
  testing::FakeShell shell;
  commands::RemoteProgressEmitter first(shell, "a");
  commands::RemoteProgressEmitter second(shell, "b");
  using enum infra::TransferStage;
  first.report_remote_progress(receiving, 5);
  second.report_remote_progress(receiving, 5);  // its own first pair
  first.report_remote_progress(receiving, 5);
  first.report_remote_progress(resolving, 5);
  first.report_remote_progress(receiving, 5);
  std::vector<std::string> payloads;
  for (const auto& emitted : shell.calls_of("emit")) payloads.push_back(emitted.detail);
  EXPECT_THAT(payloads, ElementsAre(R"({"operationId":"a","percent":5,"stage":"receiving"})",
                                    R"({"operationId":"b","percent":5,"stage":"receiving"})",
                                    R"({"operationId":"a","percent":5,"stage":"resolving"})",
                                    R"({"operationId":"a","percent":5,"stage":"receiving"})"));
}

TEST(BindCredentials, EachPairGoesToItsOwnServerAndAPairWithoutOneToTheOperationsOrigins) {
  const json typed{{"username", "ann"}, {"password", "a"}, {"save", true}, {"host", "https://b.example:8443"},
                   {"others", json::array({
                                  {{"username", "bob"}, {"password", "b"}, {"save", false}, {"host", "https://a.example"}},
                                  {{"username", "old"}, {"password", "x"}, {"save", false}, {"host", "https://b.example:8443"}},
                                  {{"username", "nobody"}, {"password", "y"}, {"save", false}},  // names no server
                              })}};
  const auto bound = commands::bind_credentials(typed.get<commands::CredentialsDto>(), {"https://remote.example/x"});
  std::vector<std::string> pairs;
  for (const auto& pair : bound) pairs.push_back(infra::origin_text(pair.origin) + " " + pair.credentials.username);
  // The pair typed last for a server wins over an older one for it.
  EXPECT_THAT(pairs, ElementsAre("https://b.example:8443 ann", "https://a.example bob"));

  const json without{{"username", "ann"}, {"password", "a"}, {"save", false}};
  const auto fallback = commands::bind_credentials(without.get<commands::CredentialsDto>(),
                                                   {"https://u@remote.example/x", "/local", "http://127.0.0.1:9/y"});
  ASSERT_EQ(fallback.size(), 2u);
  EXPECT_EQ(infra::origin_text(fallback[0].origin), "https://remote.example");
  EXPECT_EQ(infra::origin_text(fallback[1].origin), "http://127.0.0.1:9");
  EXPECT_TRUE(commands::bind_credentials(std::nullopt, {"https://remote.example/x"}).empty());
}

TEST_F(RemoteCommands, CancelAnswersNullAndReachesOnlyItsOwnOperation) {
  auto running = remotes->register_operation("running");
  for (const char* id : {"nope", "Running", "running", "running"}) {
    Outcome outcome = call("cancel_remote", {{"operationId", id}});
    EXPECT_TRUE(outcome.resolved);
    EXPECT_EQ(outcome.text, "null");
    EXPECT_EQ(running->load(), std::string_view(id) == "running") << id;
  }
  EXPECT_EQ(remotes->unregister_operation("running"), running);
  EXPECT_EQ(remotes->unregister_operation("running"), nullptr);
}

TEST_F(RemoteCommands, TagAndBranchDeletionPushesGiveGitTheTableArguments) {
  work.tag("release-2");
  work.branch("feature/x");
  work.git({"push", "--quiet", "origin", "feature/x"});
  GitRecorder recorder;

  EXPECT_TRUE(push({{"kind", "tag"}, {"remote", "origin"}, {"name", "release-2"}}).resolved);
  std::vector<std::string> argv = recorder.last().argv;
  EXPECT_THAT(std::vector(argv.end() - 4, argv.end()),
              ElementsAre("push", "--progress", "origin", "refs/tags/release-2"));

  EXPECT_TRUE(push({{"kind", "deleteBranch"}, {"remote", "origin"}, {"branch", "feature/x"}}).resolved);
  argv = recorder.last().argv;
  EXPECT_THAT(std::vector(argv.end() - 5, argv.end()),
              ElementsAre("push", "--progress", "--delete", "origin", "refs/heads/feature/x"));

  const std::string refs = test::run_git_in(origin, {"for-each-ref", "--format=%(refname)"});
  EXPECT_EQ(refs, "refs/heads/main\nrefs/tags/release-2\n");
  EXPECT_EQ(remotes->unregister_operation("op-1"), nullptr);  // the operation left the registry
}

TEST_F(RemoteCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
  GitRecorder recorder;
  struct Case {
    json request;
    std::string path;
    std::string code;
  };
  const Case cases[] = {
      {{{"kind", "publish"}, {"remote", "-x"}, {"branch", "main"}}, work.str(), "invalidName"},
      {{{"kind", "publish"}, {"remote", "origin"}, {"branch", "a..b"}}, work.str(), "invalidName"},
      {{{"kind", "tag"}, {"remote", "origin"}, {"name", "v 1"}}, work.str(), "invalidName"},
      {{{"kind", "current"}}, " \t ", "invalidPath"},
      {{{"kind", "publish"}, {"remote", "-x"}, {"branch", "main"}}, "  ", "invalidPath"},
  };
  for (const Case& c : cases) EXPECT_EQ(push(c.request, nullptr, c.path).code(), c.code) << c.request;
  for (const json& malformed : {json{{"kind", "publish"}, {"remote", "origin"}}, json{{"kind", "all"}},
                                json{{"remote", "origin"}}}) {
    Outcome outcome = push(malformed);
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.code(), "") << malformed;  // the shell's refusal, not a command failure
  }
  for (const json& credentials : {json{{"username", "a"}, {"password", "b"}}, json("a:b"),
                                  json{{"username", "a"}, {"password", 1}, {"save", false}}}) {
    Outcome outcome = push({{"kind", "current"}}, credentials);
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.code(), "");
    EXPECT_THAT(outcome.text, ::testing::Not(::testing::HasSubstr("\"b\"")));
  }
  EXPECT_TRUE(recorder.calls().empty());
  EXPECT_EQ(call("pull_branch", {{"path", work.str()}, {"mode", "rebase"}, {"credentials", nullptr},
                                 {"operationId", "x"}}).code(), "");
  EXPECT_EQ(call("fetch_remotes", {{"path", ""}, {"operationId", "x"}}).code(), "invalidPath");
}

TEST_F(RemoteCommands, ARejectedPushCanBeForcedWithLeaseAndAMissingUpstreamIsNamed) {
  work.branch("topic");
  work.checkout("topic");
  EXPECT_EQ(push({{"kind", "current"}}).code(), "noUpstream");
  work.checkout("main");

  other_clone("b.txt", "theirs\n");
  work.git({"fetch", "--quiet"});
  work.commit_file("c.txt", "mine\n", "mine");
  EXPECT_EQ(push({{"kind", "current"}}).code(), "pushRejected");
  EXPECT_TRUE(push({{"kind", "forceWithLease"}}).resolved);
  EXPECT_EQ(test::run_git_in(origin, {"rev-parse", "main"}), work.rev() + "\n");
  EXPECT_THAT(progress_events(),
              ::testing::Contains(json{{"operationId", "op-1"}, {"stage", "writing"}, {"percent", 100}}));
}

TEST_F(RemoteCommands, ADivergentPullAsksHowAndTheMergeModeMergesWithoutAnEditor) {
  other_clone("b.txt", "theirs\n");
  work.commit_file("c.txt", "mine\n", "mine");
  auto pull = [&](const char* mode) {
    return call("pull_branch", {{"path", work.str()}, {"mode", mode}, {"credentials", nullptr},
                                {"operationId", "op-2"}});
  };
  EXPECT_EQ(pull("default").code(), "divergentBranches");
  EXPECT_TRUE(pull("merge").resolved);
  const std::string parents = work.git({"rev-list", "--parents", "-1", "HEAD"});
  EXPECT_EQ(std::count(parents.begin(), parents.end(), ' '), 2) << parents;
  EXPECT_EQ(work.read("b.txt"), "theirs\n");
}

TEST_F(RemoteCommands, FetchBringsEveryRemoteAndPrunesUnderOneOperation) {
  const fs::path second = dir / "second.git";
  test::run_git_in(std::nullopt, {"init", "--quiet", "--bare", second.string()});
  work.git({"remote", "add", "second", second.string()});
  work.branch("gone");
  work.git({"push", "--quiet", "origin", "gone", "main:refs/heads/main"});
  work.git({"fetch", "--quiet", "--all"});
  GitRepo other = other_clone("b.txt", "theirs\n");
  other.git({"push", "--quiet", "origin", "--delete", "gone"});
  const std::string on_origin = other.rev();
  other.commit_file("c.txt", "more\n", "more");  // something of its own for the second to send
  other.git({"push", "--quiet", second.string(), "main"});

  Outcome fetched = call("fetch_remotes", {{"path", work.str()}, {"credentials", nullptr},
                                           {"operationId", "op-3"}});
  ASSERT_TRUE(fetched.resolved) << fetched.text;
  EXPECT_EQ(work.rev("origin/main"), on_origin);
  EXPECT_EQ(work.rev("second/main"), other.rev());
  EXPECT_FALSE(work.try_git({"rev-parse", "--verify", "--quiet", "origin/gone"}).ok());
  // One run per remote, each reporting its own stages under the one operation.
  std::set<std::string> reported;
  for (const json& event : progress_events()) {
    EXPECT_EQ(event["operationId"], "op-3");
    reported.insert(event.value("remote", ""));
  }
  EXPECT_EQ(reported, (std::set<std::string>{"origin", "second"}));
}

TEST_F(RemoteCommands, FetchSkipsRemotesLeftOutOfFetchingAllAndGoesOnPastAnUnreachableOne) {
  work.git({"remote", "add", "gone", (dir / "missing.git").string()});
  work.git({"remote", "add", "skipped.one", (dir / "missing.git").string()});
  work.git({"config", "remote.skipped.one.skipFetchAll", "true"});
  GitRepo other = other_clone("b.txt", "theirs\n");
  Outcome fetched = call("fetch_remotes", {{"path", work.str()}, {"credentials", nullptr},
                                           {"operationId", "op-4"}});
  EXPECT_EQ(fetched.code(), "remoteUnreachable");
  EXPECT_EQ(work.rev("origin/main"), other.rev());  // fetched after the failing one
  std::set<std::string> fetched_remotes;
  for (const json& event : progress_events()) fetched_remotes.insert(event.value("remote", ""));
  EXPECT_FALSE(fetched_remotes.contains("skipped.one"));
}

TEST_F(RemoteCommands, ARunningPushKeepsItsWorkerWhileOtherCommandsAnswer) {
  add_hanging_remote("slow");

  auto pushing = start("push_branch", {{"path", work.str()},
                                       {"request", {{"kind", "publish"}, {"remote", "slow"}, {"branch", "main"}}},
                                       {"credentials", nullptr},
                                       {"operationId", "slow"}});
  ASSERT_TRUE(hanging_remote_reached());
  EXPECT_EQ(call("remote_url", {{"path", work.str()}, {"name", "slow"}}).value(),
            "ssh://example.invalid/x.git");
  EXPECT_FALSE(pushing->wait(0ms));
  EXPECT_EQ(call("cancel_remote", {{"operationId", "slow"}}).text, "null");
  ASSERT_TRUE(pushing->wait(10s));
  std::lock_guard lock(pushing->mutex);
  EXPECT_EQ((Outcome{pushing->resolved, pushing->text}.code()), "cancelled");
}

TEST_F(RemoteCommands, StoppingAFetchOfSeveralRemotesKillsTheCurrentRunAndStartsNoOther) {
  add_hanging_remote("aaa-slow");
  work.git({"remote", "add", "zzz", origin.string()});
  GitRecorder recorder;

  auto fetching = start("fetch_remotes", {{"path", work.str()}, {"credentials", nullptr}, {"operationId", "many"}});
  ASSERT_TRUE(hanging_remote_reached());
  EXPECT_EQ(call("cancel_remote", {{"operationId", "many"}}).text, "null");
  ASSERT_TRUE(fetching->wait(10s));
  {
    std::lock_guard lock(fetching->mutex);
    EXPECT_EQ((Outcome{fetching->resolved, fetching->text}.code()), "cancelled");
  }
  std::vector<std::string> fetched;
  for (const auto& run : recorder.calls()) {
    if (std::ranges::find(run.argv, "fetch") != run.argv.end()) fetched.push_back(run.argv.back());
  }
  EXPECT_THAT(fetched, ElementsAre("origin", "aaa-slow"));  // the default remote first, then in order
}

TEST_F(RemoteCommands, RemotesAreManagedAfterTheirChecksInOrder) {
  auto manage = [&](const std::string& command, json arguments) {
    if (!arguments.contains("path")) arguments["path"] = work.str();
    return call(command, std::move(arguments));
  };
  EXPECT_TRUE(manage("add_remote", {{"name", "mirror"}, {"url", "  https://host.example/x.git \n"}}).resolved);
  EXPECT_EQ(manage("remote_url", {{"name", "mirror"}}).text, "\"https://host.example/x.git\"");
  EXPECT_EQ(manage("add_remote", {{"name", "mirror"}, {"url", "https://b.example/y"}}).code(), "alreadyExists");

  struct Case {
    std::string command;
    json arguments;
    std::string code;
  };
  const Case cases[] = {
      {"add_remote", {{"name", "bad name"}, {"url", "-x"}, {"path", "  "}}, "invalidName"},
      {"add_remote", {{"name", "ok"}, {"url", "  -x "}, {"path", "  "}}, "invalidRemoteUrl"},
      {"add_remote", {{"name", "ok"}, {"url", "https://h/x"}, {"path", "  "}}, "invalidPath"},
      {"set_remote_url", {{"name", "mirror"}, {"url", "ext::sh -c x"}}, "invalidRemoteUrl"},
      {"set_remote_url", {{"name", "-mirror"}, {"url", "https://h/x"}}, "invalidName"},
      {"remove_remote", {{"name", "a b"}}, "invalidName"},
      {"remove_remote", {{"name", "mirror"}, {"path", ""}}, "invalidPath"},
      {"remote_url", {{"name", "a b"}}, "invalidName"},
      {"remote_url", {{"name", "nope"}}, "git"},
      {"remove_remote", {{"name", "nope"}}, "git"},
  };
  for (const Case& c : cases) EXPECT_EQ(manage(c.command, c.arguments).code(), c.code) << c.arguments;
  EXPECT_EQ(work.git({"remote"}), "mirror\norigin\n");

  EXPECT_TRUE(manage("set_remote_url", {{"name", "mirror"}, {"url", " https://other.example/y "}}).resolved);
  EXPECT_EQ(manage("remote_url", {{"name", "mirror"}}).value(), "https://other.example/y");
  EXPECT_TRUE(manage("remove_remote", {{"name", "mirror"}}).resolved);
  EXPECT_EQ(work.git({"remote"}), "origin\n");
}

class HttpRemoteCommands : public RemoteCommands {
 protected:
  json credentials(const std::string& password, bool save) {
    return {{"username", "alice"}, {"password", password}, {"save", save}};
  }
  static std::string origin_of(const test::SmartHttpServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.port());
  }
  test::SmartHttpServer server{dir.path(), "alice", "s3cret"};
};

TEST_F(HttpRemoteCommands, CredentialsAreAskedForUsedAndStoredUnderThePushAddressOnSuccess) {
  const fs::path store = dir / "store";
  work.git({"config", "credential.helper", "store --file " + store.string()});
  // Fetches go elsewhere; pushes go to the server.
  work.git({"remote", "add", "pub", "http://127.0.0.1:1/elsewhere.git"});
  work.git({"remote", "set-url", "--push", "pub", server.url("/origin.git")});
  work.branch("topic");
  work.checkout("topic");
  const json publish{{"kind", "publish"}, {"remote", "pub"}, {"branch", "topic"}};

  Outcome asked = push(publish);
  EXPECT_EQ(asked.code(), "authRequired");
  EXPECT_EQ(asked.value()["host"], origin_of(server));
  EXPECT_EQ(asked.value()["save"], "available");
  for (const char* refused : {"wrong", "s3cret\n"}) {
    Outcome outcome = push(publish, credentials(refused, true));
    EXPECT_EQ(outcome.code(), "authRequired") << refused;
    EXPECT_EQ(outcome.value()["host"], origin_of(server));
    EXPECT_THAT(outcome.text, ::testing::Not(::testing::HasSubstr(refused)));
  }
  EXPECT_TRUE(push(publish, credentials("s3cret", false)).resolved);
  EXPECT_FALSE(fs::exists(store));
  EXPECT_EQ(test::run_git_in(origin, {"rev-parse", "topic"}), work.rev() + "\n");
  EXPECT_EQ(work.git({"config", "branch.topic.remote"}), "pub\n");

  // The current branch now pushes to pub: stored under its push address, not where it fetches.
  work.commit_file("d.txt", "more\n", "more");
  EXPECT_TRUE(push({{"kind", "current"}}, credentials("s3cret", true)).resolved);
  EXPECT_EQ(test::read_file(store), "http://alice:s3cret@127.0.0.1%3a" + std::to_string(server.port()) + "\n");
}

TEST_F(HttpRemoteCommands, WithoutACredentialHelperTheRefusalSaysNothingWouldKeepThePair) {
  work.git({"remote", "set-url", "origin", server.url("/origin.git")});
  work.commit_file("d.txt", "more\n", "more");
  Outcome asked = push({{"kind", "current"}});
  EXPECT_EQ(asked.value()["save"], "noHelper");
  // A helper for that server alone counts; one for another server does not.
  work.git({"config", "credential.http://127.0.0.1:1.helper", "store"});
  EXPECT_EQ(push({{"kind", "current"}}).value()["save"], "noHelper");
  work.git({"config", "credential." + origin_of(server) + ".helper", "store"});
  EXPECT_EQ(push({{"kind", "current"}}).value()["save"], "available");
}

// origin on one server, a fork for review on another with its own user.
class TwoServerFetch : public HttpRemoteCommands {
 protected:
  void SetUp() override {
    HttpRemoteCommands::SetUp();
    test::run_git_in(std::nullopt, {"clone", "--quiet", "--bare", origin.string(), (fork_root / "fork.git").string()});
    work.git({"remote", "set-url", "origin", server.url("/origin.git")});
    work.git({"remote", "add", "fork", fork_server.url("/fork.git")});
  }
  Outcome fetch(json credentials) {
    return call("fetch_remotes", {{"path", work.str()}, {"credentials", std::move(credentials)},
                                  {"operationId", "op-5"}});
  }
  TempDir fork_root;
  test::SmartHttpServer fork_server{fork_root.path(), "bob", "other"};
};

TEST_F(TwoServerFetch, ThePairTypedForOneServerNeverReachesTheOther) {
  Outcome first = fetch(nullptr);
  ASSERT_EQ(first.code(), "authRequired");
  EXPECT_EQ(first.value()["host"], origin_of(server));  // origin comes first

  json for_origin = credentials("s3cret", false);
  for_origin["host"] = origin_of(server);
  Outcome second = fetch(for_origin);
  ASSERT_EQ(second.code(), "authRequired");
  EXPECT_EQ(second.value()["host"], origin_of(fork_server));
  EXPECT_EQ(work.rev("origin/main"), work.rev());
  // A pair naming no server is for the default remote only.
  EXPECT_EQ(fetch(credentials("s3cret", false)).value()["host"], origin_of(fork_server));
  EXPECT_EQ(fork_server.requests_with_credentials(), 0);

  json for_fork{{"username", "bob"}, {"password", "other"}, {"save", false},
                {"host", origin_of(fork_server)}, {"others", json::array({for_origin})}};
  Outcome fetched = fetch(for_fork);
  ASSERT_TRUE(fetched.resolved) << fetched.text;
  EXPECT_EQ(work.rev("fork/main"), work.rev());
}

TEST_F(RemoteCommands, APathWithSurroundingSpacesReachesGitUnchanged) {
  GitRecorder recorder;
  Outcome outcome = push({{"kind", "current"}}, nullptr, " " + work.str());
  EXPECT_EQ(recorder.last().argv[3], " " + work.str());
  EXPECT_EQ(outcome.code(), "notRepository");
}

}  // namespace
}  // namespace tarnbeck::app
