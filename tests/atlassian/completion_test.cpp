/*
 * Exercises the second half of a browser sign-in for Azure DevOps, Jira, Bitbucket and GitLab
 * against a scripted HTTP service. Each sign-in begins by building an authorization URL, has its
 * state echoed back through the deep link, and is then finished by the matching complete function,
 * which exchanges the code and reads the account. Azure and Jira may stop halfway with a list to
 * choose from; that pending choice lives in the service state until a choose call uses it up or,
 * for Jira, a new begin drops it. The tests check the JSON handed to the caller as well as the
 * secrets and settings left behind.
 */
#include "atlassian/completion.h"

#include <gtest/gtest.h>

#include "atlassian/authorization.h"
#include "support/sign_in.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;
using nlohmann::json;
using nlohmann::ordered_json;
using test::query_value;
using test::ScriptedAnswer;
using test::SignInService;

// The two tokens differ so that tests can tell them apart: "A" must show up in the Authorization
// header, "R" in the secret store.
constexpr std::string_view kTokens = R"({"access_token":"A","refresh_token":"R","expires_in":3600})";
constexpr std::string_view kProfile = "/_apis/profile/profiles/me?api-version=7.1";
// The profile answers with the id " m 1 ", which has to be trimmed to "m 1" and then
// percent-encoded as "m%201" for this route to match.
constexpr std::string_view kAccounts = "/_apis/accounts?memberId=m%201&api-version=7.1";

std::string accounts(std::initializer_list<std::string_view> names) {
  json value = json::array();
  for (std::string_view name : names) value.push_back({{"accountName", name}});
  return json({{"count", value.size()}, {"value", value}}).dump();
}

// The default scopes make a site usable. Passing a list without read:jira-work gives one that must
// be left out.
std::string resource(std::string_view id, std::string_view url, std::string_view name,
                     std::initializer_list<std::string_view> scopes = {"read:jira-work", "read:jira-user"}) {
  return json({{"id", id}, {"url", url}, {"name", name}, {"scopes", scopes}}).dump();
}

// Sign-ins return through the deep link, delivered at once as the account service's page would.
class Completion : public ::testing::Test {
 protected:
  Completion() : signin_(SignInService::deep_link) {
    for (std::string_view token_path : {"/v1/oauth/jira/token", "/v1/oauth/bitbucket/token", "/oauth/token",
                                        "/organizations/oauth2/v2.0/token"}) {
      // All products receive the same tokens, so a test can sign in to any of them without
      // scripting a token endpoint.
      signin_.fake.on("POST", std::string(token_path), {.body = std::string(kTokens)});
    }
    signin_.fake.on("GET", std::string(kProfile), {.body = R"({"id":" m 1 "})"});
    // Every organisation's connection data names the same user.
    signin_.fake.otherwise([](const test::RecordedRequest& request) {
      // Any request that has no route of its own and is not connection data gets a 404, so a call
      // to a wrong path shows up as a failed sign-in.
      if (!request.path().ends_with("/_apis/connectionData")) return ScriptedAnswer{.status = 404};
      return ScriptedAnswer{.body = R"({"authenticatedUser":{"providerDisplayName":"Ann"}})"};
    });
    // Bitbucket and GitLab both read /user, so one body carries both spellings of the display
    // name.
    signin_.fake.on("GET", "/user", {.body = R"({"display_name":"Ann","name":"Ann"})"});
    // The "A" in this path is the cloud id of the site, so the Jira account can be read only for
    // the resource whose id is "A".
    signin_.fake.on("GET", "/ex/jira/A/rest/api/3/myself", {.body = R"({"displayName":"Ann"})"});
  }

  // Runs a sign-in up to the point where a complete function can take over. The state is read back
  // out of the authorization URL because the callback has to carry the value that this begin
  // produced.
  void sign_in(AuthorizationProduct product) {
    auto url = begin_atlassian_authorization(*signin_, product);
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on and fails
    // again at its completion.
    ASSERT_TRUE(url.has_value());
    (*signin_.deep_link_listener)(
        json::array({"tarnbeck://oauth/callback?code=c&state=" + query_value(*url, "state")}), [] {});
  }
  HostingSettings settings() { return settings_snapshot(*signin_).value(); }
  void expect_nothing_stored() {
    for (std::string_view account : {"jira", "bitbucket", "gitlab", "azure"}) {
      EXPECT_EQ(signin_.stored_secret(account), std::nullopt) << account;
    }
    EXPECT_EQ(settings(), HostingSettings{});
    // A file holding default settings would pass the comparison above, so its absence is checked
    // separately.
    EXPECT_FALSE(std::filesystem::exists(signin_->settings_path));
  }

