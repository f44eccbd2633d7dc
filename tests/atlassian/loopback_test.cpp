/*
 * Plays the browser against the loopback listener that receives the end of a sign-in. Binding arms
 * the sockets and returns a fresh state; a wait on another thread then takes those sockets and
 * answers requests until one brings that state with a code or an error. A deadline, a new arming
 * or a disarming also ends it. Both sides share one LoopbackCallback, whose armed part is guarded
 * by a mutex. Binding has to come before waiting, since a wait with nothing armed ends at once as
 * cancelled. The last tests check the query decoding and the code check alone.
 */
#include "atlassian/loopback.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "support/sign_in.h"

namespace tarnbeck::atlassian {
namespace {

using test::browse;
using test::get_request;

// Shown on the 404 and the 400 pages alike, so the page does not tell which check failed.
constexpr std::string_view kUnknownText = "Cette page ne correspond à aucune connexion en cours dans Tarnbeck.";

// A listener on a free port (none of the tests here needs the program's own) and a wait for it
// on a thread of its own.
class LoopbackWait : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port; the number obtained is read back through port().
  LoopbackWait() { callback_.configured_port = 0; }
  // Disarming comes first because it ends a running wait. Without it, a test that stopped early
  // would block here until the sign-in timeout. A future already read by result() is no longer
  // valid and is skipped.
  ~LoopbackWait() override {
    disarm_loopback_listener(callback_);
    if (waiting_.valid()) waiting_.wait();
  }

