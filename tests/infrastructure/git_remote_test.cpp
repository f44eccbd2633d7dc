#include "infrastructure/git_remote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/git_fixture.h"
#include "support/smart_http_server.h"

namespace tarnbeck::infra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using test::GitRecorder;
using test::GitRepo;
using test::SmartHttpServer;
using test::TempDir;

using Progress = std::vector<TransferProgress>;

TEST(ParseGitProgress, ReadsTheSixLabelsOnly) {
  struct Case {
    std::string line;
    std::optional<TransferProgress> progress;
  };
  using enum TransferStage;
  const Case cases[] = {
      {"remote: Counting objects: 100% (5/5), done.", TransferProgress{counting, 100}},
      {"Receiving objects:  45% (9/20), 1.20 MiB / 2.00 MiB/s", TransferProgress{receiving, 45}},
      {"Resolving deltas:   0% (0/12)", TransferProgress{resolving, 0}},
      {"Updating files:  50% (1/2)", TransferProgress{updating, 50}},
      {"\u00a0 Compressing objects: +7%", TransferProgress{compressing, 7}},
      {"remote:Counting objects:7%", TransferProgress{counting, 7}},
      {"Writing objects: 100%", TransferProgress{writing, 100}},
      {"Writing objects: 101% (x)", std::nullopt},
      {"Writing objects: 300%", std::nullopt},
      {"counting objects: 50%", std::nullopt},
      {"Compressing objects: 5 %", std::nullopt},
      {"Enumerating objects: 5, done.", std::nullopt},
      {"remote: remote: Counting objects: 5%", std::nullopt},
      {"Counting objects : 5%", std::nullopt},
      {"Counting objects: %", std::nullopt},
      {"Counting objects: -5%", std::nullopt},
      {"Counting objects: 99999999999999999999%", std::nullopt},
      {"Counting objects 5%", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_git_progress(c.line), c.progress) << c.line;
}

TEST(OutputLines, CarriageReturnsAndLineFeedsEndLinesWithoutEmptyOnes) {
  OutputLines splitter;
  std::vector<std::string> lines;
  splitter.feed("Receiving objects:  5%\rReceiving obj", lines);
  splitter.feed("ects: 10%\r\n\r\rdone\n\nbad \xff", lines);
  EXPECT_THAT(lines, ElementsAre("Receiving objects:  5%", "Receiving objects: 10%", "done"));
  splitter.finish(lines);
  EXPECT_EQ(lines.back(), "bad \uFFFD");
  splitter.finish(lines);
  EXPECT_EQ(lines.size(), 4u);
}

class NetworkRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work.commit_file("a.txt", "one\n", "first");
    test::run_git_in(std::nullopt, {"init", "--quiet", "--bare", (served / "remote.git").string()});
    work.git({"push", "--quiet", (served / "remote.git").string(), "main"});
  }

  // Runs with progress recorded.
  std::expected<void, GitFailure> run(const GitArgs& args, NetworkRunOptions options = {}) {
    options.progress = [this](TransferStage stage, std::uint8_t percent) {
      progress.push_back({stage, percent});
    };
    return run_git_network(work.str(), args, options);
  }

  static GitArgs alias(const std::string& script) { return {"-c", "alias.probe=!" + script, "probe"}; }

  TempDir dir;
  GitRepo work = GitRepo::init(dir / "work");
  fs::path served = dir / "served";
  Progress progress;
};

TEST_F(NetworkRunTest, ProgressLinesAreReportedAndOnlyTheOtherLinesAreClassified) {
  auto failed = run(alias("printf 'Receiving objects:  45%% (9/20)\\rReceiving objects: 100%% "
                          "(20/20), done.\\n' >&2; echo 'fatal: unable to access "
                          "https://ana:pw@host/x' >&2; echo out; exit 3"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), GitFailure::remoteUnreachable);
  EXPECT_EQ(failed.error().text(), "fatal: unable to access https://***@host/x");
  EXPECT_EQ(progress, (Progress{{TransferStage::receiving, 45}, {TransferStage::receiving, 100}}));

  // Warnings of a run that succeeds are dropped.
  EXPECT_TRUE(run(alias("echo 'warning: redirecting' >&2")));
}

