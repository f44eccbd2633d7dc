/*
 * Exercises the GitHub device flow, in which the user types a short code on a web page while the
 * program polls for the token. A begin call fetches the code and marks GitHub as the pending
 * provider; the complete call then polls until it gets an approval, a refusal, an expiry or a
 * cancellation. The fixture scripts the poll answers and records the time of each poll, so the
 * tests can check the spacing. Most tests use a jumping clock, while the cancellation tests run
 * the poller on a second thread against the real one.
 */
#include "atlassian/device_flow.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "atlassian/authorization.h"
#include "atlassian/forge_selection.h"
#include "support/sign_in.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;
using nlohmann::json;
using test::RecordedRequest;
using test::ScriptedAnswer;
using test::SignInService;
using std::chrono::seconds;

// Leaves out both interval and expires_in, so the defaults of 5 and 900 seconds apply unless a
// test scripts another answer.
constexpr std::string_view kDeviceCode =
    R"({"device_code":"D","user_code":"ABCD-1234","verification_uri":"https://github.com/login/device"})";

// GitHub's two endpoints on the fake: the device code, and a token endpoint that answers the
// polls one scripted answer after the other (the last one again and again), noting when each
// poll came by the service's clock.
class DeviceFlow : public ::testing::Test {
 protected:
  // With the jumping clock the waits between polls take no real time, so a full fifteen-minute
  // expiry can be tested.
  explicit DeviceFlow(bool jumping = true) : signin_(SignInService::loopback, jumping) {
    signin_.fake.on("POST", "/login/device/code", {.body = std::string(kDeviceCode)});
    signin_.fake.on("POST", "/login/oauth/access_token", [this](const RecordedRequest&) {
      // The poller may run on another thread than the test, so the poll times and the answers are
      // touched only under this mutex.
      std::lock_guard lock(mutex_);
      polls_.push_back(signin_->wait_clock->now());
      // Picks the answer by the number of polls so far and stays on the last one: with two
      // answers, polls 1, 2 and 3 get indexes 0, 1 and 1. The list must not be empty, or the
      // subtraction would wrap around.
      const std::size_t at = std::min(polls_.size(), answers_.size()) - 1;
      return answers_[at];
    });
    signin_.fake.on("GET", "/user", {.body = R"({"login":"ann"})"});
  }

  // Replaces the answers but does not reset the poll count. After one poll, a new list of two
  // would start at its second entry, so a longer script needs polls_ cleared first; a list of one
  // works at any time.
  void answer_polls(std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }
  // Gives one gap fewer than there were polls, and none for fewer than two. The cast cuts each gap
  // down to whole seconds.
  std::vector<seconds> gaps() {
    std::lock_guard lock(mutex_);
    std::vector<seconds> between;
    for (std::size_t i = 1; i < polls_.size(); ++i) {
      between.push_back(std::chrono::duration_cast<seconds>(polls_[i] - polls_[i - 1]));
    }
    return between;
  }
  std::size_t poll_count() {
    std::lock_guard lock(mutex_);
    return polls_.size();
  }
  std::optional<OAuthProvider> pending() {
    std::lock_guard lock(signin_->pending_provider.mutex);
    return signin_->pending_provider.value.provider;
  }

  SignInService signin_;
  std::mutex mutex_;
  // Until a test scripts something else, every poll is told that the user has not answered yet.
  std::vector<ScriptedAnswer> answers_{{.body = R"({"error":"authorization_pending"})"}};
  std::vector<WaitClock::time_point> polls_;
};

// Errors default to status 400; a case that needs another, such as 401 for invalid_client, passes
// it.
ScriptedAnswer error_answer(std::string_view error, int status = 400) {
  return {.status = status, .body = json({{"error", error}}).dump()};
}

