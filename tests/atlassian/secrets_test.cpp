/*
 * Tests how account secrets are split, stored, cached and deleted, and how access tokens are
 * reused or refreshed, using an in-memory credential store, a scripted HTTP service and a clock
 * moved by hand. Most tests write through one long-lived service object and then read the account
 * twice: through that object, which shows its cache, and through a fresh object over the same
 * store, which shows what a restart would find. Store failures and slow writes are switched on
 * between steps, so the order of the steps within a test matters. The refresh tests also count the
 * HTTP requests, and two of them run callers on separate threads.
 */
#include "atlassian/secrets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/fake_service.h"
#include "support/git_fixture.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;
using test::FakeService;
using test::ScriptedAnswer;

// Used both by the service under test and by TestStore::raw; the two must agree, or raw would look
// under a name nothing was written to.
constexpr std::string_view kService = "tarnbeck-test";

// The in-memory store, with writes of chosen account names failing and a count of calls.
class TestStore final : public infra::CredentialStore {
 public:
  // The call is counted before the failure flag is looked at, so failed reads count too. With
  // fail_reads set even existing entries give an error, which differs from the empty optional of a
  // missing entry.
  std::expected<std::optional<std::string>, std::string> credential_read(const std::string& service,
                                                                         const std::string& account) override {
    ++calls;
    if (fail_reads) return std::unexpected(std::string(infra::kKeyringFailurePrefix) + "lecture refusée");
    return memory.credential_read(service, account);
  }
  std::expected<void, std::string> credential_write(const std::string& service, const std::string& account,
                                                    const std::string& secret) override {
    ++calls;
    // Sleeps without holding a lock, so a second writer can get in between two entries of one
    // secret unless the caller prevents it.
    std::this_thread::sleep_for(write_delay);
    // Matches the whole account name: with "gitlab" in the set the main entry fails, while
    // "gitlab.1" is still written.
    if (failing_writes.contains(account)) {
      return std::unexpected(std::string(infra::kKeyringFailurePrefix) + "écriture refusée");
    }
    return memory.credential_write(service, account, secret);
  }
  std::expected<void, std::string> credential_delete(const std::string& service,
                                                     const std::string& account) override {
    ++calls;
    return memory.credential_delete(service, account);
  }

  // Reads the memory directly, past the call counter and fail_reads, so checks do not disturb the
  // counts. A missing entry comes back as an empty optional.
  std::optional<std::string> raw(const std::string& account) {
    return memory.credential_read(std::string(kService), account).value();
  }

  infra::MemoryCredentialStore memory;
  std::set<std::string> failing_writes;
  bool fail_reads = false;
  std::chrono::milliseconds write_delay{0};  // widens the window in which writers could interleave
  // Atomic because the threaded tests reach the store from two threads at once.
  std::atomic<int> calls{0};
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is C3
// A9: C3 counts, A9 does not, so 600 of them are 1200 bytes but 600 characters.
std::size_t chars(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

class Secrets : public ::testing::Test {
 protected:
  // make_service uses folder_, store_, now_ and fake_, so service_ has to stay the last member:
  // members are built in order of declaration and destroyed in reverse.
  Secrets() : service_(make_service()) {}

  std::shared_ptr<HostingService> make_service() {
    auto service = build_hosting(folder_.path(), [](const char*) { return std::nullopt; }, store_).service;
    service->secret_service = std::string(kService);
    // Captures the fixture, so a service made here must not be called after the fixture is gone.
    // All services of one test share now_ and see the same time.
    service->clock = [this] { return std::chrono::steady_clock::time_point(now_.load()); };
    service->oauth_settings.gitlab_authorize_base = fake_.url();
    service->oauth_settings.gitlab_client_id = "gid";
    service->oauth_settings.azure_authorize_base = fake_.url();
    service->oauth_settings.azure_client_id = "aid";
    return service;
  }
  // A service with an empty cache over the same store, as after a restart.
  std::expected<std::string, ErrorKind> reload(OAuthProvider account) {
    return load_secret(*make_service(), account);
  }
  // A separate load and store, not one atomic step, so only one thread may advance the clock at a
  // time.
  void advance(std::chrono::seconds by) { now_.store(now_.load() + by); }

  test::TempDir folder_;
  FakeService fake_;
  std::shared_ptr<TestStore> store_ = std::make_shared<TestStore>();
  std::atomic<std::chrono::steady_clock::duration> now_{std::chrono::hours(1)};
  std::shared_ptr<HostingService> service_;
};

TEST(ChunkMarker, ReadsOneToSixteenPiecesAndNothingElse) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> pieces;
  };
  // One plus sign and leading zeros are accepted, but no blanks, minus sign, second plus or
  // capital letter. The long row of nines does not fit 64 bits and must give no value instead of
  // wrapping round to a valid count.
  for (const Case& c : std::initializer_list<Case>{
           {"morceaux:3", 3}, {"morceaux:+3", 3}, {"morceaux:03", 3}, {"morceaux:1", 1}, {"morceaux:16", 16},
           {"morceaux:0", std::nullopt}, {"morceaux:17", std::nullopt}, {"morceaux:", std::nullopt},
           {"morceaux: 3", std::nullopt}, {"morceaux:3 ", std::nullopt}, {"morceaux:-3", std::nullopt},
           {"morceaux:+", std::nullopt}, {"morceaux:++3", std::nullopt},
           {"morceaux:99999999999999999999999", std::nullopt}, {"Morceaux:3", std::nullopt},
           {"3", std::nullopt}}) {
    EXPECT_EQ(parse_chunk_marker(c.text), c.pieces) << c.text;
  }
}

