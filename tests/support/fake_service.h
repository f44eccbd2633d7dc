#pragma once
// A hosting service stand-in for tests: an HTTP server on 127.0.0.1 and a free port, served by
// cpp-httplib in this process, that answers scripted routes and records every request.
//
//   FakeService service;                                   // or FakeService(FakeService::https)
//   service.on("GET", "/user", {.status = 200, .body = R"({"login":"ann"})"});
//   service.on("GET", "/repos?page=2", {.body = "[]"});   // a '?' makes the query part of the match
//   service.on("POST", "/echo", [](const RecordedRequest& r) { return ScriptedAnswer{.body = r.body}; });
//   auto answer = get_json(*agent, service.url("/user"), auth);
//   RecordedRequest seen = service.requests().at(0);      // method, target, headers, body
//
// A route is matched on the method and on the target's path as sent (percent-encoding kept),
// or on the whole target when the route has a '?'. A later route for the same key replaces the
// earlier one. Unrouted requests get 404 with an empty body, or the `otherwise` responder's answer. Clients take their base addresses
// as constructor arguments, so `url()` is all a test passes them; constructing a fake also puts
// the loopback hosts into NO_PROXY, so a proxy of the machine never sees these requests.
//
// The https variant serves a self-signed certificate made at start. Nothing trusts it: it
// exists to show that certificates are checked, which no test turns off.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tarnbeck::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int client_port = 0;  // tells connections apart

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  std::string_view path() const;  // the target before any '?'
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  // Sent as given; "Content-Type" is "application/json" unless set here. With a
  // "Content-Encoding" header the body is sent as it stands (already encoded by the test).
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before anything is written
  // Status line and headers (with the body's length) are sent, then the connection is closed
  // without the body.
  bool drop = false;
};

class FakeService {
 public:
  enum Transport { http, https };
  using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;

  explicit FakeService(Transport transport = http);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  void on(std::string method, std::string target, ScriptedAnswer answer);
  void on(std::string method, std::string target, Responder responder);
  // Answers every request no route matches (instead of 404).
  void otherwise(Responder responder);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https) followed by `target`.
  std::string url(std::string_view target = "") const;
  std::vector<RecordedRequest> requests() const;
  // How many TCP connections carried the requests so far.
  std::size_t connection_count() const;

 private:
  ScriptedAnswer answer(const RecordedRequest& request);

  Transport transport_;
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_signal_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Responder> routes_;
  Responder fallback_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tarnbeck::test
