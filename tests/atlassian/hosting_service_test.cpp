/*
 * Checks how the hosting setup is assembled from environment variables, a config folder, a
 * credential store and an optional account service address. Tests pass a small map in place of the
 * process environment, so variables set on the machine do not affect them. They follow a variable
 * to the base address, client id or secret name it ends up in, and check which fallback applies
 * when a value is refused. The last two tests cover how a sign-in returns to the program: through
 * a loopback listener, or through a deep link when an account service is accepted.
 */
#include "atlassian/hosting_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace tarnbeck::atlassian {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// The returned reader owns its map, so it stays valid after the caller's variables are gone. A
// name that is not in the map gives nullopt, which keeps an unset variable apart from one that is
// set.
EnvironmentReader table(Variables variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    // The map's transparent std::less<> lets find compare the C string directly, without building
    // a std::string first.
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// Credentials are held in memory and the config folder is a made-up path, so no test depends on
// real settings or stored logins.
HostingSetup build(Variables variables, std::string_view account_service = "") {
  return build_hosting("/nowhere/config", table(std::move(variables)),
                       std::make_shared<infra::MemoryCredentialStore>(), account_service);
}

TEST(EnvUrlOverride, TakesOnlyLoopbackAddressesWithAPort) {
  constexpr std::string_view fallback = "https://api.github.com";
  struct Case {
    std::optional<std::string_view> value;
    std::string_view result;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
           {"http://localhost:9000//", "http://localhost:9000//"},
           {"http://[::1]:9000", "http://[::1]:9000"},
           {"http://127.0.0.1", fallback},
           {"http://127.0.0.1.example/", fallback},
           {"http://127.0.0.1:1@elsewhere.example/", fallback},
           {"https://127.0.0.1:8080", fallback},
           {"http://elsewhere.example:8080/", fallback},
           {"", fallback},
           {std::nullopt, fallback},
       }) {
    EXPECT_EQ(env_url_override(c.value, fallback), c.result) << c.value.value_or("<unset>");
  }
}

TEST(BuildHosting, UsesThePublicRootsAndTheDefaultsWithoutAnEnvironment) {
  HostingSetup setup = build({});
  // This reference points into setup, which therefore has to stay alive for the whole test.
  const HostingService& service = *setup.service;
  EXPECT_EQ(service.jira_api.base, "https://api.atlassian.com");
  EXPECT_EQ(service.bitbucket_api.base, "https://api.bitbucket.org/2.0");
  EXPECT_EQ(service.gitlab_api.base, "https://gitlab.com/api/v4");
  EXPECT_EQ(service.github_api.base, "https://api.github.com");
  EXPECT_EQ(service.azure_api.api_base, "https://dev.azure.com");
  EXPECT_EQ(service.azure_api.profile_base, "https://app.vssps.visualstudio.com");
  EXPECT_EQ(service.azure_api.identity_base, "https://vssps.dev.azure.com");
  EXPECT_EQ(service.secret_service, "com.halvorne.tarnbeck");
  EXPECT_EQ(service.settings_path, std::filesystem::path("/nowhere/config/atlassian.json"));
  // Building the setup works out the settings path but must not create the folder.
  EXPECT_FALSE(std::filesystem::exists("/nowhere"));

  const OAuthSettings& oauth = service.oauth_settings;
  EXPECT_EQ(oauth.tenant, "organizations");
  EXPECT_EQ(oauth.jira_authorize_base, "https://auth.atlassian.com");
  EXPECT_EQ(oauth.bitbucket_authorize_base, "https://bitbucket.org/site/oauth2");
  EXPECT_EQ(oauth.gitlab_authorize_base, "https://gitlab.com");
  EXPECT_EQ(oauth.github_authorize_base, "https://github.com");
  EXPECT_EQ(oauth.azure_authorize_base, "https://login.microsoftonline.com");
  EXPECT_FALSE(oauth.account_service);

  // One agent per service and one for the token requests, none shared.
  std::set<const HttpAgent*> agents{service.jira_api.agent.get(), service.bitbucket_api.agent.get(),
                                    service.gitlab_api.agent.get(), service.github_api.agent.get(),
                                    service.azure_api.agent.get(), oauth.agent.get()};
  // A set keeps one copy of equal pointers, so six entries mean six different agents. A null
  // pointer would count as one of them, hence the second check.
  EXPECT_EQ(agents.size(), 6u);
  EXPECT_FALSE(agents.contains(nullptr));
}

