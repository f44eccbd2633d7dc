#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/dispatcher.h"
#include "app/fake_invocation.h"
#include "support/command_outcome.h"
#include "application/services.h"
#include "application/workspace_service.h"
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

class CloneCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.state().manage(workspace);
    shell.state().manage(remotes);
    GitRepo source = GitRepo::init(dir / "source");
    source.commit_file("a.txt", "one\n", "first");
    test::run_git_in(std::nullopt, {"clone", "--quiet", "--bare", source.str(), origin.string()});
    fs::create_directory(parent);
  }

  std::shared_ptr<testing::Answer> start(json request, json credentials = nullptr) {
    auto [invocation, answer] = testing::make_call(
        shell, "clone_repository",
        {{"request", std::move(request)}, {"credentials", std::move(credentials)}, {"operationId", "c"}});
    EXPECT_TRUE(ipc_dispatcher(std::move(invocation)));
    return answer;
  }
  static Outcome outcome_of(testing::Answer& answer) {
    EXPECT_TRUE(answer.wait(60s));
    std::lock_guard lock(answer.mutex);
    return {answer.resolved, answer.text};
  }
  Outcome clone(const std::string& name, const std::string& url, json credentials = nullptr) {
    return outcome_of(*start(request(name, url), std::move(credentials)));
  }
  json request(const std::string& name, const std::string& url) {
    return {{"url", url}, {"parent", parent.string()}, {"name", name}};
  }
  std::vector<std::string> listed() { return workspace->load()->repositories; }
  bool registered() { return remotes->unregister_operation("c") != nullptr; }

  // A stand-in ssh that serves `origin` slowly after saying it started.
  std::string slow_ssh_url(const std::string& body) {
    const fs::path ssh = dir / "ssh";
    test::write_file(ssh, "#!/bin/sh\ntouch '" + started.string() + "'\n" + body);
    fs::permissions(ssh, fs::perms::owner_all);
    ssh_command.emplace("GIT_SSH_COMMAND", ssh.string());
    return "ssh://example.invalid" + origin.string();
  }
  void wait_for(const fs::path& file) {
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(file)) << file;
  }

  TempDir dir;
  fs::path origin = dir / "origin.git";
  fs::path parent = dir / "parent";
  fs::path started = dir / "ssh.started";
  std::optional<test::ScopedEnv> ssh_command;
  testing::FakeShell shell;
  TempDir config;
  std::shared_ptr<application::WorkspaceService> workspace =
      std::make_shared<application::WorkspaceService>(config / "workspace.json", config / "icons");
  std::shared_ptr<application::RemoteService> remotes = std::make_shared<application::RemoteService>();
};

