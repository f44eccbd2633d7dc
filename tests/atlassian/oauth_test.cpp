/*
 * Covers browser sign-in on both sides of the browser: building the authorization address,
 * receiving the answer through a deep link, and exchanging the code for tokens. The deep-link
 * tests share a PendingAuthorization, where a handler stores an outcome under a mutex and wakes
 * the thread waiting for it. The exchange tests point the providers at one fake service and
 * compare the recorded requests, or feed answers back and compare the tokens or errors. Building
 * an address also stores a PKCE verifier for GitLab and Azure, so the tests read it after that
 * call.
 */
#include "atlassian/oauth.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/fake_service.h"

namespace tarnbeck::atlassian {
namespace {

using nlohmann::json;

TEST(AccountServiceBase, AcceptsSecureAddressesAndLoopbackOnesWithAPort) {
  struct Case {
    const char* configured;
    std::optional<std::string> base;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://accounts.example.net/", "https://accounts.example.net"},
           {"  https://accounts.example.net/v2//  ", "https://accounts.example.net/v2"},
           {"http://localhost:8123/", "http://localhost:8123"},
           {"http://[::1]:8123", "http://[::1]:8123"},
           {"https://", std::nullopt},
           {"https:///", std::nullopt},
           {"https:///path", std::nullopt},
           {"https://:443/", std::nullopt},
           {"https://accounts.example.net@elsewhere.example/", std::nullopt},
           {"https://accounts.example.net/a b", std::nullopt},
           {"http://localhost:@elsewhere.example", std::nullopt},
           {"http://accounts.example.net", std::nullopt},
           {"http://localhost", std::nullopt},
           {"http://127.0.0.1:1@elsewhere.example/", std::nullopt},
           {"http://127.0.0.1.example:80/", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(account_service_base(c.configured), c.base) << c.configured;
  }
  EXPECT_EQ(account_service_base(), std::nullopt);
}

TEST(OAuthClientConstruction, TrimsAndRefusesMissingOrBlankValues) {
  // Values are trimmed before the check, so a blank one counts as missing and one missing half
  // voids the pair.
  auto full = oauth_client_with_secret(" id \t", "\nsecret ");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->client_id, "id");
  EXPECT_EQ(full->client_secret, "secret");
  EXPECT_FALSE(oauth_client_with_secret("id", std::nullopt));
  EXPECT_FALSE(oauth_client_with_secret("id", "  "));
  EXPECT_FALSE(oauth_client_with_secret(std::nullopt, "secret"));
  // Trimming knows Unicode blanks: a test for ASCII spaces alone would take this as an id.
  EXPECT_FALSE(oauth_client_with_secret("\xc2\xa0", "secret"));  // U+00A0 only

  // A public client has an empty secret. The other constructor refuses an empty one, so the secret
  // alone tells the two kinds apart.
  auto open = oauth_client_public(" id ");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->client_id, "id");
  EXPECT_EQ(open->client_secret, "");
  EXPECT_FALSE(oauth_client_public(""));
  EXPECT_FALSE(oauth_client_public(std::nullopt));
}

class DeepLinkHandler : public ::testing::Test {
 protected:
  // Arming amounts to setting the expected state; the outcome stays empty until a matching link
  // arrives.
  void SetUp() override { pending_.expected_state = "s1"; }

  bool handle(const json& payload) {
    // The result says whether a link was delivered, and restored_ counts how often the window
    // callback ran.
    return deep_link_handler(payload, pending_, [this] { ++restored_; });
  }