  SignInService signin_;
};

TEST_F(Completion, AzureOrganisationsAreOfferedSortedAndTheChoiceConnectsOne) {
  // "-x" starts with a hyphen and "y z" contains a space, so both are dropped. "alpha" and "Alpha"
  // tie when case is ignored and keep the order in which they arrived.
  signin_.fake.on("GET", std::string(kAccounts), {.body = accounts({"Beta", "alpha", "Alpha", "-x", "y z"})});
  sign_in(AuthorizationProduct::azure);
  auto outcome = complete_azure_authorization(*signin_);
  ASSERT_TRUE(outcome.has_value()) << static_cast<int>(outcome.error().code());
  EXPECT_EQ(ordered_json(*outcome).dump(), R"({"kind":"chooseOrganization","organizations":["alpha","Alpha","Beta"]})");
  // Nothing may be saved while the choice is still open.
  EXPECT_EQ(signin_.stored_secret("azure"), std::nullopt);

  // The name must match an offered one exactly, including case. The refusal leaves the choice in
  // place, which the next call relies on.
  EXPECT_EQ(choose_azure_organization(*signin_, "ALPHA"), std::unexpected(ErrorKind::invalidReference));
  auto account = choose_azure_organization(*signin_, "Alpha");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->dump(), R"({"organization":"Alpha","displayName":"Ann","method":"oauth"})");
  EXPECT_EQ(signin_.fake.requests().back().target, "/Alpha/_apis/connectionData");
  EXPECT_EQ(signin_.fake.requests().back().header("Authorization"), "Bearer A");
  // The long-lived refresh token is what gets stored; the access token is not.
  EXPECT_EQ(signin_.stored_secret("azure"), "R");
  EXPECT_EQ(settings().azure, (StoredAzure{"Alpha", "Ann", AccountMethod::oauth}));
  // The successful choice consumed the pending list, so even a name that was valid a moment ago
  // finds nothing.
  EXPECT_EQ(choose_azure_organization(*signin_, "Alpha"), std::unexpected(ErrorKind::notConnected));
}

TEST_F(Completion, OneAzureOrganisationConnectsAtOnceAndNoneFailsWithItsText) {
  // "-bad-" is filtered out before the names are counted, which leaves one organisation and
  // therefore no question to ask.
  signin_.fake.on("GET", std::string(kAccounts), {.body = accounts({"solo", "-bad-"})});
  sign_in(AuthorizationProduct::azure);
  auto outcome = complete_azure_authorization(*signin_);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(ordered_json(*outcome).dump(),
            R"({"kind":"connected","account":{"organization":"solo","displayName":"Ann","method":"oauth"}})");
  EXPECT_EQ(signin_.stored_secret("azure"), "R");

  struct Case {
    std::string profile;
    std::string accounts;
    ErrorKind kind;
  };
  // The first case has a good profile but only unusable names: a non-ASCII letter and 51
  // characters. The other two offer "solo", which would connect, so their failure can come only
  // from the id, blank in one and a number in the other.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"id":" m 1 "})", accounts({"é", std::string(51, 'a')}),
            ErrorKind(ErrorKind::service, "ce compte Microsoft n'appartient à aucune organisation Azure DevOps")},
           {R"({"id":"  "})", accounts({"solo"}), ErrorKind(ErrorKind::service, "compte sans identifiant")},
           {R"({"id":7})", accounts({"solo"}), ErrorKind(ErrorKind::service, "compte sans identifiant")},
       }) {
    // The fixture's own service already holds the "solo" account by now, so each case needs a
    // fresh one for the checks that nothing was stored.
    SignInService other(SignInService::deep_link);
    other.fake.on("POST", "/organizations/oauth2/v2.0/token", {.body = std::string(kTokens)});
    other.fake.on("GET", std::string(kProfile), {.body = c.profile});
    other.fake.on("GET", std::string(kAccounts), {.body = c.accounts});
    auto url = begin_atlassian_authorization(*other, AuthorizationProduct::azure);
    (*other.deep_link_listener)(json::array({"tarnbeck://oauth/callback?code=c&state=" + query_value(*url, "state")}),
                                [] {});
    EXPECT_EQ(complete_azure_authorization(*other), std::unexpected(c.kind));
    EXPECT_EQ(other.stored_secret("azure"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(other->settings_path));
  }
}

