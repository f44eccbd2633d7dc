#include "atlassian/http_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fake_service.h"
#include "support/git_fixture.h"

namespace tarnbeck::atlassian {

// Readable failure messages for ClientError comparisons.
void PrintTo(const ClientError& error, std::ostream* out) {
  *out << "ClientError(" << static_cast<int>(error.kind()) << ", \"" << error.text() << "\")";
}

namespace {

using test::FakeService;
using test::RecordedRequest;
using test::ScopedEnv;
using test::ScriptedAnswer;
using nlohmann::json;

std::string gzip(const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tarnbeck-gzip-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string command = "gzip -c -n < '" + path.string() + "'";
  std::string compressed;
  FILE* pipe = ::popen(command.c_str(), "r");
  char chunk[65536];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) compressed.append(chunk, got);
  ::pclose(pipe);
  std::filesystem::remove(path);
  return compressed;
}

const HttpAuth kBearer{HttpAuth::Bearer{"tok"}};

std::string describe(const ClientResult<json>& result) {
  return result ? "a JSON value" : ::testing::PrintToString(result.error());
}

TEST(MapHttpError, EveryStatusFromTheServiceBecomesAValueOrItsError) {
  struct Case {
    int status;
    std::string body;
    std::optional<ClientError> error;  // none: the body as JSON
  };
  const std::string svc_400 = R"({"error":{"message":7},"message":"x"})";
  const std::vector<Case> cases{
      {200, R"( {"a":1} )", std::nullopt},
      {201, "[]", std::nullopt},
      {203, R"({"a":1})", ClientError::unauthorized},
      {204, "", ClientError(ClientError::service, "réponse illisible du service")},
      {200, "<html>", ClientError(ClientError::service, "réponse illisible du service")},
      {400, svc_400, ClientError(ClientError::service, "demande refusée par le service")},
      {400, R"({"error":{"message":"champ manquant"}})", ClientError(ClientError::service, "champ manquant")},
      {400, R"({"errorMessages":["premier","second"],"message":"x"})", ClientError(ClientError::service, "premier")},
      {400, R"({"message":"haut"})", ClientError(ClientError::service, "haut")},
      {400, "[]", ClientError(ClientError::service, "demande refusée par le service")},
      {401, "", ClientError::unauthorized},
      {403, R"({"message":"no"})", ClientError::forbidden},
      {404, "", ClientError::notFound},
      {429, "", ClientError::rateLimited},
      {409, R"({"message":"conflict"})", ClientError(ClientError::service, "le service a répondu 409 : conflict")},
      {500, "<html><body>Oops</body></html>", ClientError(ClientError::service, "le service a répondu 500")},
      {402, "", ClientError(ClientError::service, "le service a répondu 402")},
      {302, "", ClientError(ClientError::service, "le service a répondu 302")},  // no Location
      {404, "\xff\xfe", ClientError(ClientError::serviceUnreachable, "réponse illisible (texte non UTF-8)")},
      {200, "\"\xc3\"", ClientError(ClientError::serviceUnreachable, "réponse illisible (texte non UTF-8)")},
  };
  FakeService service;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    service.on("GET", "/c" + std::to_string(i), {.status = cases[i].status, .body = cases[i].body});
  }
  const auto agent = build_http_agent();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto result = get_json(*agent, service.url("/c" + std::to_string(i)), kBearer);
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << c.status << " " << describe(result);
      EXPECT_EQ(result->is_object() ? number_at(*result, "/a") : 0, c.status == 200 ? 1u : 0u);
    } else {
      ASSERT_FALSE(result.has_value()) << c.status << " " << c.body;
      EXPECT_EQ(result.error(), *c.error) << c.status << " " << c.body << ": " << describe(result);
    }
  }
}