TEST_F(CloneCommand, RequestsAreCheckedBeforeAnythingRunsOrIsMade) {
  GitRecorder recorder;
  const std::string url = origin.string();
  struct Case {
    json request;
    std::string code;
  };
  const Case cases[] = {
      {request("app", "  -x "), "invalidRemoteUrl"},
      {request("app", "ext::sh -c x"), "invalidRemoteUrl"},
      {request("-x", "  "), "invalidRemoteUrl"},
      {request("app.", url), "invalidPath"},
      {request("app ", url), "invalidPath"},
      {request("a|b", url), "invalidPath"},
      {request(".Git", url), "invalidPath"},
      {request("..", url), "invalidPath"},
      {request("-app", url), "invalidPath"},
      {request("a/b", url), "invalidPath"},
      {request("a:b", url), "invalidPath"},
      {request("a\x01", url), "invalidPath"},
      {request("", url), "invalidPath"},
      {{{"url", url}, {"parent", " \t"}, {"name", "app"}}, "invalidPath"},
      // A relative parent would be read against the program's own working folder.
      {{{"url", url}, {"parent", "code"}, {"name", "app"}}, "invalidPath"},
      {{{"url", url}, {"parent", "./code/"}, {"name", "app"}}, "invalidPath"},
      {{{"url", url}, {"parent", " /abs"}, {"name", "app"}}, "invalidPath"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(*start(c.request)).code(), c.code) << c.request;
  EXPECT_TRUE(recorder.calls().empty());
  EXPECT_TRUE(fs::is_empty(parent));
  EXPECT_FALSE(outcome_of(*start({{"url", url}, {"parent", parent.string()}})).resolved);
}

TEST_F(CloneCommand, ClonesIntoANewOrEmptyFolderAndListsItOnce) {
  GitRecorder recorder;
  Outcome cloned = clone(" app", "  " + origin.string() + " \n");
  ASSERT_TRUE(cloned.resolved) << cloned.text;
  const std::string path = (parent / " app").string();
  EXPECT_EQ(cloned.value()["path"], path);
  EXPECT_EQ(cloned.value()["folderName"], " app");
  EXPECT_EQ(test::read_file(parent / " app" / "a.txt"), "one\n");
  const auto argv = recorder.calls().front().argv;
  EXPECT_THAT(std::vector(argv.end() - 5, argv.end()),
              ::testing::ElementsAre("clone", "--progress", "--", origin.string(), path));
  const auto folder = std::ranges::find(argv, "-C");
  ASSERT_NE(folder, argv.end());
  EXPECT_EQ(*std::next(folder), parent.string());  // git runs in the parent folder

  fs::create_directory(parent / "my app");
  ASSERT_TRUE(clone("my app", origin.string()).resolved);
  EXPECT_EQ(listed(), (std::vector<std::string>{path, (parent / "my app").string()}));
  EXPECT_FALSE(registered());
}

TEST_F(CloneCommand, AListedButMissingRepositoryIsAnsweredWithoutAListingTwice) {
  const std::string path = (parent / "app").string();
  ASSERT_TRUE(workspace->update([&](domain::Workspace& w) { domain::add_repository_entry(w, path); }));
  Outcome cloned = clone("app", origin.string());
  ASSERT_TRUE(cloned.resolved) << cloned.text;
  EXPECT_EQ(cloned.value()["path"], path);
  EXPECT_EQ(listed(), std::vector<std::string>{path});
}

TEST_F(CloneCommand, DestinationsThatAreNotFreeAreLeftAsTheyWere) {
  fs::create_directory(parent / "taken");
  test::write_file(parent / "taken" / ".hidden", "mine\n");
  test::write_file(parent / "file", "mine\n");
  EXPECT_EQ(clone("taken", origin.string()).code(), "directoryNotEmpty");
  EXPECT_FALSE(registered());
  Outcome file = clone("file", origin.string());
  EXPECT_EQ(file.code(), "git");
  EXPECT_EQ(file.message(), "Not a directory (os error 20)");
  EXPECT_FALSE(registered());
  EXPECT_EQ(test::read_file(parent / "taken" / ".hidden"), "mine\n");
  EXPECT_EQ(test::read_file(parent / "file"), "mine\n");

  Outcome nested = outcome_of(*start({{"url", origin.string()},
                                      {"parent", (parent / "gone" / "deeper").string() + "/"},
                                      {"name", "app"}}));
  EXPECT_EQ(nested.message(), "le dossier " + (parent / "gone" / "deeper").string() + " est introuvable");
  EXPECT_FALSE(fs::exists(parent / "gone"));
  EXPECT_EQ(clone("app", (dir / "nowhere.git").string()).code(), "remoteUnreachable");
  EXPECT_FALSE(fs::exists(parent / "app"));
  EXPECT_TRUE(listed().empty());
}

TEST_F(CloneCommand, ACancelWhileReceivingRemovesTheDestinationEvenAnEmptyFolderOfBefore) {
  GitRepo source = GitRepo::open(dir / "source");
  std::string noise(3 << 20, '\0');
  std::ifstream("/dev/urandom", std::ios::binary).read(noise.data(), static_cast<std::streamsize>(noise.size()));
  source.commit_file("noise.bin", noise, "noise");
  source.git({"push", "--quiet", origin.string(), "main"});
  const std::string url = slow_ssh_url(
      "for last; do :; done\n"
      "eval \"$last\" | perl -e 'while (sysread(STDIN, $b, 8192)) {"
      " syswrite(STDOUT, $b); select(undef, undef, undef, 0.02) }'\n");

  fs::create_directory(parent / "empty");
  for (const char* name : {"fresh", "empty"}) {
    const std::size_t seen = shell.calls_of("emit").size();
    auto answer = start(request(name, url));
    bool receiving = false;
    for (int i = 0; i < 1500 && !receiving; ++i) {
      std::this_thread::sleep_for(10ms);
      const auto emitted_events = shell.calls_of("emit");
      for (std::size_t e = seen; e < emitted_events.size(); ++e) {
        const auto& emitted = emitted_events[e];
        receiving |= json::parse(emitted.detail).value("stage", "") == "receiving";
      }
    }
    ASSERT_TRUE(receiving);
    remotes->cancel("c");
    EXPECT_EQ(outcome_of(*answer).code(), "cancelled") << name;
    EXPECT_FALSE(fs::exists(parent / name)) << name;
  }
  EXPECT_TRUE(listed().empty());
}

TEST_F(CloneCommand, FilesThatAppearInAFolderOfBeforeSurviveAFailedClone) {
  const std::string url = slow_ssh_url("exec sleep 60\n");
  fs::create_directory(parent / "app");
  auto answer = start(request("app", url));
  wait_for(started);
  ASSERT_TRUE(fs::exists(parent / "app" / ".git"));
  test::write_file(parent / "app" / "notes.txt", "mine\n");
  remotes->cancel("c");
  EXPECT_EQ(outcome_of(*answer).code(), "cancelled");
  EXPECT_FALSE(fs::exists(parent / "app" / ".git"));
  EXPECT_EQ(test::read_file(parent / "app" / "notes.txt"), "mine\n");
}

TEST_F(CloneCommand, AnAuthenticatedCloneLeavesNothingUntilTheCredentialsComeThenStoresThem) {
  TempDir served;
  test::run_git_in(std::nullopt, {"clone", "--quiet", "--bare", origin.string(), (served / "x.git").string()});
  test::SmartHttpServer server(served.path(), "alice", "s3cret");
  const fs::path store = dir / "store";
  test::write_file(dir / "global", "[include]\n\tpath = " + test::isolated_global_config().string() +
                                       "\n[credential]\n\thelper = store --file " + store.string() + "\n");
  test::ScopedEnv global("GIT_CONFIG_GLOBAL", (dir / "global").string());
  const std::string url = server.url("/x.git");

  Outcome asked = clone("app", url);
  EXPECT_EQ(asked.code(), "authRequired");
  EXPECT_EQ(asked.value()["host"], "http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(asked.value()["save"], "available");
  EXPECT_FALSE(fs::exists(parent / "app"));
  Outcome cloned = clone("app", " " + url + " ", {{"username", "alice"}, {"password", "s3cret"}, {"save", true}});
  ASSERT_TRUE(cloned.resolved) << cloned.text;
  EXPECT_EQ(test::read_file(parent / "app" / "a.txt"), "one\n");
  EXPECT_EQ(test::read_file(store), "http://alice:s3cret@127.0.0.1%3a" + std::to_string(server.port()) + "\n");
  EXPECT_FALSE(registered());
}

}  // namespace
}  // namespace tarnbeck::app