TEST_F(NetworkRunTest, LinesArrivingLongAfterTheExitAreNotPartOfTheFailure) {
  const auto started = std::chrono::steady_clock::now();
  auto failed = run(alias("echo early >&2; (sleep 2; echo late >&2) & exit 1"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), GitFailure(GitFailure::failed, "early"));
  EXPECT_LT(took, 1900ms);  // the run did not wait for the straggler
}

TEST_F(NetworkRunTest, TransportsAndHelpersAreSetAndThePasswordStaysOffTheCommandLine) {
  GitRecorder recorder;
  NetworkRunOptions options;
  options.credentials = {{{"https", "host.example"}, {"ana", "pa ss'word"}},
                         {{"http", "127.0.0.1:9"}, {"bo", "pw"}}};
  ASSERT_TRUE(run({"ls-remote", (served / "remote.git").string()}, options));

  test::RecordedCall call = recorder.last();
  ASSERT_GE(call.argv.size(), 15u);
  EXPECT_THAT(std::vector(call.argv.begin(), call.argv.begin() + 14),
              ElementsAre("-c", "core.fsmonitor=false", "-C", work.str(), "-c",
                          "protocol.ext.allow=never", "-c", "protocol.fd.allow=never", "-c",
                          "credential.https://host.example.helper=", "-c",
                          "credential.http://127.0.0.1:9.helper=", "-c",
                          ::testing::StartsWith("credential.helper=!f() {")));
  EXPECT_EQ(call.argv[14], "ls-remote");
  for (const std::string& arg : call.argv) {
    EXPECT_THAT(arg, Not(HasSubstr("pa ss"))) << arg;
    EXPECT_THAT(arg, Not(HasSubstr("ana"))) << arg;
  }
  EXPECT_EQ(call.var("ASKPASS_COUNT"), "2");
  EXPECT_EQ(call.var("ASKPASS_ORIGIN_0"), "https://host.example");
  EXPECT_EQ(call.var("ASKPASS_USERNAME_0"), "ana");
  EXPECT_EQ(call.var("ASKPASS_PASSWORD_0"), "pa ss'word");
  EXPECT_EQ(call.var("ASKPASS_ORIGIN_1"), "http://127.0.0.1:9");
  EXPECT_EQ(call.var("GIT_ASKPASS"), "");
  EXPECT_EQ(call.session, call.pid);
  const std::string mark = call.var("ASKPASS_MARK").value_or("");
  EXPECT_EQ(mark.size(), 32u);

  // Without credentials the user's helpers stay, and the run's own helper only listens.
  ASSERT_TRUE(run({"ls-remote", (served / "remote.git").string()}));
  call = recorder.last();
  EXPECT_THAT(call.argv, Not(Contains(::testing::EndsWith(".helper="))));
  EXPECT_THAT(call.argv, Contains(::testing::StartsWith("credential.helper=!f() {")));
  EXPECT_EQ(call.var("ASKPASS_COUNT"), "0");
  EXPECT_EQ(call.var("ASKPASS_PASSWORD_0"), std::nullopt);
  EXPECT_NE(call.var("ASKPASS_MARK"), mark);
}

TEST_F(NetworkRunTest, ACancelBeforeTheStartNeverStartsGit) {
  GitRecorder recorder;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  NetworkRunOptions options;
  options.cancel = flag;
  EXPECT_EQ(run({"fetch", (served / "remote.git").string()}, options).error(), GitFailure::cancelled);
  EXPECT_TRUE(recorder.calls().empty());
}

// Whether the process is gone; a zombie waiting for its new parent counts as gone.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(NetworkRunTest, ACancelWhileGitWaitsOnTheNetworkKillsTheWholeGroup) {
  // An ssh that never answers, and that tells us who it is.
  const fs::path ssh = dir / "ssh";
  const fs::path pid_file = dir / "ssh.pid";
  test::write_file(ssh, "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp'\nmv '" +
                            pid_file.string() + ".tmp' '" + pid_file.string() + "'\nexec sleep 60\n");
  fs::permissions(ssh, fs::perms::owner_all);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  NetworkRunOptions options;
  options.cancel = flag;

  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    cancelled_at = std::chrono::steady_clock::now();
    flag->store(true);
  });
  auto result = run({"-c", "core.sshCommand=" + ssh.string(), "fetch", "ssh://example.invalid/x.git"},
                    options);
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  canceller.join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GitFailure::cancelled);
  EXPECT_LT(took, 5s);  // far from the 60 s the ssh would have slept
  const pid_t ssh_pid = std::stoi(test::read_file(pid_file));
  for (int i = 0; i < 100 && !process_gone(ssh_pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(ssh_pid));
}

