#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include "app/fake_invocation.h"
#include "support/command_outcome.h"
#include "application/workspace_service.h"
#include "atlassian/authorization.h"
#include "support/sign_in.h"

namespace tarnbeck::app {
namespace {

using nlohmann::json;
using test::browse;
using test::get_request;
using test::query_value;
using test::SignInService;

constexpr std::string_view kTokens = R"({"access_token":"A","refresh_token":"R","expires_in":3600})";

class AuthorizationCommands : public ::testing::Test {
 protected:
  explicit AuthorizationCommands(SignInService::Mode mode = SignInService::loopback) : signin(mode) {
    shell.state().manage(signin.service);
    signin.fake.on("POST", "/oauth/token", {.body = std::string(kTokens)});
    signin.fake.on("GET", "/user", {.body = R"({"name":"Ann"})"});
    signin.fake.on("POST", "/login/device/code",
                   {.body = R"({"device_code":"D","user_code":"WDJB-MJHT","verification_uri":"https://github.com/login/device"})"});
  }

  std::shared_ptr<testing::Answer> send(const std::string& name, json arguments = json::object()) {
    auto [invocation, answer] = testing::make_call(shell, name, std::move(arguments));
    EXPECT_TRUE(ipc_dispatcher(std::move(invocation)));
    return answer;
  }
  testing::CommandOutcome call(const std::string& name, json arguments = json::object()) {
    auto answer = send(name, std::move(arguments));
    EXPECT_TRUE(answer->wait());
    std::lock_guard lock(answer->mutex);
    return {answer->resolved, answer->text};
  }

  SignInService signin;
  testing::FakeShell shell;
};

TEST_F(AuthorizationCommands, ArgumentsAreRefusedByTheCommandLayerBeforeAnythingRuns) {
  struct Case {
    std::string name;
    json arguments;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"begin_atlassian_authorization", json::object()},
           {"begin_atlassian_authorization", {{"product", "GitLab"}}},
           {"begin_atlassian_authorization", {{"product", "github"}}},
           {"begin_atlassian_authorization", {{"product", 2}}},
           {"choose_jira_site", {{"id", 7}}},
           {"choose_azure_organization", json::object()},
       }) {
    const testing::CommandOutcome outcome = call(c.name, c.arguments);
    EXPECT_FALSE(outcome.resolved);
    EXPECT_TRUE(outcome.value().is_string()) << c.name << " " << c.arguments;
  }
  EXPECT_EQ(signin.listener().generation.load(), 0u);
}

TEST_F(AuthorizationCommands, AnswersAddressesAccountsAndFailuresInTheirForms) {
  const testing::CommandOutcome address = call("begin_atlassian_authorization", {{"product", "gitlab"}});
  ASSERT_TRUE(address.resolved) << address.text;
  const std::string url = address.value().get<std::string>();
  EXPECT_TRUE(url.starts_with(signin.fake.url("/oauth/authorize?client_id=gitlab-id&redirect_uri="))) << url;

  auto completion = send("complete_gitlab_authorization");
  browse(signin.listener().bound_port.load(), get_request("/callback?code=c&state=" + query_value(url, "state")));
  ASSERT_TRUE(completion->wait());
  EXPECT_TRUE(completion->resolved);
  EXPECT_EQ(completion->text, R"({"displayName":"Ann","method":"oauth"})");

  const testing::CommandOutcome device = call("begin_github_authorization");
  EXPECT_EQ(device.text, R"({"userCode":"WDJB-MJHT","verificationUri":"https://github.com/login/device","expiresIn":900})");
  EXPECT_EQ(call("cancel_atlassian_authorization").text, "null");
  const testing::CommandOutcome cancelled = call("complete_github_authorization");
  EXPECT_EQ(cancelled.text, R"({"code":"cancelled","message":"l'échange a été arrêté"})");
  EXPECT_EQ(call("choose_jira_site", {{"id", "A"}}).code(), "notConnected");
}

class WaitingCompletions : public AuthorizationCommands {
 protected:
  WaitingCompletions() : AuthorizationCommands(SignInService::deep_link) {}
};

TEST_F(WaitingCompletions, LeaveQuickCommandsAnsweringAndEndTogetherOnCancel) {
  test::TempDir config;
  shell.state().manage(std::make_shared<application::WorkspaceService>(config / "workspace.json",
                                                                        config / "repository-icons"));
  ASSERT_TRUE(call("begin_atlassian_authorization", {{"product", "jira"}}).resolved);
  auto first = send("complete_jira_authorization");
  auto second = send("complete_jira_authorization");

  const testing::CommandOutcome workspace = call("get_workspace");
  EXPECT_TRUE(workspace.resolved) << workspace.text;
  EXPECT_FALSE(first->wait(std::chrono::milliseconds(50)));
  EXPECT_FALSE(second->wait(std::chrono::milliseconds(0)));

  EXPECT_TRUE(call("cancel_atlassian_authorization").resolved);
  for (const auto& waiting : {first, second}) {
    ASSERT_TRUE(waiting->wait());
    const testing::CommandOutcome outcome{waiting->resolved, waiting->text};
    EXPECT_EQ(outcome.code(), "cancelled");
  }
}

// The program's own port, as a build without an account service uses it; one test at a time
// binds it (see CMakeLists.txt).
class FixedCallbackPortCommands : public AuthorizationCommands {
 protected:
  FixedCallbackPortCommands() { signin.listener().configured_port = atlassian::kLoopbackCallbackPort; }
};

TEST_F(FixedCallbackPortCommands, ASecondSignInRightAfterTheFirstBindsThePortAgain) {
  for (int round = 0; round < 2; ++round) {
    const testing::CommandOutcome address = call("begin_atlassian_authorization", {{"product", "gitlab"}});
    ASSERT_TRUE(address.resolved) << address.text << " (port 51789 in use by another program: rerun)";
    const std::string url = address.value().get<std::string>();
    EXPECT_EQ(query_value(url, "redirect_uri"), "http%3A%2F%2Flocalhost%3A51789%2Fcallback");
    auto completion = send("complete_gitlab_authorization");
    EXPECT_EQ(browse(atlassian::kLoopbackCallbackPort,
                     get_request("/callback?code=c&state=" + query_value(url, "state")))
                  .status_line,
              "HTTP/1.1 200 OK");
    ASSERT_TRUE(completion->wait());
    EXPECT_TRUE(completion->resolved) << round << " " << completion->text;
  }
}

}  // namespace
}  // namespace tarnbeck::app