TEST(MapHttpError, ServiceTextsAreCutTo200CharactersAndFirstPointerDecides) {
  std::string long_text;
  for (int i = 0; i < 250; ++i) long_text += "é";
  const auto text = service_error_text(json{{"message", long_text}}.dump());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, long_text.substr(0, 400));  // 200 characters of two bytes
  EXPECT_EQ(service_error_text(R"({"errorMessages":[3],"message":"x"})"), std::nullopt);
  EXPECT_EQ(service_error_text(R"({"errorMessages":[],"message":"x"})"), "x");
  EXPECT_EQ(service_error_text(R"(["message"])"), std::nullopt);
  EXPECT_EQ(service_error_text("not json"), std::nullopt);
  EXPECT_EQ(truncate_chars("a€b", 2), "a€");
  EXPECT_EQ(truncate_chars("ab", 5), "ab");
}

TEST(MapHttpError, ADeeplyNestedAnswerIsReadWithoutExhaustingTheStack) {
  constexpr std::size_t kDepth = 200'000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  const auto value = map_http_error({200, deep});
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_array());
  const auto refused = map_http_error({400, "{\"message\":\"m\",\"x\":" + deep + "}"});
  EXPECT_EQ(refused.error(), ClientError(ClientError::service, "m"));
}

class HttpAgentTest : public ::testing::Test {
 protected:
  FakeService service_;
  std::shared_ptr<HttpAgent> agent_ = build_http_agent();
};

TEST_F(HttpAgentTest, RequestsCarryTheAgentHeadersTheAuthorizationAndASortedBody) {
  service_.on("GET", "/user", {.body = R"({"login":"ann"})"});
  service_.on("POST", "/items", [](const RecordedRequest& request) {
    return ScriptedAnswer{.status = 201, .body = request.body};
  });

  const auto user = get_json(*agent_, service_.url("/user?q=a%20b"), HttpAuth{HttpAuth::Basic{"a@b.c", "tok"}});
  ASSERT_TRUE(user.has_value()) << describe(user);
  EXPECT_EQ(text_at(*user, "/login"), "ann");
  const auto made = send_json(*agent_, service_.url("/items"), kBearer, json::parse(R"({"b":1,"a":2})"));
  ASSERT_TRUE(made.has_value()) << describe(made);

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/user?q=a%20b");
  EXPECT_EQ(requests[0].header("User-Agent"), "Tarnbeck/1.0.0");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Basic YUBiLmM6dG9r");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Accept"), "application/json");
  EXPECT_EQ(requests[1].header("Expect"), std::nullopt);
  EXPECT_EQ(requests[1].body, R"({"a":2,"b":1})");
}

TEST_F(HttpAgentTest, PostRequestsSendOnlyWhatTheCallerAdds) {
  service_.on("POST", "/token", {.status = 500, .body = "raw"});
  const auto answer = new_post_request(*agent_, service_.url("/token"))
                          .header("Content-Type", "application/x-www-form-urlencoded")
                          .body("grant_type=refresh_token")
                          .send();
  ASSERT_TRUE(answer.has_value()) << answer.error().description;
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "raw");
  const RecordedRequest seen = service_.requests().at(0);
  EXPECT_EQ(seen.body, "grant_type=refresh_token");
  EXPECT_EQ(seen.header("Authorization"), std::nullopt);
  EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");

  // A header that could smuggle another line never leaves.
  const auto refused = get_json(*agent_, service_.url("/token"), HttpAuth{HttpAuth::Bearer{"t\r\nX-Other: 1"}});
  EXPECT_EQ(refused.error(), ClientError(ClientError::serviceUnreachable, "en-tête de requête invalide"));
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(HttpAgentTest, ListsAreTheValueArrayOfTheAnswer) {
  service_.on("GET", "/list", {.body = R"({"count":2,"value":[{"id":1},{"id":2}]})"});
  service_.on("GET", "/bare", {.body = "[1,2]"});
  service_.on("GET", "/other", {.body = R"({"value":{"id":1}})"});
  const auto list = get_json_values(*agent_, service_.url("/list"), kBearer);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(number_at((*list)[1], "/id"), 2u);
  EXPECT_TRUE(get_json_values(*agent_, service_.url("/bare"), kBearer)->empty());
  EXPECT_TRUE(get_json_values(*agent_, service_.url("/other"), kBearer)->empty());
  EXPECT_EQ(get_json_values(*agent_, service_.url("/missing"), kBearer).error(), ClientError::notFound);
}