TEST_F(NetworkRunTest, WhatSshSaysBecomesTheFailureKind) {
  struct Case {
    std::string says;
    GitFailure::Kind kind;
  };
  const Case cases[] = {
      {"git@example.invalid: Permission denied (publickey).", GitFailure::sshKeyRefused},
      {"Host key verification failed.", GitFailure::unknownSshHost},
      {"ssh: Could not resolve hostname example.invalid: Name or service not known",
       GitFailure::remoteUnreachable},
  };
  const fs::path ssh = dir / "ssh";
  for (const Case& c : cases) {
    test::write_file(ssh, "#!/bin/sh\necho '" + c.says + "' >&2\nexit 255\n");
    fs::permissions(ssh, fs::perms::owner_all);
    auto result = run({"-c", "core.sshCommand=" + ssh.string(), "fetch", "ssh://git@example.invalid/x.git"});
    ASSERT_FALSE(result) << c.says;
    EXPECT_EQ(result.error().kind(), c.kind) << c.says;
  }
}

class HttpNetworkRunTest : public NetworkRunTest {
 protected:
  NetworkRunOptions with(std::string username, std::string password, std::string host = "") {
    NetworkRunOptions options;
    if (host.empty()) host = server_origin();
    options.credentials = {{{"http", host.substr(7)}, {std::move(username), std::move(password)}}};
    return options;
  }
  std::string server_origin() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  SmartHttpServer server{served, "alice", "s3cret"};
};

TEST_F(HttpNetworkRunTest, CredentialsAreAskedForAndGivenOnlyThroughTheHelperToTheServerThatAsked) {
  // An askpass program the user may have set must not answer in place of the interface.
  const fs::path askpass = dir / "askpass";
  test::write_file(askpass, "#!/bin/sh\necho s3cret\n");
  fs::permissions(askpass, fs::perms::owner_all);
  test::ScopedEnv ssh_askpass("SSH_ASKPASS", askpass.string());

  const GitArgs list{"ls-remote", server.url("/remote.git")};
  const GitFailure asked(GitFailure::credentialsRequired, server_origin());
  EXPECT_EQ(run(list).error(), asked);  // names the server that asked
  EXPECT_EQ(run(list, with("alice", "wrong")).error(), asked);
  EXPECT_TRUE(run(list, with("alice", "s3cret")));

  // A pair typed for another origin is not handed out, even on the same host.
  const int before = server.requests_with_credentials();
  EXPECT_EQ(run(list, with("alice", "s3cret", "http://127.0.0.1:1")).error(), asked);
  EXPECT_EQ(server.requests_with_credentials(), before);

  using namespace std::string_literals;
  for (auto [username, password] : {std::pair{"alice"s, "s3cret\n"s}, {"al\rice"s, "s3cret"s},
                                    {"alice"s, "s3\0cret"s}}) {
    EXPECT_EQ(run(list, with(username, password)).error(), asked);
  }
  EXPECT_EQ(server.requests_with_credentials(), before);  // refused before git started
}

TEST_F(HttpNetworkRunTest, AStoredPairOfTheUsersHelperNeverShadowsTheTypedOne) {
  const fs::path store = dir / "store";
  test::write_file(store, "http://alice:stale@127.0.0.1%3a" + std::to_string(server.port()) + "\n");
  work.git({"config", "credential.helper", "store --file " + store.string()});
  const GitArgs list{"ls-remote", server.url("/remote.git")};
  EXPECT_EQ(run(list).error(), GitFailure(GitFailure::credentialsRequired, server_origin()));
  EXPECT_TRUE(run(list, with("alice", "s3cret")));
}

TEST_F(HttpNetworkRunTest, ARedirectToAnotherHostGetsNoCredentialsAndIsNamed) {
  test::FakeService redirect;
  redirect.otherwise([this](const test::RecordedRequest& request) {
    return test::ScriptedAnswer{.status = 302, .headers = {{"Location", server.url(request.target)}}};
  });
  NetworkRunOptions options = with("alice", "s3cret", "http://127.0.0.1:" + std::to_string(redirect.port()));
  auto result = run({"ls-remote", redirect.url("/remote.git")}, options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GitFailure(GitFailure::credentialsRequired, server_origin()));
  EXPECT_FALSE(redirect.requests().empty());
  EXPECT_GT(server.requests(), 0);  // git did follow the redirect
  EXPECT_EQ(server.requests_with_credentials(), 0);
}

