/*
 * Runs the sign-in flow against a scripted token service: a begin returns the address to open and
 * arms the return, then a blocking exchange waits for the code and posts it for tokens. The code
 * comes back through a loopback port or a deep link, and either way the service remembers which
 * provider is pending until a success, an expiry or a cancel clears it. Since the exchange blocks,
 * most tests run it on a second thread and play the browser or the deep link from the main one.
 */
#include "atlassian/authorization.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/sign_in.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;
using nlohmann::json;
using test::browse;
using test::get_request;
using test::query_value;
using test::ScriptedAnswer;
using test::SignInService;

// Carries a refresh token because the exchange refuses an answer without one.
constexpr std::string_view kTokens = R"({"access_token":"A","refresh_token":"R","expires_in":60})";

using Exchange = std::future<std::expected<TokenSet, ErrorKind>>;

// The lambda holds the service by reference, so the service must outlive the future. A future from
// std::async also waits for its thread when destroyed, so declare it after the SignInService it
// uses.
Exchange exchange_async(HostingService& service, OAuthProvider provider) {
  return std::async(std::launch::async, [&service, provider] { return oauth_loopback_exchange(service, provider); });
}

// Zero patience is a plain poll. A longer one gives an exchange that ought to keep waiting the
// time to end wrongly and be noticed.
bool still_running(Exchange& exchange, std::chrono::milliseconds patience = std::chrono::milliseconds(0)) {
  return exchange.wait_for(patience) == std::future_status::timeout;
}

// Copies the provider out under the lock, as an exchange on another thread may be clearing it;
// nullopt means no sign-in is pending.
std::optional<OAuthProvider> pending_of(HostingService& service) {
  std::lock_guard lock(service.pending_provider.mutex);
  return service.pending_provider.value.provider;
}