// Duplicates are removed only where identical names end up side by side after sorting.
// {"x","b","x"} sorts to b, x, x and becomes b, x, whereas x, X, x all tie, keep their order and
// have no identical neighbours. The length limit is 50: a name of 50 letters stays and one of 51
// goes.
TEST(OfferedOrganizations, KeepsTheOrganisationFormSortsWithoutCaseAndDropsEqualNeighbours) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> offered;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"Beta", "alpha", "Alpha"}, {"alpha", "Alpha", "Beta"}},
           {{"x", "b", "x"}, {"b", "x"}},
           {{"x", "X", "x"}, {"x", "X", "x"}},  // a case variant between them keeps all three
           {{"-a", "a-", "a b", "été", std::string(51, 'a'), std::string(50, 'a'), "a-1"}, {"a-1", std::string(50, 'a')}},
           {{"only"}, {"only"}},
           {{}, {}},
       }) {
    EXPECT_EQ(offered_organizations(c.names), c.offered);
  }
}

TEST_F(Completion, JiraConnectsTheOnlySiteThatCanReadIssues) {
  // Three resources come back but one counts: B lacks read:jira-work and "c!" is not an acceptable
  // id. With A alone left, the sign-in connects without asking.
  signin_.fake.on("GET", "/oauth/token/accessible-resources",
                  {.body = "[" + resource("A", "https://a.atlassian.net", "A") + "," +
                           resource("B", "https://b.atlassian.net", "B", {"read:jira-user"}) + "," +
                           resource("c!", "https://c.atlassian.net", "C") + "]"});
  sign_in(AuthorizationProduct::jira);
  auto outcome = complete_jira_authorization(*signin_);
  ASSERT_TRUE(outcome.has_value()) << static_cast<int>(outcome.error().code());
  EXPECT_EQ(ordered_json(*outcome).dump(),
            R"({"kind":"connected","account":{"site":"https://a.atlassian.net","email":"",)"
            R"("displayName":"Ann","method":"oauth"}})");
  // The cloud id is kept in the settings although the JSON given to the caller omits it.
  EXPECT_EQ(settings().jira, (StoredJira{.site = "https://a.atlassian.net",
                                         .cloud_id = "A",
                                         .email = "",
                                         .display_name = "Ann",
                                         .method = AccountMethod::oauth}));
  EXPECT_EQ(signin_.stored_secret("jira"), "R");
}