  std::string arm() {
    auto state = bind_loopback_listener(callback_);
    // A failed expectation does not leave the function, so after a failed bind the test goes on
    // with an empty state.
    EXPECT_TRUE(state.has_value());
    return state.value_or("");
  }
  std::uint16_t port() const { return callback_.bound_port.load(); }
  // The clock is captured by reference and must outlive the wait. Read the previous result before
  // starting again: assigning over a future from std::async blocks until its thread has finished.
  void start_wait(const WaitClock& clock = *system_wait_clock()) {
    waiting_ = std::async(std::launch::async, [this, &clock] { return wait_for_loopback_callback(callback_, clock); });
  }
  bool still_waiting() { return waiting_.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout; }
  // Moves the result out, so it can be called once per start_wait().
  AuthorizationReturn result() { return waiting_.get(); }
  // Until the wait has taken the armed listeners.
  void until_taken() {
    // Gives up after 2000 pauses of 1 ms, at least two seconds. The lock is released before each
    // pause, or the waiter could not get in to take the listeners.
    for (int tries = 0; tries < 2000; ++tries) {
      {
        std::lock_guard lock(callback_.inner.mutex);
        if (!callback_.inner.value.armed) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the wait never took the listeners";
  }

  // Declared before waiting_, so the future goes first at destruction and its thread cannot
  // outlive the object it uses.
  LoopbackCallback callback_;
  std::future<AuthorizationReturn> waiting_;
};

TEST_F(LoopbackWait, AnswersForeignRequestsAndEndsOnlyWithTheArmedCode) {
  const std::string state = arm();
  // 48 hexadecimal digits carry 192 bits.
  EXPECT_EQ(state.size(), 48u);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
  start_wait();
  struct Case {
    std::string request;
    std::string status;
  };
  const std::string callback = "/callback?state=" + state;
  // A wrong path, a wrong method or a target that cannot be decoded gives 404; the right path with
  // an unusable state or code gives 400. So the cut escape ab%4 is a 404, while %01, which decodes
  // to a control character, is a 400. A trailing slash makes another path, and 4097 bytes is one
  // too many.
  for (const Case& c : std::initializer_list<Case>{
           {get_request("/elsewhere"), "HTTP/1.1 404 Not Found"},
           {get_request("/callback?code=x"), "HTTP/1.1 400 Bad Request"},
           {get_request("/callback?state=" + state + "0&code=x"), "HTTP/1.1 400 Bad Request"},
           {get_request(callback), "HTTP/1.1 400 Bad Request"},
           {get_request(callback + "&code=" + std::string(4097, 'c')), "HTTP/1.1 400 Bad Request"},
           {get_request(callback + "&code=%01"), "HTTP/1.1 400 Bad Request"},
           {"POST " + callback + "&code=abc HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {get_request(callback + "&code=ab%4"), "HTTP/1.1 404 Not Found"},
           {get_request("/callback/?state=" + state + "&code=abc"), "HTTP/1.1 404 Not Found"},
           {"GET\r\n\r\n", "HTTP/1.1 404 Not Found"},
       }) {
    const test::BrowserAnswer page = browse(port(), c.request);
    EXPECT_EQ(page.status_line, c.status) << c.request.substr(0, 80);
    EXPECT_NE(page.body.find("<h1>Demande inconnue</h1>"), std::string::npos);
    EXPECT_NE(page.body.find(kUnknownText), std::string::npos);
    EXPECT_TRUE(still_waiting()) << c.request.substr(0, 80);
  }

  // The same state still works after ten refused requests: a refusal does not use it up.
  const test::BrowserAnswer page = browse(port(), get_request(callback + "&code=abc"));
  EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
  // Content-Length counts bytes, which matters because the page holds accented letters. The head
  // is compared whole, so an added or reordered header fails here.
  EXPECT_EQ(page.head, "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(page.body.size()) + "\r\nCache-Control: no-store\r\nConnection: close");
  EXPECT_TRUE(page.body.starts_with("<!DOCTYPE html>"));
  for (std::string_view part : {"<html lang=\"fr\">", "<meta charset=\"utf-8\">",
                                "<title>Tarnbeck est connecté</title>", "<main>\n<h1>Tarnbeck est connecté</h1>",
                                "<p>Vous pouvez fermer cet onglet et revenir dans Tarnbeck.</p>"}) {
    EXPECT_NE(page.body.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(result(), "abc");
  // The wait closed its listeners: the next sign-in binds afresh.
  EXPECT_THROW(browse(port(), get_request(callback + "&code=abc")), std::runtime_error);
}

TEST_F(LoopbackWait, EndsWithTheCodeOrTheRefusalOfTheArmedState) {
  struct Case {
    std::string query;  // after "state=<state>"
    std::string title;
    AuthorizationReturn result;
  };
  // Exactly the longest code accepted; the 4097 bytes of the test above are refused.
  const std::string longest(4096, 'k');
  // An error parameter wins over a code beside it, and counts even when its value is empty. The
  // refusal page is still served with status 200.
  for (const Case& c : std::initializer_list<Case>{
           {"&code=" + longest, "Tarnbeck est connecté", longest},
           {"&code=a+b%41", "Tarnbeck est connecté", "a bA"},
           {"&code=abc&error=access_denied", "Accès refusé", std::unexpected(AuthorizationFailure::denied)},
           {"&error=", "Accès refusé", std::unexpected(AuthorizationFailure::denied)},
       }) {
    // Each round arms again because a finished wait has closed its listeners, and the new state
    // differs from the last.
    const std::string state = arm();
    start_wait();
    const test::BrowserAnswer page = browse(port(), get_request("/callback?state=" + state + c.query));
    EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
    EXPECT_NE(page.body.find("<h1>" + c.title + "</h1>"), std::string::npos);
    EXPECT_EQ(result(), c.result) << c.query.substr(0, 40);
  }
  // A state given twice counts by its last value.
  const std::string state = arm();
  start_wait();
  browse(port(), get_request("/callback?state=" + state + "&code=x&state=other"));
  // The last state was "other", so the code x was refused. The next request has the same two
  // states the other way round and is accepted.
  EXPECT_TRUE(still_waiting());
  EXPECT_EQ(browse(port(), get_request("/callback?state=other&code=y&state=" + state)).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(result(), "y");
}

TEST_F(LoopbackWait, TheRefusalPageSaysSoInFrench) {
  const std::string state = arm();
  start_wait();
  // Here the error comes before the state, so the order of the parameters does not matter.
  const test::BrowserAnswer page = browse(port(), get_request("/callback?error=access_denied&state=" + state));
  EXPECT_NE(page.body.find("<title>Accès refusé</title>"), std::string::npos);
  EXPECT_NE(page.body.find("<p>Tarnbeck n\u2019a pas été autorisé. Vous pouvez fermer cet onglet.</p>"),
            std::string::npos);
  EXPECT_EQ(result(), std::unexpected(AuthorizationFailure::denied));
}

TEST_F(LoopbackWait, SilentOrTricklingClientsAreDroppedWhileTheBrowserIsAnswered) {
  const std::string state = arm();
  start_wait();
  // One client stays silent and the other sends its request in dribs. A wait that served one
  // connection to its end before the next would be stuck on them when the browser arrives.
  test::SilentClient silent(port());
  test::TricklingClient trickling(port());
  // Both are still connected, neither has sent a whole request, when the browser comes.
  EXPECT_EQ(browse(port(), get_request("/elsewhere")).status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(silent.read_until_closed(), "");  // closed without an answer
  EXPECT_TRUE(trickling.dropped_unanswered());
  EXPECT_TRUE(still_waiting());
  EXPECT_EQ(browse(port(), get_request("/callback?state=" + state + "&code=abc")).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(result(), "abc");
}

TEST_F(LoopbackWait, ATricklingClientDoesNotKeepTheWaitPastItsDeadline) {
  // Set before the wait starts. A limit renewed by each received byte would let the client hold on
  // for its 30 s; being ready within 15 s shows that the deadline covers the whole wait.
  callback_.timeout = std::chrono::seconds(3);
  arm();
  start_wait();
  test::TricklingClient trickling(port());
  // The client would trickle for 30 s; the wait ends at 3 s.
  ASSERT_EQ(waiting_.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_EQ(result(), std::unexpected(AuthorizationFailure::expired));
  EXPECT_TRUE(trickling.dropped_unanswered());
}

TEST_F(LoopbackWait, ANewArmingEndsTheRunningWaitAndBindsThePortItHeld) {
  arm();
  // Asks for the port already obtained, so the second arming must win back this very port instead
  // of any free one.
  callback_.configured_port = port();
  start_wait();
  // Without this pause the second arming could find the sockets still armed and simply keep them,
  // and the handover would go untested.
  until_taken();
  // The waiter holds the port until it sees the new generation; the bind retries meanwhile.
  const std::string second = arm();
  EXPECT_EQ(result(), std::unexpected(AuthorizationFailure::cancelled));
  EXPECT_EQ(port(), callback_.configured_port);

  start_wait();
  EXPECT_EQ(browse(port(), get_request("/callback?state=" + second + "&code=z")).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(result(), "z");
}

TEST_F(LoopbackWait, APortHeldByAnotherProgramIsCallbackUnavailable) {
  LoopbackCallback other;
  // A second callback object in the same process is enough: the conflict is between sockets.
  other.configured_port = 0;
  ASSERT_TRUE(bind_loopback_listener(other).has_value());
  callback_.configured_port = other.bound_port.load();
  EXPECT_EQ(bind_loopback_listener(callback_), std::unexpected(domain::ErrorKind::callbackUnavailable));
  EXPECT_EQ(domain::error_message(domain::ErrorKind::callbackUnavailable),
            "le port de retour de la connexion est déjà utilisé");
}

TEST_F(LoopbackWait, APortHeldOnlyOnTheIpv6LoopbackIsCallbackUnavailable) {
  // The browser may take "localhost" to [::1]; 127.0.0.1 alone would let the holder take the code.
  const int held = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  const int on = 1;
  ::setsockopt(held, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // Zeroing leaves the port at 0, so the system chooses it and getsockname reports it.
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  if (::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(held, 1) != 0 ||
      ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(held);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  // The socket address holds the port in network byte order.
  callback_.configured_port = ntohs(address.sin6_port);
  EXPECT_EQ(bind_loopback_listener(callback_), std::unexpected(domain::ErrorKind::callbackUnavailable));
  ::close(held);
  // Succeeds with the port released, so the refused attempt left no IPv4 socket in the way.
  ASSERT_TRUE(bind_loopback_listener(callback_).has_value());
  EXPECT_EQ(port(), callback_.configured_port);
}

TEST_F(LoopbackWait, TheSamePortBindsAgainRightAfterASignIn) {
  const std::string state = arm();
  callback_.configured_port = port();
  start_wait();
  // The browser reads to the end: this side closes first and its end of the connection lingers.
  EXPECT_EQ(browse(port(), get_request("/callback?state=" + state + "&code=abc")).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(result(), "abc");
  // The lingering end is in TIME_WAIT, and on Linux a listener bound without SO_REUSEADDR would be
  // refused the port for as long as that lasts.
  auto again = bind_loopback_listener(callback_);
  ASSERT_TRUE(again.has_value()) << static_cast<int>(again.error().code());
  EXPECT_EQ(port(), callback_.configured_port);
}

TEST_F(LoopbackWait, ArmingTwiceKeepsTheSocketsAndOnlyTheLastStateCounts) {
  const std::string first = arm();
  const std::uint16_t bound = port();
  // The configured port is still 0, so an unchanged number means that the sockets were kept and
  // just the state renewed.
  const std::string second = arm();
  EXPECT_NE(first, second);
  EXPECT_EQ(port(), bound);
  // A browser that comes back before anybody waits is queued and answered by the next wait.
  auto early = std::async(std::launch::async, [&] {
    return browse(bound, get_request("/callback?state=" + first + "&code=old"));
  });
  // Gives the early browser time to connect and queue. If it came later it would get the same 400,
  // so the outcome does not hang on this delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  start_wait();
  EXPECT_EQ(early.get().status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(browse(bound, get_request("/callback?state=" + second + "&code=new")).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(result(), "new");
}

TEST_F(LoopbackWait, ExpiresAfterFiveMinutesAndClosesItsListeners) {
  test::JumpingClock clock;
  arm();
  const auto started = clock.now();
  start_wait(clock);
  EXPECT_EQ(result(), std::unexpected(AuthorizationFailure::expired));
  // The wait must last its full 300 s on the given clock and may overrun by less than 100 ms.
  EXPECT_GE(clock.now() - started, std::chrono::seconds(300));
  EXPECT_LT(clock.now() - started, std::chrono::milliseconds(300'100));
  EXPECT_THROW(browse(port(), get_request("/callback")), std::runtime_error);
}

TEST_F(LoopbackWait, NothingArmedOrADisarmingEndsTheWaitWithCancelled) {
  // Called on the test's own thread, which works because it returns without blocking.
  EXPECT_EQ(wait_for_loopback_callback(callback_, *system_wait_clock()),
            std::unexpected(AuthorizationFailure::cancelled));
  arm();
  start_wait();
  // Makes sure the disarming meets a wait that already holds the listeners; the other order is
  // covered below.
  until_taken();
  disarm_loopback_listener(callback_);
  EXPECT_EQ(result(), std::unexpected(AuthorizationFailure::cancelled));
  // Disarming before a wait closes the armed listeners.
  arm();
  disarm_loopback_listener(callback_);
  EXPECT_THROW(browse(port(), get_request("/callback")), std::runtime_error);
  EXPECT_EQ(wait_for_loopback_callback(callback_, *system_wait_clock()),
            std::unexpected(AuthorizationFailure::cancelled));
}

// Binds the program's own port: these run one at a time (see CMakeLists.txt).
TEST(FixedCallbackPort, ListensOnBothLoopbackAddressesOfTheProgramsPort) {
  // The configured port is left at its default, which is the one written in the redirect address.
  LoopbackCallback callback;
  auto state = bind_loopback_listener(callback);
  ASSERT_TRUE(state.has_value()) << "port 51789 in use: rerun";
  EXPECT_EQ(loopback_redirect_uri(callback), "http://localhost:51789/callback");
  bool has_v6 = false;
  {
    std::lock_guard lock(callback.inner.mutex);
    // Read before the wait starts, because the wait takes the armed part away. A machine without
    // IPv6 has a single listener.
    has_v6 = callback.inner.value.armed->listeners.size() == 2;
  }
  auto waiting = std::async(std::launch::async, [&] { return wait_for_loopback_callback(callback, *system_wait_clock()); });
  // Goes over IPv6 when it is there, to show that the second listener answers as well.
  const test::BrowserAnswer page = browse(51789, get_request("/callback?state=" + *state + "&code=v"),
                                          has_v6 ? AF_INET6 : AF_INET);
  EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(waiting.get(), "v");
}

TEST(ParseQueryValue, DecodesPlusAndEscapesAndRefusesBrokenOnes) {
  struct Case {
    std::string raw;
    std::optional<std::string> decoded;
  };
  // A broken escape refuses the whole value instead of staying as literal text. %C3 is the first
  // half of a two-byte character and fails for the same reason as %FF. An empty value is a valid
  // result, distinct from a refusal.
  for (const Case& c : std::initializer_list<Case>{
           {"a+b%41", "a bA"},
           {"%2f%2F", "//"},
           {"%C3%A9t%C3%A9", "été"},
           {"", ""},
           {"100%", std::nullopt},
           {"%4", std::nullopt},
           {"x%4", std::nullopt},
           {"%G1", std::nullopt},
           {"%FF", std::nullopt},  // not UTF-8 once decoded
           {"%C3", std::nullopt},
       }) {
    EXPECT_EQ(parse_query_value(c.raw), c.decoded) << c.raw;
  }
}

TEST(CheckAuthorizationCode, KeepsOneTo4096BytesWithoutControlCharacters) {
  struct Case {
    std::optional<std::string> code;
    bool kept;
  };
  // The length counts bytes. Control characters are judged after decoding UTF-8: U+0085 and U+00A0
  // share the lead byte c2, and just the first is refused. The explicit length 3 keeps the zero
  // byte inside the string.
  for (const Case& c : std::initializer_list<Case>{
           {"abc", true},
           {std::string(4096, 'c'), true},
           {std::string(4097, 'c'), false},
           {"", false},
           {std::nullopt, false},
           {"a\nb", false},
           {std::string("a\0b", 3), false},
           {"a\x7f", false},
           {"a\xc2\x85", false},   // U+0085
           {"a\xc2\xa0", true},    // U+00A0 is not a control character
       }) {
    auto kept = check_authorization_code(c.code);
    // An accepted code comes back unchanged. The message prints its length, since the codes may be
    // long or unprintable.
    EXPECT_EQ(kept, c.kept ? c.code : std::nullopt) << c.code.value_or("<none>").size();
  }
}

}  // namespace
}  // namespace tarnbeck::atlassian
