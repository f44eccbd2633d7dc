#pragma once
// The HTTP agent of one hosting service: a blocking HTTP client over libcurl, shared by every
// request of that service. Answers of any status come back as answers; only a request that
// could not be completed, or an answer that could not be read, is a failure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbeck::atlassian {

inline constexpr std::string_view kUserAgent = "Tarnbeck/1.0.0";
// Answer bodies are read whole into memory, decoded size counted, so a compressed answer
// cannot grow past this either.
inline constexpr std::size_t kMaxAnswerBytes = 10 * 1024 * 1024;

enum class HttpMethod { get, post };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with a POST, even when empty
};

struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;  // raw bytes, transfer and content encodings removed
};

// The request could not be sent or its answer not be read; `description` is French and is
// shown to the user.
struct TransportFailure {
  std::string description;
};

class HttpAgent {
 public:
  HttpAgent();
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends one request and reads the whole answer. Safe to call from several threads at once.
  [[nodiscard]] std::expected<HttpAnswer, TransportFailure> send(const HttpRequest& request) const;

 private:
  struct Handle;
  std::unique_ptr<Handle> take_handle() const;
  void give_back(std::unique_ptr<Handle> handle) const;

  // Idle handles keep their connections open, so returning them here is what reuses
  // connections between requests.
  mutable std::mutex idle_mutex_;
  mutable std::vector<std::unique_ptr<Handle>> idle_;
};

// An http address of this machine, the only kind of address that may replace a service's
// built-in one: scheme "http", host exactly 127.0.0.1, localhost or [::1], an explicit port
// from 1 to 65535, no user information, printable ASCII only. Anything looser could hand a
// stored token to another host.
[[nodiscard]] bool is_loopback_http_url(std::string_view url);

// Without every trailing '/': base addresses are kept so, and paths are appended to them.
[[nodiscard]] std::string without_trailing_slashes(std::string_view address);

// A new agent: User-Agent "Tarnbeck/1.0.0", one 30-second limit per request, certificates
// checked against the system store, proxies from the environment, gzip decoded, redirects
// followed. Cannot fail.
[[nodiscard]] std::shared_ptr<HttpAgent> build_http_agent();

}  // namespace tarnbeck::atlassian
