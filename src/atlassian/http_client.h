#pragma once
// The request layer of every hosting client. One `HttpAgent` per service, built at start-up and
// shared by every client and command task of that service; requests are blocking and never
// retried. On top of the agent:
//
//   HttpAuth auth{HttpAuth::Bearer{token}};
//   ClientResult<nlohmann::json> user = get_json(agent, base + "/user", auth);
//   ClientResult<nlohmann::json> made = send_json(agent, url, auth, body);   // POST
//   std::optional<std::string> login = text_at(*user, "/login");             // lenient readers
//
// Every answer becomes a JSON value or a `ClientError` through `map_http_error`. URLs are
// complete texts: callers join their base address with path segments and query values passed
// through `encode_path_segment` (atlassian/domain.h).
//
// Received JSON is only read in place or moved: copying, dumping or comparing a value recurses
// and a deeply nested answer would exhaust the stack.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/domain.h"

namespace tarnbeck::atlassian {

inline constexpr std::string_view kUserAgent = "Tarnbeck/1.0.0";
// Answer bodies are read whole into memory; the decoded size is counted, so a compressed
// answer cannot grow past this either.
inline constexpr std::size_t kMaxAnswerBytes = 10 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kRequestLimit{30'000};

enum class HttpMethod { get, post };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with a POST, even when empty
};

// An answer of any status, its body read whole (at most kMaxAnswerBytes, encodings removed).
struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;
  // The last answer's header fields in order, names in lower case, values trimmed.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first field of that name (given in lower case).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// The request could not be sent or its answer not be read; `description` is French and is
// shown to the user.
struct TransportFailure {
  std::string description;
};

// How one service wants its JSON requests made and its refusals read.
struct ServiceProfile {
  std::string accept = "application/json";
  // Added to every JSON request after Authorization and Accept.
  std::vector<std::pair<std::string, std::string>> headers;
  // The service also answers an exceeded rate limit with 403 (see `is_rate_limit_refusal`).
  bool rate_limit_in_403 = false;
};

struct AgentOptions {
  // From connecting to the end of the answer, redirects included. The only time limit.
  std::chrono::milliseconds request_limit = kRequestLimit;
  ServiceProfile profile;
};

// A blocking HTTP client over libcurl. Each request runs on an easy handle of its own; the
// agent's share handle keeps connections, name lookups and TLS sessions between requests and
// threads. Safe to use from several threads at once.
//
// Every request: User-Agent "Tarnbeck/1.0.0", the request limit, gzip (and the other encodings
// libcurl decodes), certificates checked against the system store, every status returned as an
// answer. Proxies come from ALL_PROXY, HTTPS_PROXY and HTTP_PROXY (lower case first), skipped
// for the hosts of NO_PROXY / no_proxy. At most 10 redirects, to https only, or also to http
// when the request went to a loopback host; Authorization is never sent to another host, port
// or scheme than the request's own.
class HttpAgent {
 public:
  explicit HttpAgent(AgentOptions options = {});
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends one request and reads the whole answer. A header with a line break or NUL is refused
  // before anything is sent.
  [[nodiscard]] std::expected<HttpAnswer, TransportFailure> send(const HttpRequest& request) const;

  [[nodiscard]] const ServiceProfile& profile() const { return options_.profile; }

 private:
  struct Shared;
  AgentOptions options_;
  std::unique_ptr<Shared> shared_;
};

// A new agent with the settings above. Cannot fail.
[[nodiscard]] std::shared_ptr<HttpAgent> build_http_agent();

// The agent of GitHub's REST API: its media type, the API version it is written against, and
// rate limits read from 403 answers too.
inline constexpr std::string_view kGitHubApiVersion = "2022-11-28";
[[nodiscard]] std::shared_ptr<HttpAgent> build_github_agent();

// The authorization of one request. Token and secret are used exactly as given.
struct HttpAuth {
  struct Bearer {
    std::string token;
  };
  struct Basic {
    std::string user;
    std::string secret;
  };
  std::variant<Bearer, Basic> form;
};

// "Bearer <token>", or `basic_auth_header` of the user and secret.
[[nodiscard]] std::string authorization_header(const HttpAuth& auth);

// "Basic " and the standard Base64 (with padding) of "<user>:<secret>".
[[nodiscard]] std::string basic_auth_header(std::string_view user, std::string_view secret);

// The failure of a client operation, in six kinds. Only serviceUnreachable (the HTTP client's
// description) and service (a French text) carry a text.
class ClientError {
 public:
  enum class Kind : std::uint8_t {
    unauthorized,        // 401, or 203
    forbidden,           // 403
    notFound,            // 404
    serviceUnreachable,  // not sent, or the answer could not be read
    rateLimited,         // 429
    service,             // anything else, also built by clients for answers they cannot use
  };
  using enum Kind;

  ClientError(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  ClientError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  friend bool operator==(const ClientError&, const ClientError&) = default;

 private:
  Kind kind_;
  std::string text_;
};

template <class T>
using ClientResult = std::expected<T, ClientError>;

inline constexpr std::string_view kUnreadableAnswer = "réponse illisible du service";

// A POST request to send through its agent: no headers and no body until added. The OAuth token
// requests use it with their own headers and form bodies and read the answer themselves.
class PostRequest {
 public:
  PostRequest& header(std::string name, std::string value);
  PostRequest& body(std::string bytes);
  [[nodiscard]] std::expected<HttpAnswer, TransportFailure> send() const;

