/*
 * Translates HTTP requests into runs of git's CGI program and its output back into HTTP answers.
 * The constructor works out the one accepted Authorization value and registers handle with the
 * FakeService. A request that passes the check gets a backend process of its own, fed the body on
 * standard input, and failures to run it or to find a header block come back as status 500.
 * Requests share only the credentials counter, which is atomic.
 */
#include "support/smart_http_server.h"

#include <openssl/evp.h>

#include <vector>

#include "infrastructure/process.h"

namespace tarnbeck::test {

std::string basic_authorization(std::string_view username, std::string_view password) {
  const std::string pair = std::string(username) + ":" + std::string(password);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // terminating NUL. "alice:s3cret" has 12 bytes, so the buffer holds 17, and the returned length
  // of 16 leaves the NUL out.
  std::vector<unsigned char> encoded(4 * ((pair.size() + 2) / 3) + 1);
  const int length = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(pair.data()),
                                     static_cast<int>(pair.size()));
  return "Basic " + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

SmartHttpServer::SmartHttpServer(std::filesystem::path root, std::string username,
                                 std::string password)
    : root_(std::move(root)),
      expected_authorization_(basic_authorization(username, password)),
      server_() {
  server_.otherwise([this](const RecordedRequest& request) { return handle(request); });
}

ScriptedAnswer SmartHttpServer::handle(const RecordedRequest& request) {
  const auto authorization = request.header("Authorization");
  if (authorization) ++with_credentials_;
  // An absent header is an empty optional, which never equals a string, so it is answered 401 like
  // a wrong password. The challenge header is what prompts git to send credentials.
  if (authorization != expected_authorization_) {
    return {.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"fixture\""}}};
  }
  const std::string& method = request.method;
  const std::string& target = request.target;
  // "/remote.git/info/refs?service=git-upload-pack" splits into the path before the "?" and the
  // query after it; without a "?" substr takes the whole target as the path.
  const std::size_t question = target.find('?');

  infra::ProcessSpec backend;
  backend.program = "git";
  backend.args = {"http-backend"};
  backend.env = {
      {"GIT_PROJECT_ROOT", root_.string()},
      {"GIT_HTTP_EXPORT_ALL", "1"},
      {"REQUEST_METHOD", method},
      {"PATH_INFO", target.substr(0, question)},
      {"QUERY_STRING", question == std::string::npos ? "" : target.substr(question + 1)},
      {"CONTENT_TYPE", request.header("Content-Type").value_or("")},
      {"CONTENT_LENGTH", std::to_string(request.body.size())},
      // The server has already inflated a compressed request body.
      {"GIT_PROTOCOL", request.header("Git-Protocol").value_or("")},
      {"REMOTE_USER", "fixture"},  // lets the backend accept pushes
      {"REMOTE_ADDR", "127.0.0.1"},
  };
  auto child = infra::Child::spawn(backend, infra::StdinMode::pipe);
  if (!child) return {.status = 500, .body = child.error().message};
  infra::CollectOptions options;
  options.input = request.body;
  auto output = infra::collect(*child, options);
  if (!output) return {.status = 500, .body = output.error()};

  // CGI output: header lines, a blank line, the body; "Status:" gives the status.
  const std::string& cgi = output->output;
  std::size_t head_end = cgi.find("\r\n\r\n");
  std::size_t separator = 4;
  // CGI programs may end their lines with a bare "\n", so that form is tried when no CRLF blank
  // line exists; separator records how many bytes to skip before the body.
  if (head_end == std::string::npos) {
    head_end = cgi.find("\n\n");
    separator = 2;
  }
  if (head_end == std::string::npos) return {.status = 500, .body = output->error_output};
  ScriptedAnswer answer;
  std::size_t start = 0;
  while (start < head_end) {
    std::size_t end = cgi.find('\n', start);
    // The last header line has its line break at or beyond head_end, so it is cut there.
    if (end == std::string::npos || end > head_end) end = head_end;
    std::string header = cgi.substr(start, end - start);
    if (!header.empty() && header.back() == '\r') header.pop_back();
    const std::size_t colon = header.find(':');
    if (header.starts_with("Status:")) {
      // stoi skips the leading space and stops at the reason text, so "Status: 404 Not Found"
      // gives 404. The line sets the status and is not passed on as a header.
      answer.status = std::stoi(header.substr(7));
    } else if (colon != std::string::npos) {
      const std::size_t value = header.find_first_not_of(' ', colon + 1);
      answer.headers.emplace_back(header.substr(0, colon),
                                  value == std::string::npos ? "" : header.substr(value));
    }
    start = end + 1;
  }
  answer.body = cgi.substr(head_end + separator);
  return answer;
}

}  // namespace tarnbeck::test