// Until the loopback wait has taken the armed listeners.
void until_waiting(LoopbackCallback& callback) {
  // At one millisecond or more per try, this gives up after two seconds at the earliest.
  for (int tries = 0; tries < 2000; ++tries) {
    {
      // The lock ends with this block, before the sleep, so the waiting thread can get in to take
      // the listeners.
      std::lock_guard lock(callback.inner.mutex);
      if (!callback.inner.value.armed) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // FAIL returns from this helper alone: the calling test is marked failed but carries on.
  FAIL() << "nobody took the listeners";
}

// The leading "?" makes a form body look like the query of an address, which is what the shared
// helper is given elsewhere.
std::string code_verifier_of(std::string_view form) {
  std::string value = query_value("?" + std::string(form), "code_verifier");
  return value;
}

// For Jira an empty secret is enough to count as unregistered, though its client entry is still
// there; the other three lose their whole registration.
TEST(BeginAtlassianAuthorization, WithoutARegistrationFailsBeforeArmingAnything) {
  struct Case {
    AuthorizationProduct product;
    std::function<void(OAuthSettings&)> unregister;
  };
  for (const Case& c : std::initializer_list<Case>{
           {AuthorizationProduct::jira, [](OAuthSettings& s) { s.jira_client->client_secret.clear(); }},
           {AuthorizationProduct::bitbucket, [](OAuthSettings& s) { s.bitbucket_client.reset(); }},
           {AuthorizationProduct::gitlab, [](OAuthSettings& s) { s.gitlab_client_id.reset(); }},
           {AuthorizationProduct::azure, [](OAuthSettings& s) { s.azure_client_id.reset(); }},
       }) {
    // A new service for each case, so the generation checked below starts from zero.
    SignInService signin;
    c.unregister(signin->oauth_settings);
    EXPECT_EQ(begin_atlassian_authorization(*signin, c.product), std::unexpected(ErrorKind::oauthUnavailable));
    EXPECT_EQ(signin.listener().generation.load(), 0u);
    EXPECT_EQ(pending_of(*signin), std::nullopt);
  }
}

// Both begins come before the exchange, so the second replaces the first. A callback with the
// first state gets a 400 and leaves the wait running; the second state then delivers the code
// "new".
TEST(BeginAtlassianAuthorization, TwoGitLabBeginsGiveNewStatesAndOnlyTheSecondIsExchanged) {
  SignInService signin;
  signin.fake.on("POST", "/oauth/token", {.body = std::string(kTokens)});
  auto first = begin_atlassian_authorization(*signin, AuthorizationProduct::gitlab);
  auto second = begin_atlassian_authorization(*signin, AuthorizationProduct::gitlab);
  ASSERT_TRUE(first && second);
  // Read after the second begin, because the redirect address of that begin has to name the port
  // now bound.
  const std::string port = std::to_string(signin.listener().bound_port.load());
  EXPECT_EQ(query_value(*second, "redirect_uri"), "http%3A%2F%2Flocalhost%3A" + port + "%2Fcallback");
  EXPECT_NE(query_value(*first, "state"), query_value(*second, "state"));
  EXPECT_NE(query_value(*first, "code_challenge"), query_value(*second, "code_challenge"));

  auto exchange = exchange_async(*signin, OAuthProvider::gitlab);
  const auto bound = signin.listener().bound_port.load();
  EXPECT_EQ(browse(bound, get_request("/callback?state=" + query_value(*first, "state") + "&code=old")).status_line,
            "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(still_running(exchange));
  EXPECT_EQ(browse(bound, get_request("/callback?state=" + query_value(*second, "state") + "&code=new")).status_line,
            "HTTP/1.1 200 OK");
  auto tokens = exchange.get();
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(tokens->access_token, "A");
  EXPECT_EQ(pending_of(*signin), std::nullopt);

  const auto requests = signin.fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The verifier is random, so it is read back from the request and put into the expected body.
  // That comparison alone would accept any verifier; hashing it to the challenge of the second
  // begin ties the two together.
  const std::string verifier = code_verifier_of(requests[0].body);
  EXPECT_EQ(requests[0].body, "client_id=gitlab-id&grant_type=authorization_code&code=new&redirect_uri=http%3A%2F%2F"
                              "localhost%3A" + port + "%2Fcallback&code_verifier=" + verifier);
  EXPECT_EQ(pkce_challenge(verifier), query_value(*second, "code_challenge"));
}

// Cancelled is the answer both when nothing was begun and when another provider was. The
// mismatched call must leave the pending Jira sign-in alone, which the later wait depends on.
TEST(OAuthLoopbackExchange, AnotherProvidersCompletionEndsAtOnceAndTheBegunOneWaitsOn) {
  SignInService signin;
  EXPECT_EQ(oauth_loopback_exchange(*signin, OAuthProvider::jira), std::unexpected(ErrorKind::cancelled));
  ASSERT_TRUE(begin_atlassian_authorization(*signin, AuthorizationProduct::jira));
  // Called on the test's own thread: if it waited for a callback, the test would be held up here.
  EXPECT_EQ(oauth_loopback_exchange(*signin, OAuthProvider::gitlab), std::unexpected(ErrorKind::cancelled));
  EXPECT_EQ(pending_of(*signin), OAuthProvider::jira);

  auto jira = exchange_async(*signin, OAuthProvider::jira);
  EXPECT_TRUE(still_running(jira, std::chrono::milliseconds(150)));
  cancel_pending_authorization(*signin);
  EXPECT_EQ(jira.get(), std::unexpected(ErrorKind::cancelled));
  EXPECT_EQ(pending_of(*signin), std::nullopt);
}

TEST(OAuthLoopbackExchange, ASecondBeginEndsTheFirstWaitWithoutUndoingItself) {
  SignInService signin;
  signin.fake.on("POST", "/oauth/token", {.body = std::string(kTokens)});
  ASSERT_TRUE(begin_atlassian_authorization(*signin, AuthorizationProduct::jira));
  // Makes the next begin ask for the very port the first one has bound, so the two compete for it.
  signin.listener().configured_port = signin.listener().bound_port.load();
  auto first = exchange_async(*signin, OAuthProvider::jira);
  // Without this the second begin could come before the first wait has started, and no running
  // wait would be ended.
  until_waiting(signin.listener());

  auto second = begin_atlassian_authorization(*signin, AuthorizationProduct::jira);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first.get(), std::unexpected(ErrorKind::cancelled));
  // The ended wait cleans up after itself and must not wipe the newer sign-in. Both are for Jira,
  // so the provider alone cannot tell them apart.
  EXPECT_EQ(pending_of(*signin), OAuthProvider::jira);

  auto again = exchange_async(*signin, OAuthProvider::jira);
  EXPECT_EQ(browse(signin.listener().bound_port.load(),
                   get_request("/callback?state=" + query_value(*second, "state") + "&code=abc"))
                .status_line,
            "HTTP/1.1 200 OK");
  ASSERT_TRUE(again.get().has_value());
  const auto requests = signin.fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Jira gets JSON with the client secret, where GitLab got a form with a verifier. Comparing
  // parsed values leaves member order out of it.
  EXPECT_EQ(json::parse(requests[0].body),
            json({{"client_id", "jira-id"},
                  {"client_secret", "jira-secret"},
                  {"code", "abc"},
                  {"grant_type", "authorization_code"},
                  {"redirect_uri", loopback_redirect_uri(signin.listener())}}));
}

// A 200 answer lacking the refresh token is a service error with its own message, while a 400 with
// invalid_grant becomes unauthorized.
TEST(OAuthLoopbackExchange, ATokenAnswerWithoutRefreshTokenIsRefusedAndTheRefusalsMap) {
  struct Case {
    ScriptedAnswer answer;
    ErrorKind kind;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{.body = R"({"access_token":"A"})"},
            ErrorKind(ErrorKind::service, "le service n'a pas accordé l'accès durable demandé")},
           {{.status = 400, .body = R"({"error":"invalid_grant"})"}, ErrorKind::unauthorized},
       }) {
    SignInService signin;
    signin.fake.on("POST", "/access_token", c.answer);
    auto url = begin_atlassian_authorization(*signin, AuthorizationProduct::bitbucket);
    ASSERT_TRUE(url.has_value());
    auto exchange = exchange_async(*signin, OAuthProvider::bitbucket);
    browse(signin.listener().bound_port.load(),
           get_request("/callback?state=" + query_value(*url, "state") + "&code=c"));
    EXPECT_EQ(exchange.get(), std::unexpected(c.kind));
  }
}