 private:
  friend PostRequest new_post_request(const HttpAgent& agent, std::string url);
  PostRequest(const HttpAgent& agent, std::string url);

  const HttpAgent* agent_;
  HttpRequest request_;
};

[[nodiscard]] PostRequest new_post_request(const HttpAgent& agent, std::string url);

// GET with Authorization, the agent profile's Accept (by default "application/json") and its
// headers; the answer through `map_agent_answer`, a transport failure as serviceUnreachable.
[[nodiscard]] ClientResult<nlohmann::json> get_json(const HttpAgent& agent, std::string url,
                                                   const HttpAuth& auth);

// `get_json`, then the elements of the top-level "value" array in order (the list form of
// Azure DevOps answers); empty when there is no such array.
[[nodiscard]] ClientResult<std::vector<nlohmann::json>> get_json_values(const HttpAgent& agent,
                                                                        std::string url,
                                                                        const HttpAuth& auth);

// POST of `body` as compact JSON (members in ascending name order, as `nlohmann::json` keeps
// them), with the headers of `get_json` and "Content-Type: application/json".
[[nodiscard]] ClientResult<nlohmann::json> send_json(const HttpAgent& agent, std::string url,
                                                    const HttpAuth& auth,
                                                    const nlohmann::json& body);

// A body that is not UTF-8 gives serviceUnreachable whatever the status. Then: 203
// unauthorized; other 2xx the body as one JSON value (else service "réponse illisible du
// service"); 400 service with the service's text or "demande refusée par le service"; 401, 403,
// 404 and 429 their kinds; any other status service "le service a répondu <status>", with
// " : <service text>" when the body has one.
[[nodiscard]] ClientResult<nlohmann::json> map_http_error(const HttpAnswer& answer);

// GitHub's refusal of a request over its primary or secondary rate limit, which comes as 403 as
// well as 429: "x-ratelimit-remaining: 0", a "retry-after" field, or a message naming the rate
// limit.
[[nodiscard]] bool is_rate_limit_refusal(const HttpAnswer& answer);

// `map_http_error`, except that a 403 that `is_rate_limit_refusal` is rateLimited for a profile
// that reads rate limits from 403.
[[nodiscard]] ClientResult<nlohmann::json> map_agent_answer(const ServiceProfile& profile,
                                                           const HttpAnswer& answer);

// The service's own message in an error body: the first of "/error/message",
// "/errorMessages/0" and the top-level "message" that exists decides; a string gives its first
// 200 characters, anything else none.
[[nodiscard]] std::optional<std::string> service_error_text(std::string_view body);

// The first `count` characters (Unicode scalar values) of UTF-8 text.
[[nodiscard]] std::string truncate_chars(std::string_view text, std::size_t count);

// Seconds since 1970-01-01T00:00:00Z of a service timestamp such as "2024-03-05T12:20:30.123+02:00":
// date and time split at the first 'T', fractions of seconds dropped, a zone "Z", "+hh", "+hhmm"
// or "+hh:mm" (or "-"), none meaning UTC. Month 1-12 and day 1-31 are checked; a day past the
// end of its month rolls over. None for anything else, also when the result leaves 64 bits.
[[nodiscard]] std::optional<std::int64_t> parse_timestamp(std::string_view text);

// Lenient readers of answer fields, each at a JSON pointer (RFC 6901). A missing value, or one
// of another type, is absent; nothing throws.
[[nodiscard]] const nlohmann::json* value_at(const nlohmann::json& value, std::string_view pointer);
// A string, trimmed of Unicode white space; empty counts as absent.
[[nodiscard]] std::optional<std::string> text_at(const nlohmann::json& value, std::string_view pointer);
// An unsigned 64-bit integer; negative numbers, fractions and strings are absent.
[[nodiscard]] std::optional<std::uint64_t> number_at(const nlohmann::json& value,
                                                     std::string_view pointer);
[[nodiscard]] std::optional<bool> flag_at(const nlohmann::json& value, std::string_view pointer);
// A text field read by `parse_timestamp`.
[[nodiscard]] std::optional<std::int64_t> timestamp_at(const nlohmann::json& value,
                                                       std::string_view pointer);
// A text field that starts with "https://".
[[nodiscard]] std::optional<std::string> secure_address_at(const nlohmann::json& value,
                                                           std::string_view pointer);

// An http address of this machine, the only kind of address that may replace a service's
// built-in one: scheme "http", host exactly 127.0.0.1, localhost or [::1], an explicit port
// from 1 to 65535, no user information, printable ASCII only. Anything looser could hand a
// stored token to another host.
[[nodiscard]] bool is_loopback_http_url(std::string_view url);

// Without every trailing '/': base addresses are kept so, and paths are appended to them.
[[nodiscard]] std::string without_trailing_slashes(std::string_view address);

}  // namespace tarnbeck::atlassian
