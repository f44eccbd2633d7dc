#pragma once
// A git server on 127.0.0.1 for network tests: git's own `git http-backend` behind Basic
// authentication, serving the bare repositories under one folder. Every request without the
// expected user name and password is answered 401; the rest go to the backend as CGI calls.
//
//   SmartHttpServer server(dir.path(), "alice", "s3cret");
//   server.url("/remote.git");                    // http://127.0.0.1:<port>/remote.git
//   server.authorized_requests();                 // how many requests carried the credentials

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/fake_service.h"

namespace tarnbeck::test {

class SmartHttpServer {
 public:
  SmartHttpServer(std::filesystem::path root, std::string username, std::string password);

  std::string url(std::string_view path) const { return server_.url(path); }
  std::uint16_t port() const { return server_.port(); }
  int requests() const { return static_cast<int>(server_.requests().size()); }
  // Requests that carried any Authorization header, right or wrong.
  int requests_with_credentials() const { return with_credentials_.load(); }

 private:
  ScriptedAnswer handle(const RecordedRequest& request);

  std::filesystem::path root_;
  std::string expected_authorization_;
  std::atomic<int> with_credentials_{0};
  FakeService server_;  // last: it serves with the members above
};

// "Basic " and the Base64 of "user:password".
std::string basic_authorization(std::string_view username, std::string_view password);

}  // namespace tarnbeck::test
