#include <gtest/gtest.h>

#include "app/commands/hosting_fixture.h"
#include "atlassian/connections.h"

namespace tarnbeck::app {
namespace {

using atlassian::AccountMethod;
using atlassian::OAuthProvider;
using nlohmann::json;
using test::ScriptedAnswer;

using AccountCommands = HostingCommandTest;

TEST_F(AccountCommands, AGitHubTokenIsProvenTrimmedThenStoredAndListed) {
  fake.on("GET", "/github/user", {.body = R"({"login":"ann"})"});
  const auto outcome = call("connect_github", {{"token", "tok\n"}});
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  EXPECT_EQ(outcome.text, R"({"displayName":"ann","method":"token"})");
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(stored("github"), "tok");
  EXPECT_EQ(settings_text(),
            "{\n  \"version\": 1,\n  \"jira\": null,\n  \"bitbucket\": null,\n  \"github\": {\n"
            "    \"displayName\": \"ann\",\n    \"method\": \"apiToken\"\n  },\n  \"linkIssues\": true\n}");
  EXPECT_EQ(call("atlassian_settings").value()["github"], json::parse(outcome.text));
}

TEST_F(AccountCommands, TokensAreCheckedBeforeAnyRequest) {
  fake.on("GET", "/gitlab/api/v4/user", {.body = R"({"name":"Ann"})"});
  for (const std::string& token : {std::string(4097, 'x'), std::string("a b"), std::string("a\tb"),
                                   std::string("   "), std::string("tok\x01")}) {
    EXPECT_EQ(code_without_request("connect_gitlab", {{"token", token}}), "invalidAccount") << token.size();
  }
  const auto longest = call("connect_gitlab", {{"token", std::string(4096, 'x')}});
  EXPECT_TRUE(longest.resolved) << longest.text;
  EXPECT_EQ(stored("gitlab"), "morceaux:5") << "a long token goes into pieces";
  EXPECT_EQ(call("atlassian_settings").value()["gitlab"], json::parse(longest.text));
}

TEST_F(AccountCommands, AzureOrganisationsAndBitbucketAddressesAreAccountFailures) {
  for (const std::string& organization : {std::string("-org"), std::string("org-"), std::string("a b"),
                                          std::string(51, 'o'), std::string("")}) {
    EXPECT_EQ(code_without_request("connect_azure", {{"organization", organization}, {"token", "tok"}}),
              "invalidAccount")
        << organization;
  }
  for (const char* email : {"@example.com", "ann@example", "ann@example.com.", "ann@.example.com", "a nn@x.io"}) {
    EXPECT_EQ(code_without_request("connect_bitbucket", {{"email", email}, {"token", "tok"}}), "invalidAccount")
        << email;
  }
}

TEST_F(AccountCommands, AzureAndBitbucketProveWithBasicAndKeepTheirTrimmedCoordinates) {
  fake.on("GET", "/azure/my-org/_apis/connectionData",
          {.body = R"({"authenticatedUser":{"providerDisplayName":"Ann A."}})"});
  fake.on("GET", "/bitbucket/2.0/user", {.body = R"({"display_name":"Ann B."})"});

  const auto azure = call("connect_azure", {{"organization", " my-org "}, {"token", " tok "}});
  ASSERT_TRUE(azure.resolved) << azure.text;
  EXPECT_EQ(azure.text, R"({"organization":"my-org","displayName":"Ann A.","method":"token"})");
  EXPECT_EQ(requests().at(0).header("Authorization"), "Basic OnRvaw==");

  const auto bitbucket = call("connect_bitbucket", {{"email", " ann@example.com "}, {"token", "tok"}});
  ASSERT_TRUE(bitbucket.resolved) << bitbucket.text;
  EXPECT_EQ(bitbucket.text, R"({"email":"ann@example.com","displayName":"Ann B.","method":"token"})");
  EXPECT_EQ(requests().at(1).header("Authorization"),
            atlassian::basic_auth_header("ann@example.com", "tok"));
  EXPECT_EQ(stored("azure"), "tok");
  EXPECT_EQ(stored("bitbucket"), "tok");
}

TEST_F(AccountCommands, JiraProvesOnItsSiteAndIsNamedByTheAddressWithoutADisplayName) {
  fake.on("GET", "/rest/api/3/myself", {.body = R"({"accountId":"x"})"});
  const std::string site = "http://localhost:" + std::to_string(fake.port());
  const auto outcome = call("connect_jira", {{"site", site + "/"}, {"email", "ann@example.com"}, {"token", "tok"}});
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  EXPECT_EQ(outcome.value(), (json{{"site", site}, {"email", "ann@example.com"}, {"displayName", "ann@example.com"},
                                   {"method", "token"}}));
  ASSERT_EQ(targets(), std::vector<std::string>{"GET /rest/api/3/myself"});
  EXPECT_EQ(requests()[0].header("Authorization"), atlassian::basic_auth_header("ann@example.com", "tok"));
}

TEST_F(AccountCommands, TheJiraSiteIsCheckedFirst) {
  for (const char* site : {"exa mple.atlassian.net", "ftp://example.atlassian.net", "http://example.atlassian.net"}) {
    EXPECT_EQ(code_without_request("connect_jira", {{"site", site}, {"email", "bad"}, {"token", "a b"}}), "invalidSite")
        << site;
  }
  EXPECT_EQ(code_without_request("connect_jira", {{"site", "example.atlassian.net"}, {"email", "bad"}, {"token", "t"}}),
            "invalidAccount");
}

TEST_F(AccountCommands, ARefusedTokenLeavesTheEarlierConnectionAsItWas) {
  ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::gitlab, "old"));
  ASSERT_TRUE(atlassian::save_gitlab_account(*service, {"Ann", AccountMethod::apiToken}));
  const std::string before = settings_text();
  fake.on("GET", "/gitlab/api/v4/user", {.status = 401});
  EXPECT_EQ(call("connect_gitlab", {{"token", "wrong"}}).code(), "unauthorized");
  EXPECT_EQ(stored("gitlab"), "old");
  EXPECT_EQ(settings_text(), before);
  start();
  EXPECT_EQ(call("atlassian_settings").value()["gitlab"], (json{{"displayName", "Ann"}, {"method", "token"}}));
}