TEST_F(HttpAgentTest, DecodesGzipAndKeepsAnAnswerOfExactlyTenMebibytes) {
  const std::string text = "\"" + std::string(5000, 'x') + "\"";
  service_.on("GET", "/gzip", {.body = gzip(text), .headers = {{"Content-Encoding", "gzip"}}});
  service_.on("GET", "/at", {.body = "\"" + std::string(kMaxAnswerBytes - 2, 'a') + "\""});
  const auto decoded = get_json(*agent_, service_.url("/gzip"), kBearer);
  ASSERT_TRUE(decoded.has_value()) << describe(decoded);
  EXPECT_EQ(decoded->get_ref<const std::string&>().size(), 5000u);
  EXPECT_NE(service_.requests().at(0).header("Accept-Encoding")->find("gzip"), std::string::npos);
  const auto at_limit = get_json(*agent_, service_.url("/at"), kBearer);
  ASSERT_TRUE(at_limit.has_value()) << describe(at_limit);
}

TEST_F(HttpAgentTest, AnswersThatCannotBeReadAreServiceUnreachableWhateverTheStatus) {
  service_.on("GET", "/big", {.status = 404, .body = std::string(11 * 1024 * 1024, 'a')});
  service_.on("GET", "/bomb", {.body = gzip(std::string(kMaxAnswerBytes + 1024, ' ')),
                               .headers = {{"Content-Encoding", "gzip"}}});
  service_.on("GET", "/dropped", {.body = R"({"a":1})", .drop = true});
  service_.on("GET", "/stalled", {.body = "{}", .delay = std::chrono::seconds(20)});
  service_.on("GET", "/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  FakeService secure(FakeService::https);
  secure.on("GET", "/", {.body = "{}"});
  std::uint16_t closed_port;
  {
    FakeService gone;
    closed_port = gone.port();
  }
  const HttpAgent quick(AgentOptions{.request_limit = std::chrono::milliseconds(300)});

  const struct {
    const HttpAgent& agent;
    std::string url;
    std::string text;
  } cases[] = {
      {*agent_, service_.url("/big"), "réponse trop volumineuse (plus de 10 Mio)"},
      {*agent_, service_.url("/bomb"), "réponse trop volumineuse (plus de 10 Mio)"},
      {*agent_, service_.url("/dropped"), "la connexion a été interrompue"},
      {quick, service_.url("/stalled"), "le service n'a pas répondu à temps"},
      {*agent_, service_.url("/loop"), "trop de redirections"},
      {*agent_, secure.url("/"), "le certificat du serveur n'est pas reconnu"},
      {*agent_, "http://127.0.0.1:" + std::to_string(closed_port) + "/", "connexion au serveur impossible"},
  };
  for (const auto& c : cases) {
    const auto result = get_json(c.agent, c.url, kBearer);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error(), ClientError(ClientError::serviceUnreachable, c.text)) << c.url;
  }
  EXPECT_TRUE(secure.requests().empty());
}

TEST_F(HttpAgentTest, RedirectsKeepTheAuthorizationOnlyOnTheSameOrigin) {
  FakeService elsewhere;
  elsewhere.on("GET", "/final", {.body = R"({"at":"elsewhere"})"});
  service_.on("GET", "/moved", {.status = 301, .body = "<p>moved</p>", .headers = {{"Location", "/again"}}});
  service_.on("GET", "/again", {.status = 302, .headers = {{"Location", elsewhere.url("/final")}}});

  const auto answer = get_json(*agent_, service_.url("/moved"), kBearer);
  ASSERT_TRUE(answer.has_value()) << describe(answer);
  EXPECT_EQ(text_at(*answer, "/at"), "elsewhere");
  ASSERT_EQ(service_.requests().size(), 2u);
  EXPECT_EQ(service_.requests()[1].header("Authorization"), "Bearer tok");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), std::nullopt);

  // The answer's header fields are those of the last answer only.
  elsewhere.on("GET", "/final", {.body = "{}", .headers = {{"X-RateLimit-Remaining", " 12 "}}});
  const auto sent = agent_->send({.url = service_.url("/moved")});
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->header("x-ratelimit-remaining"), "12");
  EXPECT_EQ(sent->header("location"), std::nullopt);
}

