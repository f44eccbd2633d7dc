#include "app/error_reporting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "app/dispatcher.h"
#include "app/fake_invocation.h"
#include "support/fake_service.h"

namespace tarnbeck::app {
namespace {

using nlohmann::json;
using testing::make_call;
using Forms = std::vector<std::string>;

TEST(HomeForms, StripTrailingSeparatorsAndDropShortOrRepeatedForms) {
  struct Case {
    const char* home;
    Forms forms;
  };
  const Case cases[] = {
      {"/home/ana", {"/home/ana"}},
      {"/home/ana/", {"/home/ana"}},
      {"/", {}},
      {"a", {}},
      {"C:\\Users\\exemple", {"C:/Users/exemple", "C:\\Users\\exemple"}},
      {"C:\\Users\\exemple\\", {"C:/Users/exemple", "C:\\Users\\exemple"}},
      {"C:\\", {"C:"}},
  };
  for (const Case& c : cases) EXPECT_EQ(home_folder_forms(c.home), c.forms) << c.home;

  Forms runs = {"a", "a", "b", "a", "a"};
  dedup_adjacent_strings(runs);
  EXPECT_EQ(runs, (Forms{"a", "b", "a"}));
  EXPECT_EQ(escaped_backslash_variants(Forms{"/home/ana"}), Forms{});
  EXPECT_EQ(escaped_backslash_variants(Forms{"C:/U", "C:\\U\\x"}), Forms{"C:\\\\U\\\\x"});
}

TEST(HomeScrub, ReplacesTheHomeFolderButNotItsSiblings) {
  struct Case {
    const char* text;
    const char* scrubbed;
  };
  const Case cases[] = {
      {"at /home/ana/app/x.js:3", "at ~/app/x.js:3"},
      {"\"/home/ana\"", "\"~\""},
      {"end /home/ana", "end ~"},
      {"/home/ana2 /home/ana.old /home/ana-x /home/ana_y", "/home/ana2 /home/ana.old /home/ana-x /home/ana_y"},
      {"/home/anaé/x", "/home/anaé/x"},
      {"/HOME/ANA/x", "/HOME/ANA/x"},
      {"/home/ana/home/ana", "~~"},
      {"/home/ana /home/ana2 /home/ana", "~ /home/ana2 ~"},
      // Letters and numbers of any script name another folder; other signs end the path.
      {"/home/ana中 /home/ana٣ /home/anaⅫ /home/ana²", "/home/ana中 /home/ana٣ /home/anaⅫ /home/ana²"},
      {"/home/ana→x /home/ana:1", "~→x ~:1"},
  };
  const Forms linux_forms = home_folder_forms("/home/ana");
  for (const Case& c : cases) EXPECT_EQ(scrub_home_paths(c.text, linux_forms), c.scrubbed) << c.text;

  // The JSON-escaped form of a home folder with backslashes is found too.
  const std::optional<std::string> windows_home = "C:\\Users\\exemple";
  EXPECT_EQ(scrub_envelope(R"({"p":"C:\\Users\\exemple\\AppData","q":"C:/Users/exemple/app"})", windows_home),
            R"({"p":"~\\AppData","q":"~/app"})");
  EXPECT_EQ(scrub_envelope("C:\\Users\\exemple", windows_home), "~");
  EXPECT_EQ(scrub_envelope("C:\\Users\\exemple2 C:\\Users\\exemple.old", windows_home),
            "C:\\Users\\exemple2 C:\\Users\\exemple.old");
  // Without a home folder the paths stay.
  EXPECT_EQ(scrub_envelope("/home/ana", std::nullopt), "/home/ana");
}

// Sets HOME for one test.
class HomeFolder {
 public:
  explicit HomeFolder(const char* home) {
    const char* saved = std::getenv("HOME");
    if (saved != nullptr) saved_ = saved;
    setenv("HOME", home, 1);
  }
  ~HomeFolder() {
    if (saved_) setenv("HOME", saved_->c_str(), 1); else unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(HomeScrub, ReadsTheHomeFolderFromHome) {
  HomeFolder home("/home/exemple");
  const auto found = user_home_folder();
  ASSERT_EQ(found, "/home/exemple");
  for (const char* kept : {"/home/exemple2", "/home/exemple.old", "/home/exempleé", "/HOME/exemple"}) {
    EXPECT_EQ(scrub_envelope(kept, found), kept);
  }
  EXPECT_EQ(scrub_envelope("/home/exemple/app", found), "~/app");
  EXPECT_EQ(scrub_envelope("in /home/exemple", found), "in ~");
}

TEST(HomeScrub, KeepsItemLengthsTrueAndRedactsAddresses) {
  const std::optional<std::string> home = "/home/exemple";
  const std::string payload = R"({"file":"/home/exemple/a.js","url":"https://ann:s3cret@git.example/r.git"})";
  const std::string envelope = "{\"event_id\":\"1\"}\n{\"type\":\"event\",\"length\":" +
                               std::to_string(payload.size()) + "}\n" + payload +
                               "\n{\"type\":\"attachment\"}\n/home/exemple/log\n";
  const std::string scrubbed = scrub_envelope(envelope, home);
  const std::string new_payload = R"({"file":"~/a.js","url":"https://***@git.example/r.git"})";
  EXPECT_EQ(scrubbed, "{\"event_id\":\"1\"}\n{\"type\":\"event\",\"length\":" +
                          std::to_string(new_payload.size()) + "}\n" + new_payload +
                          "\n{\"type\":\"attachment\"}\n~/log\n");
  // One byte that is not UTF-8 becomes U+FFFD; the rest is cleaned all the same.
  const std::string stray = "{\"file\":\"/home/exemple/\xff.js\",\"url\":\"https://ann:s3cret@git.example/\"}";
  const std::string cleaned = "{\"file\":\"~/\uFFFD.js\",\"url\":\"https://***@git.example/\"}";
  EXPECT_EQ(scrub_envelope("{}\n{\"length\":" + std::to_string(stray.size()) + "}\n" + stray, home),
            "{}\n{\"length\":" + std::to_string(cleaned.size()) + "}\n" + cleaned);
  EXPECT_EQ(scrub_envelope("/home/exemple \xC3", home), "~ \uFFFD");
  // A length that overruns the envelope leaves the shape unknown: the text is still cleaned.
  EXPECT_EQ(scrub_envelope("{}\n{\"length\":999}\n/home/exemple/x", home), "{}\n{\"length\":999}\n~/x");
}

class RecordingTransport : public ReportTransport {
 public:
  explicit RecordingTransport(std::shared_ptr<std::vector<std::string>> sent) : sent_(std::move(sent)) {}
  void send(std::string envelope) override { sent_->push_back(std::move(envelope)); }
  bool flush(std::chrono::milliseconds) override { return true; }

 private:
  std::shared_ptr<std::vector<std::string>> sent_;
};

TEST(ErrorReportingCommands, AnswerNullWithoutAReportingAddress) {
  testing::FakeShell shell;
  auto [config, config_answer] = make_call(shell, "error_reporting_config");
  EXPECT_TRUE(ipc_dispatcher(std::move(config)));
  EXPECT_EQ(config_answer->text, "null");
  auto [report, report_answer] = make_call(shell, "report_interface_errors", json(42));
  EXPECT_TRUE(ipc_dispatcher(std::move(report)));
  EXPECT_TRUE(report_answer->resolved);
  EXPECT_EQ(report_answer->text, "null");
}

TEST(ErrorReportingCommands, ForwardEnvelopesWithTheHomeFolderReplaced) {
  testing::FakeShell shell;
  auto sent = std::make_shared<std::vector<std::string>>();
  shell.state().manage(std::make_shared<ErrorReporter>(
      ReportingSettings{"https://k@reports.example/7", "tarnbeck@1.0", "test"},
      std::make_unique<RecordingTransport>(sent)));

  auto [config, config_answer] = make_call(shell, "error_reporting_config");
  ipc_dispatcher(std::move(config));
  EXPECT_EQ(config_answer->text,
            R"({"dsn":"https://k@reports.example/7","release":"tarnbeck@1.0","environment":"test"})");

  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved != nullptr ? saved : "";
  const std::string home = "/home/tarnbeck-test";
  setenv("HOME", home.c_str(), 1);
  const std::string envelope = "{}\n{\"path\":\"" + home + "/x.js\"}";
  auto [raw, raw_answer] = make_call(shell, "report_interface_errors", json::object(), envelope);
  ipc_dispatcher(std::move(raw));
  auto [text, text_answer] = make_call(shell, "report_interface_errors", json(envelope));
  ipc_dispatcher(std::move(text));
  auto [object, object_answer] = make_call(shell, "report_interface_errors", json{{"a", 1}});
  ipc_dispatcher(std::move(object));

  if (saved != nullptr) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");

  EXPECT_EQ(raw_answer->text, "null");
  EXPECT_EQ(text_answer->text, "null");
  EXPECT_FALSE(object_answer->resolved);
  EXPECT_EQ(object_answer->text, R"("enveloppe Sentry attendue")");
  ASSERT_EQ(sent->size(), 2u);
  EXPECT_EQ((*sent)[0], "{}\n{\"path\":\"~/x.js\"}");
  EXPECT_EQ((*sent)[1], (*sent)[0]);
}

// Accepts one HTTP request on a loopback port and keeps it whole.
class OneRequestServer {
 public:
  OneRequestServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this] { serve(); });
  }
  ~OneRequestServer() { close(listener_); }
  int port() const { return port_; }
  std::future<std::string>& request() { return request_; }