TEST_F(DeviceFlow, WithoutIntervalOrLifetimeItPollsEveryFiveSecondsForFifteenMinutes) {
  auto begun = begin_github_authorization(*signin_);
  ASSERT_TRUE(begun.has_value());
  EXPECT_EQ(nlohmann::ordered_json(*begun).dump(),
            R"({"userCode":"ABCD-1234","verificationUri":"https://github.com/login/device","expiresIn":900})");
  EXPECT_EQ(pending(), OAuthProvider::github);
  const auto started = signin_->wait_clock->now();

  // The answers never change from pending, so only the lifetime of the code can end this call.
  EXPECT_EQ(complete_github_authorization(*signin_), std::unexpected(code_expired_error()));
  EXPECT_EQ(code_expired_error().text(), "le code a expiré : recommencez la connexion à GitHub");
  // A lifetime of 900 seconds at one poll every 5 seconds makes 180 polls.
  EXPECT_EQ(poll_count(), 180u);
  for (seconds gap : gaps()) EXPECT_EQ(gap, seconds(5));
  EXPECT_GE(signin_->wait_clock->now() - started, seconds(900));
  EXPECT_EQ(pending(), std::nullopt);

  const auto requests = signin_.fake.requests();
  // Request 0 is the begin and request 1 the first poll. Both bodies are form-encoded, which turns
  // the space in the scope into %20 and the colons into %3A.
  EXPECT_EQ(requests.at(0).body, "client_id=github-id&scope=repo%20read%3Auser");
  EXPECT_EQ(requests.at(1).body,
            "client_id=github-id&device_code=D&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
}

TEST_F(DeviceFlow, AnIntervalShorterThanFiveSecondsStillPollsEveryFive) {
  // The third answer ends the run, so each interval yields three polls and two gaps to compare.
  answer_polls({error_answer("authorization_pending"), error_answer("authorization_pending"),
                error_answer("expired_token")});
  for (int interval : {0, 1}) {
    json device = json::parse(kDeviceCode);
    device["interval"] = interval;
    signin_.fake.on("POST", "/login/device/code", {.body = device.dump()});
    {
      std::lock_guard lock(mutex_);
      // Restarts the script for the second interval. Without it the next poll would be the fourth,
      // get expired_token at once and leave no new gaps to measure.
      polls_.clear();
    }
    ASSERT_TRUE(begin_github_authorization(*signin_));
    EXPECT_EQ(complete_github_authorization(*signin_), std::unexpected(code_expired_error()));
    EXPECT_EQ(gaps(), (std::vector<seconds>{seconds(5), seconds(5)})) << interval;
  }
}

TEST_F(DeviceFlow, SlowDownWidensTheIntervalAndAnApprovalConnectsTheAccount) {
  // The gaps follow these answers in order: 5 seconds after pending, 7 as the first slow_down
  // asks, 10 after the one that names no interval, and still 10 after the one that asks for 3,
  // because the wait is never shortened.
  answer_polls({error_answer("authorization_pending"),
                {.status = 400, .body = R"({"error":"slow_down","interval":7})"},
                error_answer("slow_down"),
                {.status = 400, .body = R"({"error":"slow_down","interval":3})"},
                {.body = R"({"access_token":" T \n","token_type":"bearer"})"}});
  ASSERT_TRUE(begin_github_authorization(*signin_));
  auto account = complete_github_authorization(*signin_);
  ASSERT_TRUE(account.has_value()) << static_cast<int>(account.error().code());
  EXPECT_EQ(account->dump(), R"({"displayName":"ann","method":"oauth"})");
  EXPECT_EQ(gaps(), (std::vector<seconds>{seconds(5), seconds(7), seconds(10), seconds(10)}));

  const RecordedRequest user = signin_.fake.requests().back();
  EXPECT_EQ(user.target, "/user");
  // The token arrived as " T \n", so it must be trimmed before it goes into a header or the store.
  EXPECT_EQ(user.header("Authorization"), "Bearer T");
  // This answer had no refresh token, so the access token itself is what is kept.
  EXPECT_EQ(signin_.stored_secret("github"), "T");
  auto settings = settings_snapshot(*signin_);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->github, (StoredGitLab{"ann", AccountMethod::oauth}));
  EXPECT_TRUE(std::filesystem::exists(signin_->settings_path));
  EXPECT_EQ(pending(), std::nullopt);
  // The code is used up.
  EXPECT_EQ(complete_github_authorization(*signin_), std::unexpected(ErrorKind::cancelled));
}

TEST_F(DeviceFlow, AnExpiringTokenIsKeptByItsRefreshTokenAndRefreshedWhenDue) {
  // A GitHub App's user token, as GitHub answers it.
  answer_polls({{.body = R"({"access_token":"ghu_1","expires_in":28800,"refresh_token":"ghr_1",)"
                         R"("refresh_token_expires_in":15897600,"token_type":"bearer","scope":""})"}});
  auto now = std::chrono::steady_clock::now();
  // This clock decides when a token is due and is separate from the one that times the polls. It
  // reads now by reference, so changing the variable moves time on.
  signin_->clock = [&now] { return now; };
  ASSERT_TRUE(begin_github_authorization(*signin_));
  auto account = complete_github_authorization(*signin_);
  ASSERT_TRUE(account.has_value()) << static_cast<int>(account.error().code());
  EXPECT_EQ(signin_.stored_secret("github"), "ghr_1");
  auto settings = settings_snapshot(*signin_);
  ASSERT_TRUE(settings.has_value());
  // The third field is set here, unlike for a plain token, and goes with a stored secret that is a
  // refresh token.
  EXPECT_EQ(settings->github, (StoredGitLab{"ann", AccountMethod::oauth, true}));

  // Selecting the client is what triggers a refresh when one is due, so each call shows the token
  // in use at that moment. A failed selection gives an empty result.
  const auto bearer = [&]() -> std::optional<std::string> {
    auto selected = select_forge_client(*signin_, Forge::github);
    if (!selected) return std::nullopt;
    return authorization_header(selected->auth);
  };
  const std::size_t polls = poll_count();
  EXPECT_EQ(bearer(), "Bearer ghu_1");
  EXPECT_EQ(poll_count(), polls) << "the cached access token serves until it is due";

  // A refresh goes to the same endpoint as the polls, so the poll script supplies its answer too.
  answer_polls({{.body = R"({"access_token":"ghu_2","expires_in":28800,"refresh_token":"ghr_2","token_type":"bearer"})"}});
  // Eight hours are 28800 seconds, exactly the lifetime granted, so the token counts as due on the
  // boundary itself.
  now += std::chrono::hours(8);
  EXPECT_EQ(bearer(), "Bearer ghu_2");
  EXPECT_EQ(signin_.fake.requests().back().body, "client_id=github-id&grant_type=refresh_token&refresh_token=ghr_1");
  // The new refresh token has to replace the old one, which is spent after this use.
  EXPECT_EQ(signin_.stored_secret("github"), "ghr_2");

  // GitHub refuses a spent refresh token with 200 and an error code.
  answer_polls({{.body = R"({"error":"bad_refresh_token","error_description":"The refresh token passed is incorrect or expired."})"}});
  now += std::chrono::hours(8);
  // The status of 200 must not be taken for success: the error code in the body makes this
  // unauthorized.
  EXPECT_EQ(select_forge_client(*signin_, Forge::github).error(), ErrorKind(ErrorKind::unauthorized));
}

TEST_F(DeviceFlow, ABeginThatGitHubRefusesOrAnswersBadlyLeavesNothingPending) {
  const ErrorKind unreadable(ErrorKind::service, "réponse illisible du service");
  struct Case {
    ScriptedAnswer answer;
    ErrorKind kind;
  };
  auto device = [](std::string_view user_code, std::string_view address) {
    return ScriptedAnswer{.body = json({{"device_code", "D"}, {"user_code", user_code}, {"verification_uri", address}}).dump()};
  };
  // The first four cases break the form of the user code: an underscore, three letters, a space,
  // seventeen letters. Then come a plain http address on an outside host and an answer without
  // device_code. The rest are refusals, whose message is taken from the error code, the trimmed
  // description or the status.
  for (const Case& c : std::initializer_list<Case>{
           {device("AB_1", "https://github.com/login/device"), unreadable},
           {device("ABC", "https://github.com/login/device"), unreadable},
           {device("AB CD", "https://github.com/login/device"), unreadable},
           {device("ABCDEFGHIJKLMNOPQ", "https://github.com/login/device"), unreadable},
           {device("ABCD", "http://example.test/x"), unreadable},
           {{.body = R"({"user_code":"ABCD","verification_uri":"https://github.com/login/device"})"}, unreadable},
           {error_answer("device_flow_disabled"),
            ErrorKind(ErrorKind::service,
                      "la connexion par code d'appareil n'est pas activée sur l'application GitHub de Tarnbeck")},
           {{.status = 400, .body = R"({"error":"other","error_description":"  Pas maintenant  "})"},
            ErrorKind(ErrorKind::service, "Pas maintenant")},
           {{.status = 500, .body = "<html>"}, ErrorKind(ErrorKind::service, "le service a répondu 500")},
           {{.status = 429}, ErrorKind::rateLimited},
       }) {
    signin_.fake.on("POST", "/login/device/code", c.answer);
    EXPECT_EQ(begin_github_authorization(*signin_), std::unexpected(c.kind)) << c.answer.body;
    EXPECT_EQ(pending(), std::nullopt);
    // A code left here after a failed begin could be polled by a later completion.
    EXPECT_FALSE(signin_->device_authorization.value.has_value());
  }
  // The counterpart to the refusals: a lower-case code with a hyphen is accepted, and so is plain
  // http when the host is the local machine.
  signin_.fake.on("POST", "/login/device/code",
                  {.body = R"({"device_code":"D","user_code":"ab-12","verification_uri":"http://127.0.0.1:9/x",)"
                           R"("expires_in":60,"interval":1})"});
  auto begun = begin_github_authorization(*signin_);
  ASSERT_TRUE(begun.has_value());
  EXPECT_EQ(begun->expires_in, 60u);
  // The route above would still answer well, so the failure comes from the missing client id
  // alone.
  signin_->oauth_settings.github_client_id.reset();
  EXPECT_EQ(begin_github_authorization(*signin_), std::unexpected(ErrorKind::oauthUnavailable));
}

TEST_F(DeviceFlow, EveryOtherEndingOfThePollClearsThePendingProvider) {
  struct Case {
    ScriptedAnswer answer;
    ErrorKind kind;
  };
  // Each case is a single answer that ends the polling at once. An empty object with status 200
  // holds neither a token nor an error and is reported by its status.
  for (const Case& c : std::initializer_list<Case>{
           {error_answer("expired_token"), code_expired_error()},
           {error_answer("access_denied"), ErrorKind(ErrorKind::service, "l'autorisation a été refusée sur GitHub")},
           {error_answer("incorrect_device_code"), ErrorKind::unauthorized},
           {error_answer("invalid_client", 401),
            ErrorKind(ErrorKind::service,
                      "le service refuse l'application Tarnbeck : ses identifiants OAuth sont à vérifier")},
           {error_answer("mystery"), ErrorKind(ErrorKind::service, "le service a refusé la demande (mystery)")},
           {{.body = "{}"}, ErrorKind(ErrorKind::service, "le service a répondu 200")},
           {{.status = 429}, ErrorKind::rateLimited},
       }) {
    answer_polls({c.answer});
    ASSERT_TRUE(begin_github_authorization(*signin_));
    EXPECT_EQ(complete_github_authorization(*signin_), std::unexpected(c.kind)) << c.answer.body;
    EXPECT_EQ(pending(), std::nullopt);
  }
  // An approval whose account cannot be read stores nothing.
  answer_polls({{.body = R"({"access_token":"T"})"}});
  // GitHub grants the token here but refuses to show the user, so the failure comes after the
  // approval and before anything is saved.
  signin_.fake.on("GET", "/user", {.status = 401});
  ASSERT_TRUE(begin_github_authorization(*signin_));
  EXPECT_EQ(complete_github_authorization(*signin_), std::unexpected(ErrorKind::unauthorized));
  EXPECT_EQ(signin_.stored_secret("github"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(signin_->settings_path));
}

class DeviceFlowOnTheRealClock : public DeviceFlow {
 protected:
  DeviceFlowOnTheRealClock() : DeviceFlow(/*jumping=*/false) {}

  // Returns once the first poll has been seen, so the caller acts while the poller is waiting for
  // its second. The caller must hold on to the future, since destroying one from std::async blocks
  // until the task ends.
  std::future<std::expected<nlohmann::ordered_json, ErrorKind>> poll_in_background() {
    const std::size_t before = poll_count();
    EXPECT_TRUE(begin_github_authorization(*signin_).has_value());
    auto running = std::async(std::launch::async, [this] { return complete_github_authorization(*signin_); });
    // The number of tries is bounded so that a poller that never starts fails the check below and
    // does not hang the test.
    for (int tries = 0; tries < 2000 && poll_count() == before; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(poll_count(), before + 1);
    return running;
  }
};

TEST_F(DeviceFlowOnTheRealClock, ACancellationOrABrowserSignInEndsTheWaitBetweenPolls) {
  auto cancelled = poll_in_background();
  cancel_pending_authorization(*signin_);
  // Three seconds is less than the five-second interval, so finishing in time shows that the wait
  // was interrupted and not merely run out.
  ASSERT_EQ(cancelled.wait_for(seconds(3)), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), std::unexpected(ErrorKind::cancelled));

  auto replaced = poll_in_background();
  ASSERT_TRUE(begin_atlassian_authorization(*signin_, AuthorizationProduct::jira));
  ASSERT_EQ(replaced.wait_for(seconds(3)), std::future_status::ready);
  EXPECT_EQ(replaced.get(), std::unexpected(ErrorKind::cancelled));
  // The poller that was replaced must not clear the pending provider on its way out, because the
  // entry now belongs to Jira.
  EXPECT_EQ(pending(), OAuthProvider::jira);
  // One poll for each background run: neither poller asked again after it was stopped.
  EXPECT_EQ(poll_count(), 2u);
}

TEST_F(DeviceFlowOnTheRealClock, ANewDeviceCodeEndsTheEarlierPollerWhichNeverUsesItsCode) {
  auto earlier = poll_in_background();
  // Both begins are for GitHub and receive the same device code, so neither value can tell the old
  // attempt from the new one. The earlier poller still has to notice that it was superseded.
  ASSERT_TRUE(begin_github_authorization(*signin_));
  ASSERT_EQ(earlier.wait_for(seconds(3)), std::future_status::ready);
  EXPECT_EQ(earlier.get(), std::unexpected(ErrorKind::cancelled));
  // The new code is still there for its own completion.
  EXPECT_TRUE(signin_->device_authorization.value.has_value());
  // The earlier poller has already ended here, and its cancellation left the newer sign-in
  // pending.
  EXPECT_EQ(pending(), OAuthProvider::github);
}

}  // namespace
}  // namespace tarnbeck::atlassian
