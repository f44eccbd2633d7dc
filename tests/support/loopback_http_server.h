#pragma once
// A small HTTP/1.1 server on 127.0.0.1 that stands in for a hosting service in tests. Each
// connection carries one request; the handler writes the whole answer, which is sent and the
// connection closed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnbeck::test {

struct ReceivedRequest {
  std::string request_line;  // such as "GET /path HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class LoopbackHttpServer {
 public:
  // Answers one request with the raw bytes of an HTTP answer.
  using Handler = std::function<std::string(const ReceivedRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;
  std::vector<ReceivedRequest> requests() const;

  // An answer with "Content-Length" and "Connection: close"; `headers` are full header lines.
  static std::string answer(int status, std::string_view body,
                            const std::vector<std::string>& headers = {});

 private:
  void serve();
  void handle(int connection);

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace tarnbeck::test