 private:
  void serve() {
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string data;
    char buffer[4096];
    for (;;) {
      const auto header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        const auto length_at = data.find("Content-Length: ");
        const std::size_t length =
            length_at == std::string::npos ? 0 : std::stoul(data.substr(length_at + 16));
        if (data.size() >= header_end + 4 + length) break;
      }
      const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(connection, reply, sizeof reply - 1, 0);
    close(connection);
    promise_.set_value(data);
  }

  int listener_ = -1;
  int port_ = 0;
  std::promise<std::string> promise_;
  std::future<std::string> request_ = promise_.get_future();
  std::jthread thread_;
};

TEST(ErrorReportingTransport, PostsTheEnvelopeToTheProjectEndpoint) {
  OneRequestServer server;
  const std::string dsn = "http://publickey@127.0.0.1:" + std::to_string(server.port()) + "/42";
  auto transport = make_http_transport({dsn, "r", "e"});
  ASSERT_NE(transport, nullptr);
  transport->send("{\"event_id\":\"1\"}\n{}");
  EXPECT_TRUE(transport->flush(std::chrono::seconds(10)));
  ASSERT_EQ(server.request().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::string request = server.request().get();
  EXPECT_EQ(request.rfind("POST /api/42/envelope/ HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("sentry_key=publickey"), std::string::npos);
  EXPECT_NE(request.find("application/x-sentry-envelope"), std::string::npos);
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"event_id\":\"1\"}\n{}"));

  EXPECT_EQ(make_http_transport({"not an address", "r", "e"}), nullptr);
  EXPECT_EQ(make_http_transport({"ftp://k@h/1", "r", "e"}), nullptr);
}

TEST(ErrorReportingTransport, ForwardsTheBodyByteForByteToTheBoundService) {
  test::FakeService service;
  service.on("POST", "/api/7/envelope/", {.body = "{}"});
  testing::FakeShell shell;
  shell.state().manage(std::make_shared<ErrorReporter>(
      ReportingSettings{"http://k@127.0.0.1:" + std::to_string(service.port()) + "/7", "r", "e"},
      make_http_transport({"http://k@127.0.0.1:" + std::to_string(service.port()) + "/7", "r", "e"})));
  HomeFolder home("/home/exemple");
  const std::string envelope = "{\"event_id\":\"2\"}\n{\"type\":\"event\"}\n{\"m\":\"ünïcode\"}";
  auto [text, text_answer] = make_call(shell, "report_interface_errors", json(envelope));
  ipc_dispatcher(std::move(text));
  auto [object, object_answer] = make_call(shell, "report_interface_errors", json{{"a", 1}});
  ipc_dispatcher(std::move(object));
  EXPECT_EQ(text_answer->text, "null");
  EXPECT_FALSE(object_answer->resolved);
  EXPECT_EQ(object_answer->text, R"("enveloppe Sentry attendue")");
  ASSERT_TRUE(shell.state().get<ErrorReporter>()->flush(std::chrono::seconds(10)));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, envelope);
}

TEST(ErrorReportingTransport, TheExitFlushGivesUpAfterItsLimit) {
  test::FakeService service;  // answers far too late
  service.on("POST", "/api/7/envelope/", {.body = "{}", .delay = std::chrono::seconds(20)});
  auto reporter = std::make_unique<ErrorReporter>(
      ReportingSettings{"", "r", "e"},
      make_http_transport({"http://k@127.0.0.1:" + std::to_string(service.port()) + "/7", "r", "e"}));
  reporter->forward("{}");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reporter->flush(std::chrono::seconds(2)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(5));
  // The send still running is abandoned at exit rather than waited for.
  const auto closing = std::chrono::steady_clock::now();
  reporter.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(3));
}

}  // namespace
}  // namespace tarnbeck::app