TEST(BuildHosting, EachOverrideReplacesItsOwnBaseWithoutTrailingSlashes) {
  // Each row names a variable, a way to read the base it governs and the value that base takes
  // when the override is refused. The reader returns a copy, so nothing points into the temporary
  // setup after the comparison.
  struct Case {
    const char* variable;
    std::function<std::string(const HostingService&)> base;
    const char* fallback;
  };
  const std::vector<Case> cases = {
      {"BITBUCKET_API_URL", [](const HostingService& s) { return s.bitbucket_api.base; },
       "https://api.bitbucket.org/2.0"},
      {"GITLAB_API_URL", [](const HostingService& s) { return s.gitlab_api.base; },
       "https://gitlab.com/api/v4"},
      {"GITHUB_API_URL", [](const HostingService& s) { return s.github_api.base; },
       "https://api.github.com"},
      {"GITHUB_AUTH_URL",
       [](const HostingService& s) { return s.oauth_settings.github_authorize_base; },
       "https://github.com"},
      {"AZURE_DEVOPS_AUTH_URL",
       [](const HostingService& s) { return s.oauth_settings.azure_authorize_base; },
       "https://login.microsoftonline.com"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.base(*build({{c.variable, "http://127.0.0.1:8080/"}}).service),
              "http://127.0.0.1:8080")
        << c.variable;
    // Both trailing slashes go but the path stays, so "/mock//" becomes "/mock".
    EXPECT_EQ(c.base(*build({{c.variable, "http://localhost:9000/mock//"}}).service),
              "http://localhost:9000/mock")
        << c.variable;
    // These are refused for different reasons: no port, a longer host name, https, and a host that
    // follows user information. The base then falls back to its own public address.
    for (const char* refused : {"http://127.0.0.1", "http://127.0.0.1.example/",
                                "https://127.0.0.1:8080", "http://127.0.0.1:1@elsewhere.example/"}) {
      EXPECT_EQ(c.base(*build({{c.variable, refused}}).service), c.fallback)
          << c.variable << " = " << refused;
    }
  }
  // The other bases stay where they were.
  auto service = build({{"GITHUB_API_URL", "http://127.0.0.1:8080"}}).service;
  EXPECT_EQ(service->gitlab_api.base, "https://gitlab.com/api/v4");
  EXPECT_EQ(service->oauth_settings.github_authorize_base, "https://github.com");
}

TEST(BuildHosting, OneAzureOverrideSetsAllThreeAzureBases) {
  // By default the three bases are three different hosts. One variable moves them together, so a
  // single local server can answer for all of them.
  auto service = build({{"AZURE_DEVOPS_API_URL", "http://localhost:9000//"}}).service;
  EXPECT_EQ(service->azure_api.api_base, "http://localhost:9000");
  EXPECT_EQ(service->azure_api.profile_base, "http://localhost:9000");
  EXPECT_EQ(service->azure_api.identity_base, "http://localhost:9000");

  auto refused = build({{"AZURE_DEVOPS_API_URL", "http://127.0.0.1.example/"}}).service;
  // A refused value has to bring back the separate defaults, not one default for all.
  EXPECT_EQ(refused->azure_api.api_base, "https://dev.azure.com");
  EXPECT_EQ(refused->azure_api.profile_base, "https://app.vssps.visualstudio.com");
}

TEST(BuildHosting, SecretServiceIsUsedAsSetEvenEmptyAndDefaultsWhenUnsetOrNotUtf8) {
  EXPECT_EQ(build({{"SECRET_SERVICE", ""}}).service->secret_service, "");
  // Blanks are kept here, unlike in the client ids, which are trimmed. The byte \xff cannot occur
  // in UTF-8, so the value that holds it is treated as unset.
  EXPECT_EQ(build({{"SECRET_SERVICE", " tests "}}).service->secret_service, " tests ");
  EXPECT_EQ(build({}).service->secret_service, "com.halvorne.tarnbeck");
  EXPECT_EQ(build({{"SECRET_SERVICE", "bad\xff"}}).service->secret_service,
            "com.halvorne.tarnbeck");
}

TEST(BuildHosting, ClientsComeFromTheSettingsAndAreAbsentWhenTheirIdIsBlank) {
  const Variables registered = {
      {"TARNBECK_JIRA_CLIENT_ID", " jira-id "},
      {"TARNBECK_JIRA_CLIENT_SECRET", "jira-secret\n"},
      {"TARNBECK_BITBUCKET_CLIENT_ID", "bitbucket-id"},
      {"TARNBECK_GITLAB_CLIENT_ID", "gitlab-id"},
      {"TARNBECK_GITHUB_CLIENT_ID", "\tgithub-id"},
      {"TARNBECK_AZURE_CLIENT_ID", "azure-id"},
  };
  auto service = build(registered).service;
  const OAuthSettings& oauth = service->oauth_settings;
  // The assertion stops the test before an empty optional is dereferenced. Ids and secrets lose
  // their surrounding whitespace, including the newline at the end of the secret.
  ASSERT_TRUE(oauth.jira_client);
  EXPECT_EQ(oauth.jira_client->client_id, "jira-id");
  EXPECT_EQ(oauth.jira_client->client_secret, "jira-secret");
  EXPECT_FALSE(oauth.bitbucket_client);  // a direct exchange needs its secret
  EXPECT_EQ(oauth.gitlab_client_id, "gitlab-id");
  EXPECT_EQ(oauth.github_client_id, "github-id");
  EXPECT_EQ(oauth.azure_client_id, "azure-id");

  auto bare = build({}).service;
  const OAuthSettings& none = bare->oauth_settings;
  EXPECT_FALSE(none.jira_client);
  EXPECT_FALSE(none.bitbucket_client);
  EXPECT_FALSE(none.gitlab_client_id);
  EXPECT_FALSE(none.github_client_id);
  EXPECT_FALSE(none.azure_client_id);

  // A blank id, or one that is not valid UTF-8, leaves the client absent. A Jira secret without a
  // usable id does not create a client either.
  auto blanks = build({{"TARNBECK_GITLAB_CLIENT_ID", "  "},
                        {"TARNBECK_GITHUB_CLIENT_ID", ""},
                        {"TARNBECK_AZURE_CLIENT_ID", "\xff"},
                        {"TARNBECK_JIRA_CLIENT_ID", " "},
                        {"TARNBECK_JIRA_CLIENT_SECRET", "s"}})
                    .service;
  const OAuthSettings& blank = blanks->oauth_settings;
  EXPECT_FALSE(blank.gitlab_client_id);
  EXPECT_FALSE(blank.github_client_id);
  EXPECT_FALSE(blank.azure_client_id);
  EXPECT_FALSE(blank.jira_client);
}