TEST(DeepLinkReturn, TheAccountServicesPageHandsTheCodeBackThroughTheScheme) {
  SignInService signin(SignInService::deep_link);
  signin.fake.on("POST", "/v1/oauth/jira/token", {.body = std::string(kTokens)});
  auto url = begin_atlassian_authorization(*signin, AuthorizationProduct::jira);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(query_value(*url, "redirect_uri"), encode_path_segment(signin.fake.url("/oauth/callback")));
  const std::string state = query_value(*url, "state");
  int restored = 0;
  // Plays the system handing over a link: the address travels in a JSON array, and the callback
  // counts the links that were accepted.
  auto deliver = [&](const std::string& address) {
    (*signin.deep_link_listener)(json::array({address}), [&] { ++restored; });
  };

  auto exchange = exchange_async(*signin, OAuthProvider::jira);
  // The right state with one more character: a prefix comparison would let it through. The wait
  // goes on and the callback is not run.
  deliver("tarnbeck://oauth/callback?state=" + state + "0&code=x");
  EXPECT_TRUE(still_running(exchange, std::chrono::milliseconds(100)));
  EXPECT_EQ(restored, 0);
  deliver("tarnbeck://oauth/callback?state=" + state + "&code=abc");
  ASSERT_TRUE(exchange.get().has_value());
  EXPECT_EQ(restored, 1);
  // The account service adds the client's credentials and its own redirect.
  EXPECT_EQ(signin.fake.requests().at(0).body, R"({"code":"abc","grant_type":"authorization_code"})");
  // The wait cleared the state: the same link again is ignored.
  deliver("tarnbeck://oauth/callback?state=" + state + "&code=abc");
  EXPECT_EQ(restored, 1);
}