  PendingAuthorization pending_;
  int restored_ = 0;
};

TEST_F(DeepLinkHandler, DeliversTheCodeOfTheArmedStateWakesTheWaiterAndRestoresTheWindow) {
  bool waiting = false;
  bool timed_out = false;
  std::optional<AuthorizationReturn> received;
  std::thread waiter([&] {
    // Taken before `waiting` is set, so the main thread can see the flag just when the waiter has
    // given up the lock.
    std::unique_lock lock(pending_.mutex);
    waiting = true;
    // Loops because a condition variable may wake without cause. The 10 s limit turns a missed
    // wake-up into a failure instead of a hang.
    while (!pending_.outcome) {
      if (pending_.wake.wait_for(lock, std::chrono::seconds(10)) == std::cv_status::timeout) {
        timed_out = true;
        return;
      }
    }
    received = std::move(pending_.outcome);
    // Moving from an optional leaves it engaged, so it has to be reset by hand to count as taken.
    pending_.outcome.reset();
  });
  // The waiter releases the lock only inside its wait, so once `waiting` is seen under the
  // lock the wake-up cannot be missed.
  while (true) {
    std::lock_guard lock(pending_.mutex);
    if (waiting) break;
  }

  // The payload lists two links: the first has a foreign state and is passed over, the second is
  // trimmed and matches. In its code %2B becomes a plus and + becomes a blank, giving "a+b c".
  EXPECT_TRUE(handle(json::array({"tarnbeck://oauth/callback?state=other&code=wrong",
                                  "  tarnbeck://oauth/callback?code=a%2Bb+c&state=s1\n"})));
  // After the join the waiter's variables can be read without the lock.
  waiter.join();
  EXPECT_FALSE(timed_out);
  ASSERT_TRUE(received && received->has_value());
  EXPECT_EQ(**received, "a+b c");
  EXPECT_EQ(restored_, 1);
}

TEST_F(DeepLinkHandler, AnErrorParameterIsARefusalEvenWithACode) {
  // The code is present and valid, yet the error decides. A refusal is delivered like a code, so
  // the window comes back as well.
  EXPECT_TRUE(handle(json::array({"tarnbeck://oauth/callback?error=access_denied&code=c&state=s1"})));
  ASSERT_TRUE(pending_.outcome);
  EXPECT_EQ(*pending_.outcome, std::unexpected(AuthorizationFailure::denied));
  EXPECT_EQ(restored_, 1);
}

TEST_F(DeepLinkHandler, IgnoresEverythingButAFreshCallbackOfTheArmedState) {
  // Each payload departs from a valid one in a single way or two. The scheme is case-sensitive and
  // the path must match exactly. A broken escape in an unrelated parameter voids its link, and an
  // entry that is not a string voids the whole payload, even after a valid link. A bare string is
  // not taken for a list of one.
  for (const json& payload : {
           json::array({"tarnbeck://oauth/callback?code=c&state=other"}),
           json::array({"tarnbeck://oauth/callback"}),
           json::array({"TARNBECK://oauth/callback?code=c&state=s1"}),
           json::array({"tarnbeck://oauth/callbackx?code=c&state=s1"}),
           json::array({"tarnbeck://oauth/other?code=c&state=s1"}),
           json::array({"tarnbeck://oauth/callback?code=c"}),
           json::array({"tarnbeck://oauth/callback?code=c&state="}),
           json::array({"tarnbeck://oauth/callback?state=s1"}),
           json::array({"tarnbeck://oauth/callback?code=%01&state=s1"}),
           json::array({"tarnbeck://oauth/callback?code=" + std::string(4097, 'c') + "&state=s1"}),
           json::array({"tarnbeck://oauth/callback?code=c&state=s1&extra=%4"}),
           json::array({"tarnbeck://oauth/callback?code=c&state=s1", 7}),
           json("tarnbeck://oauth/callback?code=c&state=s1"),
           json::object(),
       }) {
    EXPECT_FALSE(handle(payload)) << payload.dump();
    // The outcome must stay empty: storing a failure here would end the sign-in because of a stray
    // link.
    EXPECT_FALSE(pending_.outcome) << payload.dump();
  }
  EXPECT_EQ(restored_, 0);
}

TEST_F(DeepLinkHandler, KeepsTheFirstDeliveryAndIgnoresCallbacksWhenNothingIsArmed) {
  EXPECT_TRUE(handle(json::array({"tarnbeck://oauth/callback?code=first&state=s1"})));
  // The state still matches, but an outcome nobody has taken yet must not be overwritten.
  EXPECT_FALSE(handle(json::array({"tarnbeck://oauth/callback?code=second&state=s1"})));
  EXPECT_EQ(*pending_.outcome, AuthorizationReturn("first"));

  // Does what the end of a sign-in would leave behind: outcome taken, state disarmed. The third
  // link then has nothing to match.
  pending_.outcome.reset();
  pending_.expected_state.reset();
  EXPECT_FALSE(handle(json::array({"tarnbeck://oauth/callback?code=third&state=s1"})));
  EXPECT_FALSE(pending_.outcome);
  EXPECT_EQ(restored_, 1);
}

}  // namespace
}  // namespace tarnbeck::atlassian

