#include "atlassian/http_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/loopback_http_server.h"

namespace tarnbeck::atlassian {
namespace {

using test::LoopbackHttpServer;
using test::ReceivedRequest;

std::string gzip(const std::string& bytes) {
  auto path = std::filesystem::temp_directory_path() /
              ("tarnbeck-gzip-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary) << bytes;
  std::string command = "gzip -c -n < '" + path.string() + "'";
  std::string compressed;
  FILE* pipe = ::popen(command.c_str(), "r");
  char chunk[65536];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) compressed.append(chunk, got);
  ::pclose(pipe);
  std::filesystem::remove(path);
  return compressed;
}

// Proxy variables of the machine must not reroute the loopback requests of these tests.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::map<std::string, std::optional<std::string>> values) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      values.try_emplace(name, std::nullopt);
    }
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class HttpAgentTest : public ::testing::Test {
 protected:
  ScopedEnvironment environment_{{}};
  std::shared_ptr<HttpAgent> agent_ = build_http_agent();
};

TEST_F(HttpAgentTest, SendsTheRequestAndReturnsEveryStatusAsAnAnswer) {
  LoopbackHttpServer server([](const ReceivedRequest& request) {
    if (request.request_line.starts_with("POST /fail ")) {
      return LoopbackHttpServer::answer(500, "{\"message\":\"" + request.body + "\"}");
    }
    return LoopbackHttpServer::answer(203, "");
  });

  auto posted = agent_->send({.method = HttpMethod::post,
                              .url = server.url("/fail"),
                              .headers = {{"Authorization", "Bearer t"}},
                              .body = "boom"});
  ASSERT_TRUE(posted.has_value()) << posted.error().description;
  EXPECT_EQ(posted->status, 500);
  EXPECT_EQ(posted->body, "{\"message\":\"boom\"}");

  auto fetched = agent_->send({.url = server.url("/other")});
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(fetched->status, 203);
  EXPECT_EQ(fetched->body, "");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("User-Agent"), "Tarnbeck/1.0.0");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
  EXPECT_TRUE(requests[1].request_line.starts_with("GET /other "));
}

TEST_F(HttpAgentTest, DecodesGzipAnswers) {
  std::string text(5000, 'x');
  LoopbackHttpServer server([&](const ReceivedRequest&) {
    return LoopbackHttpServer::answer(200, gzip(text), {"Content-Encoding: gzip"});
  });
  auto answer = agent_->send({.url = server.url("/")});
  ASSERT_TRUE(answer.has_value()) << answer.error().description;
  EXPECT_EQ(answer->body, text);
  EXPECT_NE(server.requests().at(0).header("Accept-Encoding")->find("gzip"), std::string::npos);
}

TEST_F(HttpAgentTest, CapsTheDecodedAnswerAtTenMebibytes) {
  const std::string at_limit(kMaxAnswerBytes, 'a');
  const std::string past_limit(kMaxAnswerBytes + 1, 'a');
  // Small on the wire, past the limit once decoded.
  const std::string bomb = gzip(std::string(kMaxAnswerBytes + 1024, '\0'));
  LoopbackHttpServer server([&](const ReceivedRequest& request) {
    if (request.request_line.starts_with("GET /at ")) return LoopbackHttpServer::answer(200, at_limit);
    if (request.request_line.starts_with("GET /past ")) {
      return LoopbackHttpServer::answer(404, past_limit);
    }
    return LoopbackHttpServer::answer(200, bomb, {"Content-Encoding: gzip"});
  });

  auto kept = agent_->send({.url = server.url("/at")});
  ASSERT_TRUE(kept.has_value()) << kept.error().description;
  EXPECT_EQ(kept->body.size(), kMaxAnswerBytes);

  for (const char* path : {"/past", "/bomb"}) {
    auto refused = agent_->send({.url = server.url(path)});
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error().description, "réponse trop volumineuse (plus de 10 Mio)") << path;
  }
}

