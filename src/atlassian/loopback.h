#pragma once
// The loopback end of a browser authorization when no account service relays it, and the text
// rules that the loopback and deep-link returns share.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atlassian/locked.h"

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

// A query value decoded: '+' is a space, "%hh" the byte hh. None for a '%' without two
// hexadecimal digits or a result that is not UTF-8.
[[nodiscard]] std::optional<std::string> parse_query_value(std::string_view raw);

// The code when it has 1 to 4096 bytes and no control character (U+0000..U+001F,
// U+007F..U+009F); an absent code gives none.
[[nodiscard]] std::optional<std::string> check_authorization_code(
    const std::optional<std::string>& code);

}  // namespace tarnbeck::atlassian