TEST_F(Secrets, LongSecretsGoIntoPiecesBehindAMarkerAndReadBackWhole) {
  struct Case {
    std::string secret;
    std::optional<std::string> marker;  // none: stored whole in the main entry
    std::vector<std::size_t> piece_chars;
  };
  // Whether to split goes by bytes, where to split by characters. 600 "é" are 1200 bytes, over
  // 1000, so they leave the main entry yet fill only one piece of 600 characters. "morceaux:2"
  // stored whole would be read as a marker, so it becomes a piece behind "morceaux:1";
  // "morceaux:17" is out of range, cannot be mistaken for a marker and stays whole.
  const std::vector<Case> cases = {
      {std::string(1000, 'a'), std::nullopt, {}},
      {std::string(1001, 'b'), "morceaux:2", {1000, 1}},
      {std::string(2500, 'c'), "morceaux:3", {1000, 1000, 500}},
      {repeat("é", 600), "morceaux:1", {600}},
      {repeat("é", 1001) + "€", "morceaux:2", {1000, 2}},
      {std::string(16000, 'd'), "morceaux:16", std::vector<std::size_t>(16, 1000)},
      {"morceaux:2", "morceaux:1", {10}},  // a secret that looks like a marker
      {"morceaux:17", std::nullopt, {}},
  };
  // The cases run over the same account in this order, so each one also has to clear what the one
  // before left: the 16 pieces are followed by a secret with one piece, then by one with none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret.substr(0, 12) + "… (" + std::to_string(c.secret.size()) + " bytes)");
    ASSERT_TRUE(store_secret(*service_, OAuthProvider::gitlab, c.secret));
    EXPECT_EQ(store_->raw("gitlab"), c.marker.value_or(c.secret));
    // Pieces are numbered from 1, so index 0 is the entry "gitlab.1".
    for (std::size_t i = 0; i < c.piece_chars.size(); ++i) {
      auto piece = store_->raw("gitlab." + std::to_string(i + 1));
      ASSERT_TRUE(piece) << "piece " << i + 1;
      EXPECT_EQ(chars(*piece), c.piece_chars[i]) << "piece " << i + 1;
    }
    // Pieces of a longer secret before are gone.
    EXPECT_FALSE(store_->raw("gitlab." + std::to_string(c.piece_chars.size() + 1)));
    EXPECT_EQ(reload(OAuthProvider::gitlab), c.secret);
    EXPECT_EQ(load_secret(*service_, OAuthProvider::gitlab), c.secret);
  }
}

