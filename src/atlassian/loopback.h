#pragma once
// The loopback end of a browser authorization when no account service relays it, and the text
// rules that the loopback and deep-link returns share.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atlassian/locked.h"
#include "atlassian/wait_clock.h"
#include "domain/error_kind.h"

namespace tarnbeck::atlassian {

inline constexpr std::chrono::seconds kAuthorizationWait{300};
inline constexpr std::uint16_t kLoopbackCallbackPort = 51789;

// Owns one socket descriptor and closes it.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) : fd_(fd) {}
  SocketHandle(SocketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept;
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  ~SocketHandle();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class AuthorizationFailure { denied, expired, cancelled };

// The browser's answer to the armed authorization: its code, or a failure.
using AuthorizationReturn = std::expected<std::string, AuthorizationFailure>;

struct ArmedListeners {
  std::vector<SocketHandle> listeners;  // IPv4 first, then IPv6 when it could be bound
  std::string expected_state;
};

struct LoopbackInner {
  std::optional<ArmedListeners> armed;
  std::uint16_t port = 0;
};

struct LoopbackCallback {
  std::chrono::seconds timeout = kAuthorizationWait;
  Locked<LoopbackInner> inner;
  // Raised by every arming and cancellation; a waiter that sees it change stops.
  std::atomic<std::uint64_t> generation{0};
  std::uint16_t configured_port = kLoopbackCallbackPort;
  std::atomic<std::uint16_t> bound_port{kLoopbackCallbackPort};
};

// The verdict on one browser request. `code` ends the wait with the code and `denied` with the
// refusal; `rejected` (answered 400) and `unmatched` (404) let it go on.
struct CallbackOutcome {
  enum class Verdict : std::uint8_t { code, denied, rejected, unmatched };
  Verdict verdict;
  std::string code;  // with `Verdict::code` only

  friend bool operator==(const CallbackOutcome&, const CallbackOutcome&) = default;
};

// Fills `bytes` from the system's random source; false when it cannot.
[[nodiscard]] bool fill_random_bytes(std::span<unsigned char> bytes);

// An anti-forgery state: 24 random bytes as 48 lower-case hexadecimal digits. Service "aléa du
// système indisponible" when the random source fails.
[[nodiscard]] std::expected<std::string, domain::ErrorKind> new_authorization_state();

// Arms the listener for a new authorization and returns its state. Raising the generation first
// ends the wait of an earlier one, which frees the port within a polling interval; listeners
// that are armed and not waited on are kept. A fresh bind on 127.0.0.1, then [::1] when the
// system has it, retries for 600 ms while the port is in use on either; failing that,
// callbackUnavailable.
[[nodiscard]] std::expected<std::string, domain::ErrorKind> bind_loopback_listener(
    LoopbackCallback& callback);

// "http://localhost:<bound port>/callback".
[[nodiscard]] std::string loopback_redirect_uri(const LoopbackCallback& callback);

// Takes the armed listeners and polls them every 50 ms until a request of the armed
// authorization brings its code or refusal (expired after `timeout`, cancelled when nothing is
// armed or the generation changes). Connections are read side by side as their bytes come; each
// is answered with its French page once its request is whole, and dropped unanswered when that
// takes more than 2 s, fails or is not UTF-8. The listeners are closed at the end whatever the
// outcome, so the next authorization binds afresh.
[[nodiscard]] AuthorizationReturn wait_for_loopback_callback(LoopbackCallback& callback,
                                                             const WaitClock& clock);

// Ends everything armed: raises the generation, then closes the armed listeners.
void disarm_loopback_listener(LoopbackCallback& callback);

// A query value decoded: '+' is a space, "%hh" the byte hh. None for a '%' without two
// hexadecimal digits or a result that is not UTF-8.
[[nodiscard]] std::optional<std::string> parse_query_value(std::string_view raw);

// The code when it has 1 to 4096 bytes and no control character (U+0000..U+001F,
// U+007F..U+009F); an absent code gives none.
[[nodiscard]] std::optional<std::string> check_authorization_code(
    const std::optional<std::string>& code);

}  // namespace tarnbeck::atlassian