namespace tarnbeck::atlassian {

// Defined beside the request-layer tests, in the same test program.
void PrintTo(const ClientError& error, std::ostream* out);

namespace {

using test::FakeService;
using test::ScriptedAnswer;

// Every authorization base on the fake; registrations are added by each test.
OAuthSettings settings_on(const FakeService& fake) {
  // No client is registered, so a provider counts as not configured until a test adds one.
  // Providers share the fake's address and differ by path, though Jira and GitLab both use
  // /oauth/token there, so a test must not stub both with different answers.
  return OAuthSettings{
      .tenant = "organizations",
      .jira_authorize_base = fake.url(),
      .bitbucket_authorize_base = fake.url("/site/oauth2"),
      .gitlab_authorize_base = fake.url(),
      .github_authorize_base = fake.url(),
      .azure_authorize_base = fake.url(),
      .agent = build_http_agent(),
  };
}

// The redirect address is part of the grant, but the account service is not sent it: compare the
// first expected body below with the direct Jira one.
const FormPairs kCodeGrant = {
    {"grant_type", "authorization_code"}, {"code", "C"}, {"redirect_uri", "http://localhost:51789/callback"}};

TEST(ExchangeToken, SendsEachProvidersRequestWhereAndAsItExpects) {
  FakeService fake;
  // One good answer for everything, so a case can fail just on the request it sent.
  fake.otherwise([](const test::RecordedRequest&) {
    return ScriptedAnswer{.body = R"({"access_token":"A","refresh_token":"R","expires_in":120})"};
  });
  struct Case {
    const char* name;
    std::function<void(OAuthSettings&)> configure;
    OAuthProvider provider;
    FormPairs pairs;
    std::string path;
    std::string content_type;
    std::string body;
    // No value means that the request must carry no Authorization header.
    std::optional<std::string> authorization;
  };
  // The account service gets JSON with the grant and no client id or secret. Directly, Jira wants
  // both inside its JSON, Bitbucket wants them in a Basic header beside a form, and GitLab and
  // Azure put a client id without a secret in the form. JSON members come out in alphabetical
  // order, while form fields keep the given order after the client's own. In forms a blank is
  // written %20 and a plus %2B, so "a b+c" becomes a%20b%2Bc.
  const std::vector<Case> cases = {
      {"jira through the account service",
       [&](OAuthSettings& s) {
         // The base has a path of its own, which must stay in front of /v1/oauth/jira/token. The
         // next case has none.
         s.account_service = fake.url("/relay");
         s.jira_client = oauth_client_public("jid");
       },
       OAuthProvider::jira, kCodeGrant, "/relay/v1/oauth/jira/token", "application/json",
       R"({"code":"C","grant_type":"authorization_code"})", std::nullopt},
      {"bitbucket through the account service",
       [&](OAuthSettings& s) {
         s.account_service = fake.url();
         s.bitbucket_client = oauth_client_public("bid");
       },
       OAuthProvider::bitbucket, {{"grant_type", "refresh_token"}, {"refresh_token", "r t"}},
       "/v1/oauth/bitbucket/token", "application/json",
       R"({"grant_type":"refresh_token","refresh_token":"r t"})", std::nullopt},
      {"jira directly",
       [](OAuthSettings& s) { s.jira_client = oauth_client_with_secret("jid", "jsecret"); },
       OAuthProvider::jira, kCodeGrant, "/oauth/token", "application/json",
       R"({"client_id":"jid","client_secret":"jsecret","code":"C","grant_type":"authorization_code","redirect_uri":"http://localhost:51789/callback"})",
       std::nullopt},
      {"bitbucket directly",
       [](OAuthSettings& s) { s.bitbucket_client = oauth_client_with_secret("bid", "bsecret"); },
       OAuthProvider::bitbucket, {{"grant_type", "refresh_token"}, {"refresh_token", "r t"}},
       "/site/oauth2/access_token", "application/x-www-form-urlencoded",
       "grant_type=refresh_token&refresh_token=r%20t", basic_auth_header("bid", "bsecret")},
      {"gitlab",
       [](OAuthSettings& s) { s.gitlab_client_id = "gid"; },
       OAuthProvider::gitlab,
       {{"grant_type", "refresh_token"}, {"refresh_token", "a b+c"}, {"redirect_uri", "http://localhost:1/callback"}},
       "/oauth/token", "application/x-www-form-urlencoded",
       "client_id=gid&grant_type=refresh_token&refresh_token=a%20b%2Bc&redirect_uri=http%3A%2F%2Flocalhost%3A1%2Fcallback",
       std::nullopt},
      {"azure",
       [](OAuthSettings& s) { s.azure_client_id = "aid"; },
       OAuthProvider::azure, {{"grant_type", "refresh_token"}, {"refresh_token", "r"}},
       "/organizations/oauth2/v2.0/token", "application/x-www-form-urlencoded",
       "client_id=aid&scope=499b84ac-1321-427f-aa17-267ca6975798%2F.default%20offline_access"
       "&grant_type=refresh_token&refresh_token=r",
       std::nullopt},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that one registration cannot carry over into the next.
    OAuthSettings settings = settings_on(fake);
    c.configure(settings);
    auto tokens = exchange_token(settings, c.provider, c.pairs);
    ASSERT_TRUE(tokens) << ::testing::PrintToString(tokens.error());
    EXPECT_EQ(tokens->access_token, "A");
    EXPECT_EQ(tokens->refresh_token, "R");
    EXPECT_EQ(tokens->expires_in, 120u);
    auto requests = fake.requests();
    // The fake keeps its record across the cases; growing by exactly one shows that an exchange
    // sends a single request.
    ASSERT_EQ(requests.size(), ++seen);
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, c.path);
    EXPECT_EQ(request.header("Content-Type"), c.content_type);
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Authorization"), c.authorization);
  }
}

TEST(ExchangeToken, MissingRegistrationsAndGitHubNeverReachTheNetwork) {
  FakeService fake;
  const ClientError not_configured{ClientError::service, "connexion par le navigateur non configurée"};
  OAuthSettings settings = settings_on(fake);
  // GitHub is left out because its refusal has its own text, checked further down.
  for (OAuthProvider provider : {OAuthProvider::jira, OAuthProvider::bitbucket, OAuthProvider::gitlab,
                                 OAuthProvider::azure}) {
    EXPECT_EQ(exchange_token(settings, provider, kCodeGrant).error(), not_configured);
    EXPECT_EQ(authorization_url(settings, provider, "s", "r").error(), not_configured);
  }
  // A public client works only through the account service.
  settings.jira_client = oauth_client_public("jid");
  // The account service is not set here, and the empty secret rules out the direct route, so the
  // client counts as no registration at all.
  EXPECT_EQ(exchange_token(settings, OAuthProvider::jira, kCodeGrant).error(), not_configured);
  EXPECT_EQ(authorization_url(settings, OAuthProvider::jira, "s", "r").error(), not_configured);
  const ClientError device{ClientError::service, "GitHub se connecte par code d'appareil"};
  // Even with an id, GitHub refuses the browser route and names the device code instead.
  settings.github_client_id = "ghid";
  EXPECT_EQ(exchange_token(settings, OAuthProvider::github, kCodeGrant).error(), device);
  EXPECT_EQ(authorization_url(settings, OAuthProvider::github, "s", "r").error(), device);
  settings.github_client_id.reset();
  // A refresh is not a browser sign-in, so without an id it reports the missing registration, not
  // the device code.
  EXPECT_EQ(exchange_token(settings, OAuthProvider::github, {{"grant_type", "refresh_token"}, {"refresh_token", "r"}}).error(),
            not_configured);
  // Every refusal above was decided before a request was sent.
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ExchangeToken, ReadsTheAnswerAndMapsRefusals) {
  FakeService fake;
  OAuthSettings settings = settings_on(fake);
  settings.gitlab_client_id = "gid";
  const std::string long_description(300, 'd');
  struct Case {
    ScriptedAnswer answer;
    ClientResult<TokenSet> result;
  };
  auto service = [](std::string text) { return std::unexpected(ClientError(ClientError::service, std::move(text))); };
  // The status 429 wins over the body, even one that says invalid_grant. Otherwise invalid_grant,
  // or a 401 without details, means unauthorized and so a new sign-in. A 401 with a description is
  // a plain service error that quotes it, and the two client errors blame the application's
  // registration. A description is cut to 200 characters, here from 300, and a blank one is left
  // out. A success without a usable access token is unreadable, whether it is JSON or a page.
  const std::vector<Case> cases = {
      {{.body = R"({"access_token":" A ","refresh_token":" ","expires_in":"60"})"}, TokenSet{"A", std::nullopt, 3600}},
      {{.status = 201, .body = R"({"access_token":"A","expires_in":-5})"}, TokenSet{"A", std::nullopt, 3600}},
      {{.body = R"({"access_token":"A","refresh_token":"R","expires_in":0})"}, TokenSet{"A", "R", 0}},
      {{.body = R"({"access_token":"  "})"}, service("réponse illisible du service")},
      {{.body = "<html>ok</html>"}, service("réponse illisible du service")},
      {{.status = 503, .body = "<html>Service Unavailable</html>", .headers = {{"Content-Type", "text/html"}}},
       service("le service a répondu 503")},
      {{.status = 400, .body = R"({"error":"invalid_grant","error_description":"expired"})"},
       std::unexpected(ClientError::unauthorized)},
      {{.status = 401, .body = "{}"}, std::unexpected(ClientError::unauthorized)},
      {{.status = 401, .body = R"({"error":"x","error_description":"bad"})"}, service("le service a répondu 401 : bad")},
      {{.status = 400, .body = R"({"error":"invalid_client"})"},
       service("le service refuse l'application Tarnbeck : ses identifiants OAuth sont à vérifier")},
      {{.status = 401, .body = R"({"error":"unauthorized_client"})"},
       service("le service refuse l'application Tarnbeck : ses identifiants OAuth sont à vérifier")},
      {{.status = 429, .body = R"({"error":"invalid_grant"})"}, std::unexpected(ClientError::rateLimited)},
      {{.status = 400, .body = R"({"error":"invalid_request","error_description":")" + long_description + R"("})"},
       service("le service a répondu 400 : " + std::string(200, 'd'))},
      {{.status = 500, .body = R"({"error_description":"  "})"}, service("le service a répondu 500")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    // The target is the same in every round, so this replaces the previous answer.
    fake.on("POST", "/oauth/token", c.answer);
    auto tokens = exchange_token(settings, OAuthProvider::gitlab, kCodeGrant);
    // Has to be an assertion: the lines below read the value or the error without checking again.
    ASSERT_EQ(tokens.has_value(), c.result.has_value())
        << (tokens ? std::string("ok") : ::testing::PrintToString(tokens.error()));
    if (tokens) {
      EXPECT_EQ(tokens->access_token, c.result->access_token);
      // A blank refresh token counts as none, where an empty string could be mistaken for one.
      EXPECT_EQ(tokens->refresh_token, c.result->refresh_token);
      // The lifetime must be a number that is not negative: "60" as a string and -5 both fall back
      // to 3600 seconds, while 0 is kept as given.
      EXPECT_EQ(tokens->expires_in, c.result->expires_in);
    } else {
      EXPECT_EQ(tokens.error(), c.result.error());
    }
  }
}

TEST(ExchangeToken, AnUnreachableServiceCarriesTheHttpLayersText) {
  std::string closed;
  {
    // Leaving the inner scope stops this service, so its address was real a moment ago and nothing
    // should answer on it now.
    FakeService gone;
    closed = gone.url();
  }
  FakeService fake;
  OAuthSettings settings = settings_on(fake);
  settings.gitlab_authorize_base = closed;
  settings.gitlab_client_id = "gid";
  auto tokens = exchange_token(settings, OAuthProvider::gitlab, kCodeGrant);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().kind(), ClientError::serviceUnreachable);
  // The exact words depend on the system and the HTTP layer, so the test asks just for some text.
  EXPECT_FALSE(tokens.error().text().empty());
}

TEST(AuthorizationUrl, PutsEachProvidersParametersInItsOrder) {
  FakeService fake;
  OAuthSettings settings = settings_on(fake);
  // The blank in the id checks the encoding: it must come out as j%20id.
  settings.jira_client = oauth_client_with_secret("j id", "secret");
  settings.bitbucket_client = oauth_client_with_secret("bid", "secret");
  settings.gitlab_client_id = "gid";
  settings.azure_client_id = "aid";
  const std::string base = fake.url();
  const std::string state = "0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string redirect = "http://localhost:51789/callback";
  const std::string encoded_redirect = "http%3A%2F%2Flocalhost%3A51789%2Fcallback";

  EXPECT_EQ(authorization_url(settings, OAuthProvider::jira, state, redirect).value(),
            base + "/authorize?audience=api.atlassian.com&client_id=j%20id"
                   "&scope=read%3Ajira-work%20read%3Ajira-user%20offline_access&redirect_uri=" +
                encoded_redirect + "&state=" + state + "&response_type=code&prompt=consent");
  // Bitbucket's address carries no redirect, although one is passed in. The & in the state has to
  // become %26, or it would start a new parameter.
  EXPECT_EQ(authorization_url(settings, OAuthProvider::bitbucket, "s&t", redirect).value(),
            base + "/site/oauth2/authorize?client_id=bid&response_type=code&state=s%26t");

  auto gitlab = authorization_url(settings, OAuthProvider::gitlab, state, redirect).value();
  // The verifier is random, so the expected address can be built just from the one the call has
  // stored. It stays out of the address, which shows its challenge alone.
  const std::string gitlab_verifier = settings.pkce_verifiers.value.at(OAuthProvider::gitlab);
  EXPECT_EQ(gitlab, base + "/oauth/authorize?client_id=gid&redirect_uri=" + encoded_redirect +
                        "&response_type=code&state=" + state + "&scope=api%20read_user&code_challenge=" +
                        pkce_challenge(gitlab_verifier) + "&code_challenge_method=S256");

  auto azure = authorization_url(settings, OAuthProvider::azure, state, redirect).value();
  const std::string azure_verifier = settings.pkce_verifiers.value.at(OAuthProvider::azure);
  const std::string challenge = pkce_challenge(azure_verifier);
  // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters
  // without padding.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(azure, base + "/organizations/oauth2/v2.0/authorize?client_id=aid&response_type=code"
                       "&redirect_uri=" + encoded_redirect +
                       "&response_mode=query&scope=499b84ac-1321-427f-aa17-267ca6975798%2F.default%20offline_access"
                       "&state=" + state + "&code_challenge=" + challenge +
                       "&code_challenge_method=S256&prompt=select_account");