TEST_F(Secrets, ReadsComeFromTheCacheAfterTheFirst) {
  // Written behind the service's back, so its cache is empty and the first load has to go to the
  // store.
  ASSERT_TRUE(store_->memory.credential_write(std::string(kService), "azure", "r1"));
  EXPECT_EQ(load_secret(*service_, OAuthProvider::azure), "r1");
  const int calls = store_->calls;
  EXPECT_EQ(load_secret(*service_, OAuthProvider::azure), "r1");
  EXPECT_EQ(store_->calls, calls);
}

TEST_F(Secrets, MissingEntriesAndStoreFailuresOnRead) {
  EXPECT_EQ(load_secret(*service_, OAuthProvider::jira), std::unexpected(ErrorKind::notConnected));

  ASSERT_TRUE(store_secret(*service_, OAuthProvider::bitbucket, std::string(2500, 'x')));
  // Leaves the marker for three pieces with the middle one gone. The secret must count as missing,
  // not come back as 1500 characters.
  ASSERT_TRUE(store_->memory.credential_delete(std::string(kService), "bitbucket.2"));
  EXPECT_EQ(reload(OAuthProvider::bitbucket), std::unexpected(ErrorKind::notConnected));

  // A store that cannot be read must be told apart from an account with no secret: the kind is
  // storage and the store's text is kept. Only a reload shows it, since service_ still has the
  // secret cached.
  store_->fail_reads = true;
  auto failed = reload(OAuthProvider::bitbucket);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ErrorKind(ErrorKind::storage, "trousseau du système : lecture refusée"));
}

TEST_F(Secrets, ATooLongSecretIsRefusedBeforeTheStoreIsTouched) {
  ASSERT_TRUE(store_secret(*service_, OAuthProvider::gitlab, "ancien"));
  const int calls = store_->calls;
  // One character more than 16 pieces of 1000 can hold.
  auto refused = store_secret(*service_, OAuthProvider::gitlab, std::string(16001, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ErrorKind(ErrorKind::service, "jeton trop long pour le trousseau"));
  // Compared before the reload below, which makes store calls of its own.
  EXPECT_EQ(store_->calls, calls);
  EXPECT_EQ(reload(OAuthProvider::gitlab), "ancien");
  EXPECT_EQ(load_secret(*service_, OAuthProvider::gitlab), "ancien");
}

TEST_F(Secrets, AFailedWriteKeepsTheOldSecretOrLeavesNoMixture) {
  ASSERT_TRUE(store_secret(*service_, OAuthProvider::gitlab, "ancien"));
  // Only the main entry fails; writes to numbered pieces still succeed.
  store_->failing_writes = {"gitlab"};
  auto failed = store_secret(*service_, OAuthProvider::gitlab, "nouveau");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ErrorKind(ErrorKind::storage, "trousseau du système : écriture refusée"));
  EXPECT_EQ(reload(OAuthProvider::gitlab), "ancien");
  EXPECT_EQ(load_secret(*service_, OAuthProvider::gitlab), "ancien") << "the cache keeps the old one";

  // Long over short: the old main entry stands until the marker is written.
  EXPECT_FALSE(store_secret(*service_, OAuthProvider::gitlab, std::string(1500, 'n')));
  // The pieces could be written but the marker could not. The main entry still reads "ancien",
  // which is no marker, so the new pieces are ignored.
  EXPECT_EQ(reload(OAuthProvider::gitlab), "ancien");

  // Long over long: pieces already overwritten cannot join the old marker.
  store_->failing_writes.clear();
  ASSERT_TRUE(store_secret(*service_, OAuthProvider::gitlab, std::string(3000, 'o')));
  // By the time the second piece fails, the first may already hold 1000 "p". Under the old marker
  // for three pieces a reload would join them to 2000 "o", so the account must read as not
  // connected instead.
  store_->failing_writes = {"gitlab.2"};
  EXPECT_FALSE(store_secret(*service_, OAuthProvider::gitlab, std::string(3000, 'p')));
  EXPECT_EQ(reload(OAuthProvider::gitlab), std::unexpected(ErrorKind::notConnected));
}