TEST_F(AccountCommands, ASettingsFileThatCannotBeWrittenIsAStorageFailureAndARepeatCompletesIt) {
  fake.on("GET", "/github/user", {.body = R"({"login":"ann"})"});
  test::write_file(config, "not a folder");
  const auto failed = call("connect_github", {{"token", "tok"}});
  EXPECT_EQ(failed.code(), "storage") << failed.text;
  EXPECT_EQ(stored("github"), "tok") << "the proven token is kept";
  EXPECT_EQ(call("disconnect_github").code(), "storage");
  EXPECT_FALSE(stored("github"));

  std::filesystem::remove(config);
  EXPECT_TRUE(call("connect_github", {{"token", "tok"}}).resolved);
  EXPECT_EQ(call("atlassian_settings").value()["github"]["displayName"], "ann");
}

TEST_F(AccountCommands, ATokenReplacesABrowserConnectionAndItsCloudId) {
  ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::jira, "refresh"));
  ASSERT_TRUE(atlassian::save_jira_account(
      *service, {.site = "https://example.atlassian.net", .cloud_id = "abc-123", .email = "", .display_name = "Ann",
                 .method = AccountMethod::oauth}));
  ASSERT_TRUE(atlassian::store_token_set(*service, OAuthProvider::jira, {.access_token = "cached", .expires_in = 3600}));
  ASSERT_NE(settings_text().find("cloudId"), std::string::npos);

  fake.on("GET", "/rest/api/3/myself", {.body = R"({"displayName":"Ann"})"});
  const std::string site = "http://127.0.0.1:" + std::to_string(fake.port());
  ASSERT_TRUE(call("connect_jira", {{"site", site}, {"email", "ann@example.com"}, {"token", "tok"}}).resolved);
  EXPECT_EQ(settings_text().find("cloudId"), std::string::npos) << settings_text();
  EXPECT_EQ(stored("jira"), "tok");
  EXPECT_FALSE(service->token_cache.value.contains("jira")) << "the browser connection's access token is gone";

  // Later Jira requests go to the site with the token.
  fake.on("GET", "/rest/api/3/project/search?startAt=0&maxResults=100", {.body = R"({"values":[{"key":"ABC"}]})"});
  EXPECT_EQ(call("jira_projects").text, R"(["ABC"])");
  EXPECT_EQ(requests().back().header("Authorization"), atlassian::basic_auth_header("ann@example.com", "tok"));
}

TEST_F(AccountCommands, WithoutAFileTheSettingsAreEmptyAndNothingIsCreated) {
  const auto outcome = call("atlassian_settings");
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  EXPECT_EQ(outcome.text,
            R"({"jira":null,"bitbucket":null,"gitlab":null,"github":null,"azure":null,"linkIssues":true,)"
            R"("oauth":{"jira":false,"bitbucket":false,"gitlab":false,"github":false,"azure":false}})");
  EXPECT_EQ(settings_text(), "(none)");
}