// The early link puts the code before the state, so parameter order must not matter. The second
// half sends no link and lets the wait run out.
TEST(DeepLinkReturn, ALinkBeforeTheWaitIsTakenAtOnceAndNoLinkExpiresAfterFiveMinutes) {
  SignInService signin(SignInService::deep_link, /*jumping=*/true);
  signin.fake.on("POST", "/v1/oauth/bitbucket/token", {.body = std::string(kTokens)});
  auto url = begin_atlassian_authorization(*signin, AuthorizationProduct::bitbucket);
  ASSERT_TRUE(url.has_value());
  (*signin.deep_link_listener)(
      json::array({"tarnbeck://oauth/callback?code=early&state=" + query_value(*url, "state")}), [] {});
  EXPECT_TRUE(oauth_loopback_exchange(*signin, OAuthProvider::bitbucket).has_value());

  ASSERT_TRUE(begin_atlassian_authorization(*signin, AuthorizationProduct::bitbucket));
  const auto started = signin.clock->now();
  EXPECT_EQ(oauth_loopback_exchange(*signin, OAuthProvider::bitbucket),
            std::unexpected(ErrorKind::authorizationExpired));
  // Measured on the fixture's clock, which has to have moved by exactly the 300 second limit.
  EXPECT_EQ(signin.clock->now() - started, std::chrono::seconds(300));
  EXPECT_FALSE(signin.pending()->expected_state.has_value());
  EXPECT_EQ(pending_of(*signin), std::nullopt);
}

// Works one level below the exchange: random_state arms the pending state, and arming again ends
// the wait in progress.
TEST(DeepLinkReturn, ANewArmingEndsTheWaitAndKeepsItsOwnState) {
  SignInService signin(SignInService::deep_link);
  PendingAuthorization& pending = *signin.pending();
  auto armed = random_state(pending);
  ASSERT_TRUE(armed.has_value());
  DeepLinkCallback& callback = std::get<DeepLinkCallback>(signin->callback_mode);
  auto waiting = std::async(std::launch::async, [&] { return wait_for_deep_link_callback(callback, *system_wait_clock()); });
  // Gives the other thread time to enter its wait before the state is replaced.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto newer = random_state(pending);
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ(waiting.get(), std::unexpected(AuthorizationFailure::cancelled));
  // Read after get(), when the waiting thread is done. The cancelled wait must not have cleared
  // the newer state.
  EXPECT_EQ(pending.expected_state, *newer);
}

TEST(CancelPendingAuthorization, EndsAWaitOfEitherReturnAndDropsEveryPendingChoice) {
  for (auto mode : {SignInService::loopback, SignInService::deep_link}) {
    SignInService signin(mode);
    ASSERT_TRUE(begin_atlassian_authorization(*signin, AuthorizationProduct::azure));
    // The three choices are filled in directly, since the check is just whether the cancel empties
    // them.
    signin->organization_choice.value.emplace().organizations = {"x", "y"};
    signin->site_choice.value.emplace();
    signin->device_authorization.value.emplace().device_code = "d";
    auto exchange = exchange_async(*signin, OAuthProvider::azure);
    EXPECT_TRUE(still_running(exchange, std::chrono::milliseconds(100)));
    cancel_pending_authorization(*signin);
    EXPECT_EQ(exchange.get(), std::unexpected(ErrorKind::cancelled));
    EXPECT_FALSE(signin->organization_choice.value || signin->site_choice.value ||
                 signin->device_authorization.value);
    EXPECT_EQ(pending_of(*signin), std::nullopt);
  }
}

}  // namespace
}  // namespace tarnbeck::atlassian