TEST_F(Secrets, DeleteRemovesEveryEntryAndLeavesTheCache) {
  ASSERT_TRUE(store_secret(*service_, OAuthProvider::azure, std::string(2500, 'x')));
  ASSERT_TRUE(delete_secret(*service_, OAuthProvider::azure));
  for (const char* account : {"azure", "azure.1", "azure.2", "azure.3"}) EXPECT_FALSE(store_->raw(account)) << account;
  EXPECT_TRUE(delete_secret(*service_, OAuthProvider::azure)) << "nothing to delete is no failure";
  // Deleting touches the store only: this service still answers from its cache, while the reload
  // below finds nothing.
  EXPECT_EQ(load_secret(*service_, OAuthProvider::azure), std::string(2500, 'x'));
  EXPECT_EQ(reload(OAuthProvider::azure), std::unexpected(ErrorKind::notConnected));
}

TEST_F(Secrets, AccessTokensAreReusedUntilTheLastMinute) {
  fake_.on("POST", "/oauth/token", ScriptedAnswer{.body = R"({"access_token":"fresh","expires_in":3600})"});
  ASSERT_TRUE(store_secret(*service_, OAuthProvider::gitlab, "refresh-1"));
  // The last value is the lifetime in seconds. With 61 left the token is reused; one second later
  // 60 are left, which already calls for a refresh.
  ASSERT_TRUE(store_token_set(*service_, OAuthProvider::gitlab, TokenSet{"cached", std::nullopt, 61}));
  EXPECT_EQ(valid_access_token(*service_, OAuthProvider::gitlab), "cached");
  EXPECT_TRUE(fake_.requests().empty());

  advance(std::chrono::seconds(1));  // exactly 60 seconds left
  EXPECT_EQ(valid_access_token(*service_, OAuthProvider::gitlab), "fresh");
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "client_id=gid&grant_type=refresh_token&refresh_token=refresh-1"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A51789%2Fcallback");
  // The answer had no refresh token: the stored one stays.
  EXPECT_EQ(store_->raw("gitlab"), "refresh-1");
  // The new token lasts 3600 seconds and the clock has not moved, so it is served again without a
  // second request.
  EXPECT_EQ(valid_access_token(*service_, OAuthProvider::gitlab), "fresh");
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(Secrets, ARefreshStoresTheNewRefreshTokenAndOnlyGitLabNamesItsRedirect) {
  fake_.on("POST", "/organizations/oauth2/v2.0/token",
           ScriptedAnswer{.body = R"({"access_token":"a2","refresh_token":"r2","expires_in":3600})"});
  ASSERT_TRUE(store_secret(*service_, OAuthProvider::azure, "r1"));
  EXPECT_EQ(valid_access_token(*service_, OAuthProvider::azure), "a2");
  EXPECT_EQ(fake_.requests().at(0).body.find("redirect_uri"), std::string::npos);
  // The service handed out a new refresh token, so it must replace "r1" in both the store and the
  // cache, or the next refresh would send the old one.
  EXPECT_EQ(store_->raw("azure"), "r2");
  EXPECT_EQ(load_secret(*service_, OAuthProvider::azure), "r2");
}

TEST_F(Secrets, TwoCallersWithAnExpiredTokenCauseOneRefresh) {
  // The delay keeps the first refresh open long enough for the second caller to arrive, which must
  // then wait and take the same token.
  fake_.on("POST", "/oauth/token",
           ScriptedAnswer{.body = R"({"access_token":"shared","refresh_token":"r2"})",
                          .delay = std::chrono::milliseconds(200)});
  ASSERT_TRUE(store_secret(*service_, OAuthProvider::gitlab, "r1"));
  // Starts as an error so that a thread which set nothing would fail the checks. Each thread
  // writes its own variable, and both are read only after the joins.
  std::expected<std::string, ErrorKind> first = std::unexpected(ErrorKind::cancelled);
  std::expected<std::string, ErrorKind> second = first;
  std::thread one([&] { first = valid_access_token(*service_, OAuthProvider::gitlab); });
  std::thread two([&] { second = valid_access_token(*service_, OAuthProvider::gitlab); });
  one.join();
  two.join();
  EXPECT_EQ(first, "shared");
  EXPECT_EQ(second, "shared");
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(Secrets, ARefusedRefreshForgetsOnlyTheAccessToken) {
  ASSERT_TRUE(store_secret(*service_, OAuthProvider::gitlab, "r1"));
  // 30 seconds are less than the 60 required, so the next call refreshes at once.
  ASSERT_TRUE(store_token_set(*service_, OAuthProvider::gitlab, TokenSet{"old", std::nullopt, 30}));
  fake_.on("POST", "/oauth/token", ScriptedAnswer{.status = 400, .body = R"({"error":"invalid_grant"})"});
  EXPECT_EQ(valid_access_token(*service_, OAuthProvider::gitlab), std::unexpected(ErrorKind::unauthorized));
  {
    // The block ends before valid_access_token runs again on this thread, so the mutex is free by
    // then.
    std::lock_guard lock(service_->token_cache.mutex);
    EXPECT_FALSE(service_->token_cache.value.contains("gitlab"));
  }
  EXPECT_EQ(store_->raw("gitlab"), "r1");

  // Other failures keep their kind and text; the next call tries again.
  fake_.on("POST", "/oauth/token", ScriptedAnswer{.status = 503, .body = "<html>busy</html>"});
  EXPECT_EQ(valid_access_token(*service_, OAuthProvider::gitlab),
            std::unexpected(ErrorKind(ErrorKind::service, "le service a répondu 503")));
  fake_.on("POST", "/oauth/token", ScriptedAnswer{.status = 429});
  EXPECT_EQ(valid_access_token(*service_, OAuthProvider::gitlab), std::unexpected(ErrorKind::rateLimited));
  EXPECT_EQ(fake_.requests().size(), 3u);
  // The refresh token outlives all three failures: each attempt sent "r1" again.
  for (const auto& request : fake_.requests()) EXPECT_NE(request.body.find("refresh_token=r1"), std::string::npos);

  // Nothing stored: no request at all.
  EXPECT_EQ(valid_access_token(*service_, OAuthProvider::azure), std::unexpected(ErrorKind::notConnected));
  EXPECT_EQ(fake_.requests().size(), 3u);
}

TEST_F(Secrets, AConnectionAndARefreshOfOneAccountNeverLeaveAMixedStore) {
  const std::string connected(2500, 'c');  // three pieces
  const std::string refreshed(1500, 'r');  // two pieces
  fake_.on("POST", "/oauth/token", ScriptedAnswer{.body = R"({"access_token":"a","refresh_token":")" +
                                                          refreshed + R"("})"});
  store_->write_delay = std::chrono::milliseconds(2);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(store_secret(*service_, OAuthProvider::gitlab, "start"));
    // Without this, a token cached in an earlier round could be reused and no refresh would race
    // with the connection.
    forget_access_token(*service_, OAuthProvider::gitlab);
    std::thread connection([&] {
      // Shifts the start by 0 to 3 milliseconds against writes of at least 2 each, so the two
      // writers meet at different points from round to round.
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
      EXPECT_TRUE(store_secret(*service_, OAuthProvider::gitlab, connected));
    });
    std::thread refresh([&] { EXPECT_TRUE(valid_access_token(*service_, OAuthProvider::gitlab)); });
    connection.join();
    refresh.join();
    auto stored = reload(OAuthProvider::gitlab);
    ASSERT_TRUE(stored);
    // Either writer may come last, but its secret must be there whole. A mixture would be, for
    // example, the marker for two pieces over a first piece of "c".
    EXPECT_TRUE(*stored == connected || *stored == refreshed) << stored->substr(0, 20);
    EXPECT_EQ(load_secret(*service_, OAuthProvider::gitlab), *stored) << "the cache matches the store";
    if (*stored == refreshed) {
      // The third piece can only come from the longer secret, so it must be gone when the shorter
      // one wins.
      EXPECT_FALSE(store_->raw("gitlab.3"));
    }
  }
}

}  // namespace
}  // namespace tarnbeck::atlassian