TEST_F(NetworkRunTest, ApprovedCredentialsGoToTheUsersHelperUnlessTheyHoldALineBreak) {
  const fs::path store = dir / "store";
  work.git({"config", "credential.helper", "store --file " + store.string()});
  ASSERT_TRUE(git_credential_approve(work.str(), "https://host.example/x.git", {"ana", "pw"}));
  EXPECT_EQ(test::read_file(store), "https://ana:pw@host.example\n");

  fs::remove(store);
  auto refused = git_credential_approve(work.str(), "https://host.example/x.git", {"ana", "pw\nx"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), GitFailure::failed);
  EXPECT_FALSE(fs::exists(store));

  auto unreadable = git_credential_approve(work.str(), "://ana:pw@x", {"ana", "pw"});
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().text(), Not(HasSubstr("ana:pw")));
}

TEST_F(NetworkRunTest, RemotesAreAddedReadChangedAndRemoved) {
  const std::string folder = work.str();
  ASSERT_TRUE(git_add_remote(folder, "origin", "https://host.example/x.git"));
  EXPECT_EQ(git_add_remote(folder, "origin", "https://other.example/y.git").error(),
            GitFailure::nameInUse);
  EXPECT_EQ(git_remote_url(folder, "origin"), "https://host.example/x.git");
  EXPECT_EQ(git_remote_url(folder, std::nullopt), "https://host.example/x.git");

  // After "--", an address that looks like an option is still an address.
  ASSERT_TRUE(git_add_remote(folder, "odd", "-x"));
  EXPECT_EQ(git_remote_url(folder, "odd"), "-x");
  ASSERT_TRUE(git_set_remote_url(folder, "odd", "--upload-pack=y"));
  EXPECT_EQ(git_remote_url(folder, "odd"), "--upload-pack=y");
  ASSERT_TRUE(git_remove_remote(folder, "odd"));

  auto missing = git_remove_remote(folder, "odd");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), GitFailure::failed);
  EXPECT_THAT(missing.error().text(), HasSubstr("odd"));
  EXPECT_EQ(git_remote_url(folder, "odd").error(), GitFailure::failed);
  EXPECT_EQ(git_remote_names(folder), (std::vector<std::string>{"origin"}));
}

TEST_F(NetworkRunTest, TheDefaultRemoteAndItsAddressesFollowGitsChoice) {
  const std::string folder = work.str();
  EXPECT_EQ(git_default_remote(folder, RemoteDirection::push), "origin");
  ASSERT_TRUE(git_add_remote(folder, "up", "https://up.example/x.git"));
  work.git({"config", "branch.main.remote", "up"});
  EXPECT_EQ(git_default_remote(folder, RemoteDirection::fetch), "up");
  EXPECT_EQ(git_default_remote(folder, RemoteDirection::push), "up");
  work.git({"config", "remote.pushDefault", "pd"});
  EXPECT_EQ(git_default_remote(folder, RemoteDirection::push), "pd");
  work.git({"config", "branch.main.pushRemote", "pr"});
  EXPECT_EQ(git_default_remote(folder, RemoteDirection::push), "pr");
  EXPECT_EQ(git_default_remote(folder, RemoteDirection::fetch), "up");

  EXPECT_EQ(git_remote_addresses(folder, "up", RemoteDirection::push),
            (std::vector<std::string>{"https://up.example/x.git"}));
  work.git({"remote", "set-url", "--add", "--push", "up", "https://push1.example/x"});
  work.git({"remote", "set-url", "--add", "--push", "up", "https://push2.example/x"});
  EXPECT_EQ(git_remote_addresses(folder, "up", RemoteDirection::push),
            (std::vector<std::string>{"https://push1.example/x", "https://push2.example/x"}));
  EXPECT_EQ(git_remote_addresses(folder, "up", RemoteDirection::fetch),
            (std::vector<std::string>{"https://up.example/x.git"}));
  EXPECT_FALSE(git_remote_addresses(folder, "nope", RemoteDirection::fetch));
}

}  // namespace
}  // namespace tarnbeck::infra