  // Verifiers are 43 URL-safe characters, new each time; only the latest one of a provider stays.
  EXPECT_EQ(gitlab_verifier.size(), 43u);
  EXPECT_EQ(gitlab_verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  ASSERT_TRUE(authorization_url(settings, OAuthProvider::gitlab, state, redirect));
  // The stored verifier is replaced, so an exchange for an address opened earlier no longer has
  // its match.
  EXPECT_NE(settings.pkce_verifiers.value.at(OAuthProvider::gitlab), gitlab_verifier);
  // GitLab and Azure have an entry each; Jira and Bitbucket leave none, as their addresses carry
  // no challenge.
  EXPECT_EQ(settings.pkce_verifiers.value.size(), 2u);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(Pkce, EncodesUrlSafelyWithoutPaddingAndHashesTheVerifier) {
  EXPECT_EQ(base64url_encode(""), "");
  // Ordinary base64 would end this in two equals signs; they are dropped here.
  EXPECT_EQ(base64url_encode("f"), "Zg");
  EXPECT_EQ(base64url_encode("fo"), "Zm8");
  EXPECT_EQ(base64url_encode("foo"), "Zm9v");
  // These three bytes split into the values 62, 63, 62 and 63, the two places where the URL
  // alphabet differs from ordinary base64.
  EXPECT_EQ(base64url_encode("\xfb\xff\xbf"), "-_-_");
  EXPECT_EQ(base64url_encode(std::string(32, '\xff')).size(), 43u);
  // The worked example of the PKCE standard.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The separator is part of the result, and the cut counts characters: é and 199 x make 200,
  // though that is 201 bytes.
  EXPECT_EQ(service_error_detail("é" + std::string(250, 'x')), " : é" + std::string(199, 'x'));
}

}  // namespace
}  // namespace tarnbeck::atlassian