TEST_F(Completion, AJiraSiteChoiceIsExactSurvivesAWrongIdButNotANewBegin) {
  // The second site has an empty name, so its URL is offered in place of the name.
  const std::string two = "[" + resource("A", "https://a.atlassian.net", "Alpha") + "," +
                          resource("b-2", "https://b.atlassian.net", "") + "]";
  signin_.fake.on("GET", "/oauth/token/accessible-resources", {.body = two});
  sign_in(AuthorizationProduct::jira);
  auto outcome = complete_jira_authorization(*signin_);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(ordered_json(*outcome).dump(),
            R"({"kind":"chooseSite","sites":[{"id":"A","url":"https://a.atlassian.net","name":"Alpha"},)"
            R"({"id":"b-2","url":"https://b.atlassian.net","name":"https://b.atlassian.net"}]})");

  // Neither case nor surrounding space is forgiven in a site id, and both refusals leave the
  // choice open for the correct id that follows.
  EXPECT_EQ(choose_jira_site(*signin_, "a"), std::unexpected(ErrorKind::invalidReference));
  EXPECT_EQ(choose_jira_site(*signin_, " A"), std::unexpected(ErrorKind::invalidReference));
  auto account = choose_jira_site(*signin_, "A");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->dump(), R"({"site":"https://a.atlassian.net","email":"","displayName":"Ann","method":"oauth"})");
  EXPECT_EQ(choose_jira_site(*signin_, "A"), std::unexpected(ErrorKind::notConnected));

  // A new begin drops a Jira choice and keeps an Azure DevOps one.
  sign_in(AuthorizationProduct::jira);
  // This puts a fresh site choice in place, so the later notConnected can be put down to the new
  // begin and not to the choice used up above.
  ASSERT_TRUE(complete_jira_authorization(*signin_).has_value());
  // The Azure choice is planted directly in the shared state, with the access token that the
  // connection data request will need.
  signin_->organization_choice.value.emplace().organizations = {"o1", "o2"};
  signin_->organization_choice.value->tokens.access_token = "A";
  ASSERT_TRUE(begin_atlassian_authorization(*signin_, AuthorizationProduct::jira));
  EXPECT_EQ(choose_jira_site(*signin_, "A"), std::unexpected(ErrorKind::notConnected));
  EXPECT_TRUE(choose_azure_organization(*signin_, "o1").has_value());
}

TEST_F(Completion, NoUsableJiraSiteIsNoJiraSite) {
  // The URL and scopes are fine here; the 65-character id alone rules the site out.
  signin_.fake.on("GET", "/oauth/token/accessible-resources",
                  {.body = "[" + resource(std::string(65, 'a'), "https://a.atlassian.net", "A") + "]"});
  sign_in(AuthorizationProduct::jira);
  EXPECT_EQ(complete_jira_authorization(*signin_), std::unexpected(ErrorKind::noJiraSite));
  expect_nothing_stored();
}

TEST_F(Completion, BitbucketAndGitLabStoreTheirAccountWithTheRefreshToken) {
  sign_in(AuthorizationProduct::bitbucket);
  auto bitbucket = complete_bitbucket_authorization(*signin_);
  ASSERT_TRUE(bitbucket.has_value());
  EXPECT_EQ(bitbucket->dump(), R"({"email":"","displayName":"Ann","method":"oauth"})");
  sign_in(AuthorizationProduct::gitlab);
  auto gitlab = complete_gitlab_authorization(*signin_);
  ASSERT_TRUE(gitlab.has_value());
  EXPECT_EQ(gitlab->dump(), R"({"displayName":"Ann","method":"oauth"})");

  EXPECT_EQ(signin_.stored_secret("bitbucket"), "R");
  EXPECT_EQ(signin_.stored_secret("gitlab"), "R");
  // Reads the file from disk instead of the in-memory snapshot, which shows that saving GitLab did
  // not overwrite the Bitbucket entry.
  HostingSettings reread = load_hosting_settings(signin_->settings_path).value();
  EXPECT_EQ(reread.bitbucket, (StoredBitbucket{"", "Ann", AccountMethod::oauth}));
  EXPECT_EQ(reread.gitlab, (StoredGitLab{"Ann", AccountMethod::oauth}));
}

TEST_F(Completion, ARefusedAccountOrADenialStoresNothing) {
  // Scripting a route again replaces the fixture's answer, and as /user is shared this one line
  // makes both GitLab and Bitbucket fail.
  signin_.fake.on("GET", "/user", {.status = 401});
  sign_in(AuthorizationProduct::gitlab);
  EXPECT_EQ(complete_gitlab_authorization(*signin_), std::unexpected(ErrorKind::unauthorized));
  sign_in(AuthorizationProduct::bitbucket);
  EXPECT_EQ(complete_bitbucket_authorization(*signin_), std::unexpected(ErrorKind::unauthorized));

  // With a single organisation the completion goes straight on to its connection data, where the
  // 401 awaits it.
  signin_.fake.on("GET", std::string(kAccounts), {.body = accounts({"solo"})});
  signin_.fake.on("GET", "/solo/_apis/connectionData", {.status = 401});
  sign_in(AuthorizationProduct::azure);
  EXPECT_EQ(complete_azure_authorization(*signin_), std::unexpected(ErrorKind::unauthorized));

  // sign_in always delivers a code, so the denial is built by hand. It still carries the right
  // state, so that it is matched to this sign-in.
  auto url = begin_atlassian_authorization(*signin_, AuthorizationProduct::azure);
  (*signin_.deep_link_listener)(
      json::array({"tarnbeck://oauth/callback?error=access_denied&state=" + query_value(*url, "state")}), [] {});
  EXPECT_EQ(complete_azure_authorization(*signin_), std::unexpected(ErrorKind::authorizationDenied));

  // The token answer has an access token but no refresh token, and a sign-in that cannot be
  // renewed is rejected for Jira.
  signin_.fake.on("POST", "/v1/oauth/jira/token", {.body = R"({"access_token":"A"})"});
  sign_in(AuthorizationProduct::jira);
  EXPECT_EQ(complete_jira_authorization(*signin_),
            std::unexpected(ErrorKind(ErrorKind::service, "le service n'a pas accordé l'accès durable demandé")));
  // Checked once at the end, this covers all five failed sign-ins above.
  expect_nothing_stored();
}

}  // namespace
}  // namespace tarnbeck::atlassian
