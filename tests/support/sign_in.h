#pragma once
// What the sign-in tests share: a wait clock that jumps instead of sleeping, a browser made of
// raw sockets, and a hosting service whose every address is one loopback stand-in.
//
//   JumpingClock clock;                      // sleeps and waits move its time, nothing blocks
//   BrowserAnswer page = browse(port, "GET /callback?state=s&code=c HTTP/1.1\r\n\r\n");
//   SignInService signin;                    // or SignInService(SignInService::deep_link)
//   signin.fake.on("POST", "/oauth/token", {...});

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "atlassian/hosting_service.h"
#include "atlassian/wait_clock.h"
#include "infrastructure/credential_store.h"
#include "support/fake_service.h"
#include "support/git_fixture.h"

namespace tarnbeck::test {

// Time starts at an arbitrary point and moves only by sleeps and waits of the code under test:
// a sleep adds its span, a wait jumps to its deadline.
class JumpingClock final : public atlassian::WaitClock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  void sleep_for(duration span) const override;
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                  time_point deadline) const override;

 private:
  mutable std::atomic<duration::rep> ticks_{std::chrono::hours(1000).count() * 1'000'000'000LL};
};

struct BrowserAnswer {
  std::string status_line;  // "HTTP/1.1 200 OK"; empty when the connection closed unanswered
  std::string head;         // the header lines
  std::string body;
  std::string raw;
};

// Connects to the loopback address of `family` (AF_INET or AF_INET6), sends `request`, reads
// until the other side closes (at most 10 s) and then closes.
BrowserAnswer browse(std::uint16_t port, std::string_view request, int family = 0);

// "GET <target> HTTP/1.1" with a Host header.
std::string get_request(std::string_view target);

// A connected socket that sends nothing until `close`.
class SilentClient {
 public:
  explicit SilentClient(std::uint16_t port);
  ~SilentClient();
  // Waits for the other side to close; the bytes it sent first (none for a dropped client).
  std::optional<std::string> read_until_closed();

 private:
  int fd_ = -1;
};

// A connected socket that sends the start of a request one byte every 300 ms, on a thread of its
// own, for at most 30 s or until the other side closes it.
class TricklingClient {
 public:
  explicit TricklingClient(std::uint16_t port);
  ~TricklingClient();
  // Waits for the trickle to end; true when the other side closed the connection, having
  // answered nothing.
  bool dropped_unanswered();

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::optional<bool> dropped_;
  std::thread thread_;
};

// The query value after "name=" in an address, undecoded.
std::string query_value(std::string_view address, std::string_view name);

// A hosting service for sign-in tests: every client id set, every base address on `fake`, the
// loopback listener on a free port (none fixed) or the deep-link return through an account
// service on `fake`, secrets in memory, and the jumping clock when asked.
struct SignInService {
  enum Mode { loopback, deep_link };
  explicit SignInService(Mode mode = loopback, bool jumping = false);

  atlassian::HostingService& operator*() const { return *service; }
  atlassian::HostingService* operator->() const { return service.get(); }
  atlassian::LoopbackCallback& listener() const;
  std::shared_ptr<atlassian::PendingAuthorization> pending() const;
  // The secret stored under an account name, read from the store itself.
  std::optional<std::string> stored_secret(std::string_view account) const;

  FakeService fake;
  TempDir folder;
  std::shared_ptr<infra::MemoryCredentialStore> store = std::make_shared<infra::MemoryCredentialStore>();
  std::shared_ptr<JumpingClock> clock = std::make_shared<JumpingClock>();
  std::shared_ptr<atlassian::HostingService> service;
  std::shared_ptr<atlassian::DeepLinkListener> deep_link_listener;
};

}  // namespace tarnbeck::test