TEST_F(HttpAgentTest, FollowsRedirectsWithoutCarryingTheAuthorizationToAnotherHost) {
  LoopbackHttpServer target([](const ReceivedRequest&) {
    return LoopbackHttpServer::answer(200, "here");
  });
  // "localhost" is another host name than "127.0.0.1" for the redirect rules.
  std::string elsewhere = "http://localhost:" + std::to_string(target.port()) + "/final";
  LoopbackHttpServer origin([&](const ReceivedRequest& request) {
    if (request.request_line.starts_with("GET /moved ")) {
      return LoopbackHttpServer::answer(302, "", {"Location: /again"});
    }
    return LoopbackHttpServer::answer(301, "", {"Location: " + elsewhere});
  });

  auto answer = agent_->send({.url = origin.url("/moved"),
                              .headers = {{"Authorization", "Bearer secret"}}});
  ASSERT_TRUE(answer.has_value()) << answer.error().description;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "here");
  EXPECT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(origin.requests().at(1).header("Authorization"), "Bearer secret");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].header("Authorization"), std::nullopt);
}

TEST_F(HttpAgentTest, ReportsAnUnreachableServerInFrench) {
  std::uint16_t closed_port;
  {
    LoopbackHttpServer gone([](const ReceivedRequest&) { return std::string(); });
    closed_port = gone.port();
  }
  auto answer = agent_->send({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().description, "connexion au serveur impossible");
}

TEST(HttpAgentProxy, TakesHttpProxyFromTheEnvironmentAndHonoursNoProxy) {
  LoopbackHttpServer proxy([](const ReceivedRequest&) {
    return LoopbackHttpServer::answer(200, "via proxy");
  });
  LoopbackHttpServer direct([](const ReceivedRequest&) {
    return LoopbackHttpServer::answer(200, "direct");
  });
  auto agent = build_http_agent();
  {
    ScopedEnvironment environment({{"HTTP_PROXY", proxy.url()}});
    auto answer = agent->send({.url = "http://service.invalid/path"});
    ASSERT_TRUE(answer.has_value()) << answer.error().description;
    EXPECT_EQ(answer->body, "via proxy");
    EXPECT_EQ(proxy.requests().at(0).request_line, "GET http://service.invalid/path HTTP/1.1");
  }
  {
    ScopedEnvironment environment({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}});
    auto answer = agent->send({.url = direct.url("/")});
    ASSERT_TRUE(answer.has_value()) << answer.error().description;
    EXPECT_EQ(answer->body, "direct");
  }
}

TEST(LoopbackHttpUrl, AcceptsOnlyAnHttpAddressOfThisMachineWithAPort) {
  struct Case {
    const char* url;
    bool accepted;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://127.0.0.1:8080", true},
           {"http://127.0.0.1:8080/", true},
           {"http://localhost:9000//", true},
           {"http://[::1]:1/api/v4", true},
           {"http://127.0.0.1:65535?x=1", true},
           {"http://127.0.0.1", false},
           {"http://127.0.0.1:", false},
           {"http://127.0.0.1/", false},
           {"http://127.0.0.1.example/", false},
           {"http://127.0.0.1:1@elsewhere.example/", false},
           {"http://user@127.0.0.1:8080/", false},
           {"http://127.0.0.1:8080@elsewhere.example:80/", false},
           {"https://127.0.0.1:8080", false},
           {"HTTP://127.0.0.1:8080", false},
           {"http://LOCALHOST:8080", false},
           {"http://localhost.:8080", false},
           {"http://[::1]", false},
           {"http://[::2]:8080", false},
           {"http://127.0.0.2:8080", false},
           {"http://127.0.0.1:0", false},
           {"http://127.0.0.1:65536", false},
           {"http://127.0.0.1:123456", false},
           {"http://127.0.0.1:80x", false},
           {"http://127.0.0.1:80\\@elsewhere.example", false},
           {"http://127.0.0.1:8080/a b", false},
           {"http://127.0.0.1:8080/\r\nHost: x", false},
           {" http://127.0.0.1:8080", false},
           {"", false},
       }) {
    EXPECT_EQ(is_loopback_http_url(c.url), c.accepted) << c.url;
  }
}

}  // namespace
}  // namespace tarnbeck::atlassian
