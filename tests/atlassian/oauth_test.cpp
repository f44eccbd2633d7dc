#include "atlassian/oauth.h"

#include <gtest/gtest.h>

#include <thread>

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
  auto full = oauth_client_with_secret(" id \t", "\nsecret ");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->client_id, "id");
  EXPECT_EQ(full->client_secret, "secret");
  EXPECT_FALSE(oauth_client_with_secret("id", std::nullopt));
  EXPECT_FALSE(oauth_client_with_secret("id", "  "));
  EXPECT_FALSE(oauth_client_with_secret(std::nullopt, "secret"));
  EXPECT_FALSE(oauth_client_with_secret("\xc2\xa0", "secret"));  // U+00A0 only

  auto open = oauth_client_public(" id ");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->client_id, "id");
  EXPECT_EQ(open->client_secret, "");
  EXPECT_FALSE(oauth_client_public(""));
  EXPECT_FALSE(oauth_client_public(std::nullopt));
}

class DeepLinkHandler : public ::testing::Test {
 protected:
  void SetUp() override { pending_.expected_state = "s1"; }

  bool handle(const json& payload) {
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
    std::unique_lock lock(pending_.mutex);
    waiting = true;
    while (!pending_.outcome) {
      if (pending_.wake.wait_for(lock, std::chrono::seconds(10)) == std::cv_status::timeout) {
        timed_out = true;
        return;
      }
    }
    received = std::move(pending_.outcome);
    pending_.outcome.reset();
  });
  // The waiter releases the lock only inside its wait, so once `waiting` is seen under the
  // lock the wake-up cannot be missed.
  while (true) {
    std::lock_guard lock(pending_.mutex);
    if (waiting) break;
  }

  EXPECT_TRUE(handle(json::array({"tarnbeck://oauth/callback?state=other&code=wrong",
                                  "  tarnbeck://oauth/callback?code=a%2Bb+c&state=s1\n"})));
  waiter.join();
  EXPECT_FALSE(timed_out);
  ASSERT_TRUE(received && received->has_value());
  EXPECT_EQ(**received, "a+b c");
  EXPECT_EQ(restored_, 1);
}

TEST_F(DeepLinkHandler, AnErrorParameterIsARefusalEvenWithACode) {
  EXPECT_TRUE(handle(json::array({"tarnbeck://oauth/callback?error=access_denied&code=c&state=s1"})));
  ASSERT_TRUE(pending_.outcome);
  EXPECT_EQ(*pending_.outcome, std::unexpected(AuthorizationFailure::denied));
  EXPECT_EQ(restored_, 1);
}

TEST_F(DeepLinkHandler, IgnoresEverythingButAFreshCallbackOfTheArmedState) {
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
    EXPECT_FALSE(pending_.outcome) << payload.dump();
  }
  EXPECT_EQ(restored_, 0);
}

TEST_F(DeepLinkHandler, KeepsTheFirstDeliveryAndIgnoresCallbacksWhenNothingIsArmed) {
  EXPECT_TRUE(handle(json::array({"tarnbeck://oauth/callback?code=first&state=s1"})));
  EXPECT_FALSE(handle(json::array({"tarnbeck://oauth/callback?code=second&state=s1"})));
  EXPECT_EQ(*pending_.outcome, AuthorizationReturn("first"));

  pending_.outcome.reset();
  pending_.expected_state.reset();
  EXPECT_FALSE(handle(json::array({"tarnbeck://oauth/callback?code=third&state=s1"})));
  EXPECT_FALSE(pending_.outcome);
  EXPECT_EQ(restored_, 1);
}

}  // namespace
}  // namespace tarnbeck::atlassian