TEST_F(HttpAgentTest, OneAgentServesThreadsAtOnceAndReusesItsConnection) {
  service_.on("GET", "/echo", [](const RecordedRequest& request) {
    return ScriptedAnswer{.body = json{{"target", request.target}}.dump()};
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(get_json(*agent_, service_.url("/echo"), kBearer).has_value());
  }
  EXPECT_EQ(service_.connection_count(), 1u);

  std::vector<std::optional<std::string>> seen(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 5; ++round) {
          const auto target = "/echo?n=" + std::to_string(i);
          const auto answer = get_json(*agent_, service_.url(target), kBearer);
          auto got = answer ? text_at(*answer, "/target") : std::nullopt;
          if (got != target) return;
          seen[i] = got;
        }
      });
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], "/echo?n=" + std::to_string(i));
}

TEST(HttpAgentProxy, TakesProxiesFromTheEnvironmentAndHonoursNoProxy) {
  FakeService proxy;
  proxy.on("GET", "http://service.invalid/path", {.body = R"({"via":"proxy"})"});
  FakeService direct;
  direct.on("GET", "/", {.body = R"({"via":"direct"})"});
  const auto agent = build_http_agent();
  struct Case {
    const char* variable;
    std::optional<std::string> no_proxy;
    std::string url;
    std::optional<std::string> via;  // none: the unknown host fails
  };
  const std::string proxy_url = proxy.url();
  const Case cases[] = {
      {"HTTP_PROXY", std::nullopt, "http://service.invalid/path", "proxy"},
      {"http_proxy", std::nullopt, "http://service.invalid/path", "proxy"},
      {"ALL_PROXY", std::nullopt, "http://service.invalid/path", "proxy"},
      {"HTTPS_PROXY", std::nullopt, "http://service.invalid/path", std::nullopt},
      {"HTTP_PROXY", "service.invalid", "http://service.invalid/path", std::nullopt},
      {"HTTP_PROXY", "127.0.0.1", direct.url("/"), "direct"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      std::optional<std::string> value;
      if (std::string_view(name) == c.variable) value = proxy_url;
      if (std::string_view(name) == "NO_PROXY") value = c.no_proxy;
      environment.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    const auto answer = get_json(*agent, c.url, kBearer);
    if (c.via) {
      ASSERT_TRUE(answer.has_value()) << c.variable << " " << describe(answer);
      EXPECT_EQ(text_at(*answer, "/via"), c.via) << c.variable;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.variable;
      EXPECT_EQ(answer.error().kind(), ClientError::serviceUnreachable) << c.variable;
    }
  }
  EXPECT_EQ(proxy.requests().size(), 3u);
}

TEST(HttpAgentProxy, ARedirectFromAnotherHostThanThisMachineGoesOnlyToHttps) {
  FakeService proxy;  // reached as a proxy, so the request's host is not a loopback one
  proxy.on("GET", "http://service.invalid/moved", {.status = 302, .headers = {{"Location", "http://service.invalid/plain"}}});
  proxy.on("GET", "http://service.invalid/plain", {.body = "{}"});
  ScopedEnv http_proxy("http_proxy", proxy.url());
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
  const auto answer = get_json(*build_http_agent(), "http://service.invalid/moved", kBearer);
  EXPECT_EQ(answer.error(), ClientError(ClientError::serviceUnreachable, "adresse non prise en charge"));
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(ParseTimestamp, ReadsServiceTimesAndRefusesTheRest) {
  const std::int64_t base = 1709634030;  // 2024-03-05T10:20:30Z
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"2024-03-05T10:20:30Z", base},
      {"2024-03-05T12:20:30.123+02:00", base},
      {"2024-03-05T05:20:30-0500", base},
      {"2024-03-05T12:20:30+02", base},
      {"2024-03-05T10:20:30.999999999Zjunk", base},
      {"2024-03-05T10:20Z", base - 30},
      {"+2024-03-05T10:20:30", base},
      {"2024-02-31T00:00:00Z", 1709337600},  // = 2024-03-02
      {"2024-03-02T00:00:00Z", 1709337600},
      {"1970-01-01T00:00:00", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2000-02-29T00:00:00Z", 951782400},
      {"1970-01-01T25:00:00Z", 90000},  // hours are added as given
      {"2024-13-05T10:20:30Z", std::nullopt},
      {"2024-03-00T10:20:30Z", std::nullopt},
      {"2024-03-32T10:20:30Z", std::nullopt},
      {"2024-03-05t10:20:30Z", std::nullopt},
      {"2024-03-05 10:20:30Z", std::nullopt},
      {"2024-03-05", std::nullopt},
      {"2024-03-05T10:20:30,123Z", std::nullopt},
      {"2024-03-05T10:20:30+5", std::nullopt},
      {"2024-03-05T10:20:30+0x", std::nullopt},
      {"2024-03-05T10:20:", std::nullopt},
      {"2024-03-05T10Z", std::nullopt},
      {"2024-03T10:20:30Z", std::nullopt},
      {"2024--05T10:20:30Z", std::nullopt},
      {"2024-03-05T10:-20:30Z", std::nullopt},
      {"99999999999999-01-01T00:00:00Z", std::nullopt},
      {"9223372036854775807-01-01T00:00:00Z", std::nullopt},
      {"99999999999999999999-01-01T00:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.seconds) << c.text;
}

TEST(AnswerFields, ReadTheirTypeOnlyAndCountTheRestAsAbsent) {
  const json answer = json::parse(R"({
    "name": "  Ann\u00a0", "blank": " \t", "n": 7, "neg": -1, "frac": 1.5, "str": "7",
    "on": true, "web": " https://x.example/a ", "plain": "http://x.example",
    "at": "2024-03-05T10:20:30Z", "list": [{"a/b": 1, "c~d": 2}], "deep": {"k": {"v": "x"}}
  })");
  EXPECT_EQ(text_at(answer, "/name"), "Ann");
  EXPECT_EQ(text_at(answer, "/blank"), std::nullopt);
  EXPECT_EQ(text_at(answer, "/n"), std::nullopt);
  EXPECT_EQ(text_at(answer, "/deep/k/v"), "x");
  EXPECT_EQ(text_at(answer, "/deep/k/v/w"), std::nullopt);
  EXPECT_EQ(number_at(answer, "/n"), 7u);
  for (const char* pointer : {"/neg", "/frac", "/str", "/missing"}) {
    EXPECT_EQ(number_at(answer, pointer), std::nullopt) << pointer;
  }
  EXPECT_EQ(number_at(answer, "/list/0/a~1b"), 1u);
  EXPECT_EQ(number_at(answer, "/list/0/c~0d"), 2u);
  for (const char* pointer : {"/list/1/a~1b", "/list/00/a~1b", "/list/-/a~1b", "/list/x"}) {
    EXPECT_EQ(value_at(answer, pointer), nullptr) << pointer;
  }
  EXPECT_EQ(value_at(answer, ""), &answer);
  EXPECT_EQ(flag_at(answer, "/on"), true);
  EXPECT_EQ(flag_at(answer, "/n"), std::nullopt);
  EXPECT_EQ(secure_address_at(answer, "/web"), "https://x.example/a");
  EXPECT_EQ(secure_address_at(answer, "/plain"), std::nullopt);
  EXPECT_EQ(timestamp_at(answer, "/at"), 1709634030);
  EXPECT_EQ(timestamp_at(answer, "/name"), std::nullopt);
  EXPECT_EQ(timestamp_at(answer, "/n"), std::nullopt);
}

TEST(Authorization, BearerAndBasicForms) {
  EXPECT_EQ(authorization_header(HttpAuth{HttpAuth::Bearer{" t "}}), "Bearer  t ");
  EXPECT_EQ(basic_auth_header("a@b.c", "tok"), "Basic YUBiLmM6dG9r");
  EXPECT_EQ(authorization_header(HttpAuth{HttpAuth::Basic{"", "pat"}}), "Basic OnBhdA==");
  EXPECT_EQ(basic_auth_header("", ""), "Basic Og==");
  EXPECT_EQ(encode_path_segment("group/sub project"), "group%2Fsub%20project");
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