TEST_F(AccountCommands, BrowserSignInFollowsTheBuildsRegistrations) {
  atlassian::OAuthSettings settings;
  settings.jira_client = atlassian::OAuthClient{"jid", ""};
  settings.bitbucket_client = atlassian::OAuthClient{"bid", "secret"};
  settings.github_client_id = "gh";
  auto sign_in = atlassian::browser_sign_in(settings);
  EXPECT_FALSE(sign_in.jira) << "a public client needs the account service";
  EXPECT_TRUE(sign_in.bitbucket);
  EXPECT_FALSE(sign_in.gitlab);
  EXPECT_TRUE(sign_in.github);
  EXPECT_FALSE(sign_in.azure);

  settings.account_service = "https://accounts.example";
  settings.gitlab_client_id = "gl";
  settings.azure_client_id = "az";
  sign_in = atlassian::browser_sign_in(settings);
  EXPECT_TRUE(sign_in.jira && sign_in.bitbucket && sign_in.gitlab && sign_in.github && sign_in.azure);
}

TEST_F(AccountCommands, AccountsShowTheirMethodAndNeverTheCloudId) {
  ASSERT_TRUE(atlassian::save_jira_account(
      *service, {.site = "https://example.atlassian.net", .cloud_id = "abc", .display_name = "Ann",
                 .method = AccountMethod::oauth}));
  ASSERT_TRUE(atlassian::save_bitbucket_account(*service, {"", "Bo", AccountMethod::oauth}));
  ASSERT_TRUE(atlassian::save_azure_account(*service, {"org", "Cy", AccountMethod::apiToken}));
  start();
  const auto settings = nlohmann::ordered_json::parse(call("atlassian_settings").text);
  EXPECT_EQ(settings["jira"].dump(),
            R"({"site":"https://example.atlassian.net","email":"","displayName":"Ann","method":"oauth"})");
  EXPECT_EQ(settings["bitbucket"].dump(), R"({"email":"","displayName":"Bo","method":"oauth"})");
  EXPECT_EQ(settings["azure"].dump(), R"({"organization":"org","displayName":"Cy","method":"token"})");
  EXPECT_TRUE(settings["gitlab"].is_null());
}

TEST_F(AccountCommands, DisconnectingWithoutAFileWritesTheDefaults) {
  const auto outcome = call("disconnect_gitlab");
  ASSERT_TRUE(outcome.resolved) << outcome.text;
  EXPECT_EQ(outcome.text, "null");
  EXPECT_EQ(settings_text(), "{\n  \"version\": 1,\n  \"jira\": null,\n  \"bitbucket\": null,\n  \"linkIssues\": true\n}");
  EXPECT_TRUE(requests().empty());
}

TEST_F(AccountCommands, DisconnectingForgetsEverythingOfTheServiceAndNothingElse) {
  ASSERT_TRUE(atlassian::store_secret(*service, OAuthProvider::gitlab, std::string(2500, 'r')));
  ASSERT_EQ(stored("gitlab"), "morceaux:3");
  ASSERT_TRUE(atlassian::save_gitlab_account(*service, {"Ann", AccountMethod::oauth}));
  ASSERT_TRUE(atlassian::store_token_set(*service, OAuthProvider::gitlab, {.access_token = "acc", .expires_in = 3600}));
  ASSERT_TRUE(atlassian::save_github_account(*service, {"Bo", AccountMethod::apiToken}));
  ASSERT_TRUE(call("set_link_issues", {{"enabled", false}}).resolved);

  ASSERT_TRUE(call("disconnect_gitlab").resolved);
  for (const char* account : {"gitlab", "gitlab.1", "gitlab.2", "gitlab.3"}) EXPECT_FALSE(stored(account)) << account;
  EXPECT_FALSE(service->token_cache.value.contains("gitlab"));
  EXPECT_FALSE(service->secret_cache.value.contains("gitlab"));
  EXPECT_EQ(call("hosted_repositories", {{"forge", "gitlab"}}).code(), "notConnected");
  const json settings = call("atlassian_settings").value();
  EXPECT_TRUE(settings["gitlab"].is_null());
  EXPECT_FALSE(settings["github"].is_null());
  EXPECT_EQ(settings["linkIssues"], false);
  EXPECT_TRUE(requests().empty()) << "no service is contacted";
  EXPECT_TRUE(call("disconnect_gitlab").resolved) << "a repeat is no failure";
}

TEST_F(AccountCommands, TheLinkingChoiceSurvivesARestartAndTakesOnlyABoolean) {
  ASSERT_TRUE(call("set_link_issues", {{"enabled", false}}).resolved);
  start();
  EXPECT_EQ(call("atlassian_settings").value()["linkIssues"], false);
  const std::string before = settings_text();
  expect_argument_failure("set_link_issues", {{"enabled", "true"}});
  expect_argument_failure("set_link_issues", json::object());
  EXPECT_EQ(settings_text(), before);
}

TEST_F(AccountCommands, ArgumentsOfTheWrongTypeStopTheConnectionBeforeAnything) {
  expect_argument_failure("connect_github", {{"token", 12}});
  expect_argument_failure("connect_jira", {{"site", "example.atlassian.net"}, {"token", "tok"}});
  expect_argument_failure("connect_azure", {{"organization", nullptr}, {"token", "tok"}});
}

}  // namespace
}  // namespace tarnbeck::app