TEST(BuildHosting, WithoutAnAccountServiceReturnsThroughTheLoopbackListener) {
  HostingSetup setup = build({});
  // get_if gives null when the variant holds the other mode, so a wrong choice stops at the
  // assertion below instead of throwing.
  const auto* loopback = std::get_if<LoopbackCallback>(&setup.service->callback_mode);
  ASSERT_NE(loopback, nullptr);
  EXPECT_EQ(loopback->timeout, std::chrono::seconds(300));
  EXPECT_EQ(loopback->configured_port, 51789);
  EXPECT_EQ(setup.deep_link_listener, nullptr);
  // The redirect state exists in this mode too, but it holds no redirect address yet.
  ASSERT_NE(setup.redirect_state, nullptr);
  EXPECT_FALSE(setup.redirect_state->redirect_uri);
}

TEST(BuildHosting, WithAnAccountServiceSharesOneSlotAndLoadsNoSecret) {
  HostingSetup setup = build({{"TARNBECK_JIRA_CLIENT_ID", "jira-id"},
                              {"TARNBECK_JIRA_CLIENT_SECRET", "jira-secret"},
                              {"TARNBECK_BITBUCKET_CLIENT_ID", "bitbucket-id"}},
                             " http://localhost:8123/ ");
  const HostingService& service = *setup.service;
  EXPECT_EQ(service.oauth_settings.account_service, "http://localhost:8123");
  ASSERT_TRUE(service.oauth_settings.jira_client);
  EXPECT_EQ(service.oauth_settings.jira_client->client_secret, "");
  // Bitbucket has a client here with only an id in the environment, whereas the direct exchange
  // tested above leaves it absent.
  ASSERT_TRUE(service.oauth_settings.bitbucket_client);
  EXPECT_EQ(service.oauth_settings.bitbucket_client->client_id, "bitbucket-id");

  const auto* deep_link = std::get_if<DeepLinkCallback>(&service.callback_mode);
  ASSERT_NE(deep_link, nullptr);
  EXPECT_EQ(deep_link->redirect_uri, "http://localhost:8123/oauth/callback");
  EXPECT_EQ(deep_link->timeout, std::chrono::seconds(300));
  ASSERT_NE(setup.deep_link_listener, nullptr);
  EXPECT_EQ(setup.redirect_state->redirect_uri, "http://localhost:8123/oauth/callback");
  EXPECT_EQ(setup.redirect_state->timeout, std::chrono::seconds(300));

  // The listener delivers into the very slot the waiting command reads.
  ASSERT_NE(deep_link->pending, nullptr);
  EXPECT_EQ(setup.deep_link_listener->pending, deep_link->pending);
  EXPECT_EQ(setup.redirect_state->pending, deep_link->pending);
  // The link carries state=s, so the slot is told to expect "s" before the listener runs. The
  // listener then stores the link's code "c" as the outcome, and the function passed as its second
  // argument runs exactly once.
  deep_link->pending->expected_state = "s";
  int restored = 0;
  (*setup.deep_link_listener)(nlohmann::json::array({"tarnbeck://oauth/callback?code=c&state=s"}),
                              [&] { ++restored; });
  EXPECT_EQ(deep_link->pending->outcome, AuthorizationReturn("c"));
  EXPECT_EQ(restored, 1);

  // A plain http account service elsewhere is refused, and the loopback listener serves.
  HostingSetup refused = build({}, "http://accounts.example.net");
  EXPECT_TRUE(std::holds_alternative<LoopbackCallback>(refused.service->callback_mode));
  EXPECT_EQ(refused.deep_link_listener, nullptr);
}

}  // namespace
}  // namespace tarnbeck::atlassian
