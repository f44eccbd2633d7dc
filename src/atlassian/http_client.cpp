/*
 * Sends HTTP requests through libcurl, turns the answers into parsed JSON or a `ClientError`, and
 * offers readers that pick checked values out of that JSON. `get_json` and `send_json` build the
 * headers from the credentials and the agent's profile, go through `HttpAgent::send`, and hand the
 * outcome to `answer_of`, which separates transport failures from the status codes sorted by
 * `map_agent_answer` and `map_http_error`. An agent keeps one libcurl share handle for its whole
 * life, so connections, DNS results and TLS sessions carry over between requests, while each send
 * has its own easy handle and `Sink`. The readers build on `value_at`, which walks a JSON pointer
 * and gives null when the path does not fit.
 */
#include "atlassian/http_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "domain/text.h"

namespace tarnbeck::atlassian {
namespace {

constexpr long kMaxRedirects = 10;
// Limit in characters, not bytes, on the service's own message that `service_error_text` passes
// on.
constexpr std::size_t kServiceTextChars = 200;

// libcurl's global setup has to come before its other calls, and several agents may be built at
// once; the flag makes the later ones wait for the first and then do nothing.
void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer collects. Both libcurl callbacks receive the same object, so the header
// callback can drop the body of an earlier answer in a redirect chain.
struct Sink {
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Lets `describe` tell the size limit apart from other write errors, since libcurl reports both
  // with the same code.
  bool overflowed = false;
};

std::size_t append_to_sink(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  // The body never grows past the limit, so the subtraction cannot wrap; adding `bytes` to the
  // size instead would leave an overflow to think about.
  if (bytes > kMaxAnswerBytes - sink->body.size()) {
    sink->overflowed = true;
    return 0;  // aborts the transfer with a write error
  }
  sink->body.append(data, bytes);
  return bytes;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_header_space(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// Each answer of a redirect chain starts with its status line; only the last one's body and
// header fields are kept.
std::size_t read_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  // libcurl takes a return value other than the number of bytes offered as a failure, so skipped
  // lines still return `bytes`.
  const std::size_t bytes = size * count;
  auto* sink = static_cast<Sink*>(user);
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    sink->body.clear();
    sink->headers.clear();
    return bytes;
  }
  const std::size_t colon = line.find(':');
  // Passes over lines without a field name, such as the blank line that ends the header block.
  if (colon == std::string_view::npos || colon == 0) return bytes;
  std::string name(line.substr(0, colon));
  // Names are stored in lower case because `HttpAnswer::header` compares them exactly.
  for (char& c : name) c = lower_ascii(c);
  sink->headers.emplace_back(std::move(name), trim_header_space(line.substr(colon + 1)));
  return bytes;
}

// Only `text` is folded to lower case; `prefix` must already be lower case or it never matches.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(text[i]) != prefix[i]) return false;
  }
  return true;
}

// A variable set to the empty text counts as unset, so the search in `proxy_for` goes on to the
// next name.
const char* environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// libcurl would read most proxy variables itself, but skips the upper-case HTTP_PROXY; reading
// all of them here keeps one rule for every scheme.
std::string proxy_for(std::string_view url) {
  const bool secure = starts_with_ignoring_case(url, "https://");
  // The scheme's own variable wins over the general one, and the lower-case spelling over the
  // upper-case one: for https, a set `HTTPS_PROXY` is used before `all_proxy`.
  const std::array<const char*, 4> names =
      secure ? std::array<const char*, 4>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
             : std::array<const char*, 4>{"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : names) {
    if (const char* value = environment_text(name)) return value;
  }
  return {};  // an empty proxy also stops libcurl from reading the environment
}

// The request's host is this machine: the only case where a redirect may go to plain http.
bool targets_loopback(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool loopback = false;
  char* host = nullptr;
  // Parsing with libcurl's own URL code means that user names, ports and paths are split off by
  // the same rules the transfer uses. The host of an IPv6 address comes back with its brackets,
  // hence "[::1]" below.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string lower(host);
    for (char& c : lower) c = lower_ascii(c);
    loopback = lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]";
  }
  // `host` is still null when parsing failed, which `curl_free` accepts.
  curl_free(host);
  curl_url_cleanup(parsed);
  return loopback;
}

// A line break would end the header line and start another one, and a zero byte would cut the C
// string given to libcurl. The explicit length 3 keeps the zero byte in the searched set; without
// it the literal would end there.
bool is_safe_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string describe(CURLcode code, bool overflowed) {
  // Tested before the code: an overflow aborts the transfer as a plain write error, which would
  // otherwise get the general text at the end.
  if (overflowed) return "réponse trop volumineuse (plus de 10 Mio)";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "le nom du serveur est introuvable";
    case CURLE_COULDNT_RESOLVE_PROXY: return "le nom du proxy est introuvable";
    case CURLE_COULDNT_CONNECT: return "connexion au serveur impossible";
    case CURLE_OPERATION_TIMEDOUT: return "le service n'a pas répondu à temps";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return "le certificat du serveur n'est pas reconnu";
    case CURLE_SSL_CONNECT_ERROR: return "la connexion chiffrée a échoué";
    case CURLE_TOO_MANY_REDIRECTS: return "trop de redirections";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return "la connexion a été interrompue";
    case CURLE_BAD_CONTENT_ENCODING: return "réponse compressée illisible";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "adresse non prise en charge";
    default: return std::string("échec de la requête (") + curl_easy_strerror(code) + ")";
  }
}

// Digits only after an optional '+': the pieces of a timestamp are never negative by
// themselves.
std::optional<std::int64_t> read_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Digits that go past 64 bits give no value instead of a wrapped one.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// Days from 1970-01-01 to the first day of `month` in `year`, proleptic Gregorian.
__int128 days_to_month_start(__int128 year, int month) {
  // Counts years from March, so January and February belong to the year before and the leap day
  // falls at the very end. For March 2024: era 5, year of era 24, day of era 24 * 365 + 6 = 8766,
  // and 5 * 146097 + 8766 - 719468 = 19783 days.
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted first to round down: year -1
  // gives era -1 and year of era 399, never a negative remainder.
  const __int128 era = (year >= 0 ? year : year - 399) / 400;
  const __int128 year_of_era = year - era * 400;
  const int shifted_month = (month + 9) % 12;  // March is 0
  // Days in the months before this one, counted from March, without a table: 0 for March, 155 / 5
  // = 31 for April, 308 / 5 = 61 for May.
  const __int128 day_of_year = (153 * shifted_month + 2) / 5;
  const __int128 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

// Owns the libcurl share handle and one mutex for each kind of shared data. libcurl keeps the
// object's address as callback data, so it must stay where it was built: copying is deleted and
// the agent holds it by pointer.
struct HttpAgent::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = curl_share_init();
    // The failure is not reported here; `send` checks the handle and refuses the request.
    if (!share) return;
    // The lock callbacks and their user data are in place before sharing is switched on for each
    // kind of data.
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    // Runs before the members are destroyed, so the mutexes still exist if the cleanup calls the
    // lock callbacks.
    if (share) curl_share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpAgent::HttpAgent(AgentOptions options) : options_(options) {
  // Must come before `Shared` is built, because that already calls libcurl.
  initialise_curl_once();
  shared_ = std::make_unique<Shared>();
}

HttpAgent::~HttpAgent() = default;

// Performs one blocking request. Any answer that arrives whole is a success here, whatever its
// status: a 404 returns an `HttpAnswer`, and only a failed transfer or a refused request header
// gives a `TransportFailure`. The method is const and keeps its working state in locals; what
// outlives the call is in the share handle.
std::expected<HttpAnswer, TransportFailure> HttpAgent::send(const HttpRequest& request) const {
  curl_slist* headers = nullptr;
  bool caller_sets_expect = false;
  for (const auto& [name, value] : request.headers) {
    // All header text is checked before it joins the list, and the list built so far is freed on
    // refusal.
    if (!is_safe_header_text(name) || !is_safe_header_text(value)) {
      curl_slist_free_all(headers);
      return std::unexpected(TransportFailure{"en-tête de requête invalide"});
    }
    // Six is the length of "expect": with the size fixed, the prefix test becomes a whole-name
    // comparison in any case.
    if (name.size() == 6 && starts_with_ignoring_case(name, "expect")) caller_sets_expect = true;
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // Waiting for "100 Continue" before a POST body only delays requests to servers that never
  // send it.
  if (!caller_sets_expect) headers = curl_slist_append(headers, "Expect:");

  CURL* easy = curl_easy_init();
  if (!easy || !shared_->share) {
    // The share handle may be the missing one, so the easy handle is released here too;
    // `curl_easy_cleanup` accepts null.
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return std::unexpected(TransportFailure{"échec de la requête (libcurl)"});
  }
  Sink sink;
  const std::string proxy = proxy_for(request.url);
  const char* no_proxy = environment_text("no_proxy");
  if (!no_proxy) no_proxy = environment_text("NO_PROXY");

  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // libcurl copies string options, so the temporary may die at the end of this line. The header
  // list and the POST body are not copied and must live until the transfer ends.
  curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
  // requests run on several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer, redirects included, not each step of it.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_limit.count()));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                   targets_loopback(request.url) ? "http,https" : "https");
  // libcurl's own rule keeps Authorization to the request's host, port and scheme; it is never
  // widened (no CURLOPT_UNRESTRICTED_AUTH).
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl decodes
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  if (no_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, read_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_to_sink);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  if (request.method == HttpMethod::post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The explicit size lets the body contain zero bytes; without it libcurl would measure the
    // body as a C string.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Points into `request.body`, which the caller keeps alive during this call.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The connection stays in the share handle for the next request.
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);

  if (code != CURLE_OK) return std::unexpected(TransportFailure{describe(code, sink.overflowed)});
  return HttpAnswer{static_cast<std::uint16_t>(status), std::move(sink.body), std::move(sink.headers)};
}

// `name` must be given in lower case, as the fields are stored. The first of several equal fields
// wins, and the view is valid only as long as this answer and its headers are unchanged.
std::optional<std::string_view> HttpAnswer::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (field == name) return value;
  }
  return std::nullopt;
}

std::shared_ptr<HttpAgent> build_http_agent() { return std::make_shared<HttpAgent>(); }

// The profile travels with the agent: `json_request_headers` takes the extra header from it, and
// `rate_limit_in_403` makes `map_agent_answer` look for rate limits behind a 403.
std::shared_ptr<HttpAgent> build_github_agent() {
  return std::make_shared<HttpAgent>(AgentOptions{
      .profile = {.accept = "application/vnd.github+json",
                  .headers = {{"X-GitHub-Api-Version", std::string(kGitHubApiVersion)}},
                  .rate_limit_in_403 = true}});
}

std::string basic_auth_header(std::string_view user, std::string_view secret) {
  std::string plain;
  plain.reserve(user.size() + 1 + secret.size());
  plain.append(user).append(":").append(secret);
  // Base64 writes 4 characters for every 3 bytes begun, and `EVP_EncodeBlock` adds a final zero
  // byte, hence the + 1. For "ab:c", 4 bytes: 4 * 2 + 1 = 9 are reserved, 8 is returned, and the
  // resize drops the zero.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(plain.data()),
                                     static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

std::string authorization_header(const HttpAuth& auth) {
  if (const auto* bearer = std::get_if<HttpAuth::Bearer>(&auth.form)) return "Bearer " + bearer->token;
  const auto& basic = std::get<HttpAuth::Basic>(auth.form);
  return basic_auth_header(basic.user, basic.secret);
}

// Only the agent's address is kept, so the agent must outlive the request.
PostRequest::PostRequest(const HttpAgent& agent, std::string url)
    : agent_(&agent), request_{HttpMethod::post, std::move(url), {}, {}} {}

// Adds a field without replacing an earlier one of the same name, whereas `body` replaces what was
// set before.
PostRequest& PostRequest::header(std::string name, std::string value) {
  request_.headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

PostRequest& PostRequest::body(std::string bytes) {
  request_.body = std::move(bytes);
  return *this;
}

std::expected<HttpAnswer, TransportFailure> PostRequest::send() const { return agent_->send(request_); }

PostRequest new_post_request(const HttpAgent& agent, std::string url) {
  return PostRequest(agent, std::move(url));
}

namespace {

// Common end of GET and POST: no answer at all becomes `serviceUnreachable` with the transport's
// text, and an answer is judged by its status and the agent's profile.
ClientResult<nlohmann::json> answer_of(const HttpAgent& agent, std::expected<HttpAnswer, TransportFailure> sent) {
  if (!sent) return std::unexpected(ClientError(ClientError::serviceUnreachable, sent.error().description));
  return map_agent_answer(agent.profile(), *sent);
}

std::vector<std::pair<std::string, std::string>> json_request_headers(const HttpAgent& agent, const HttpAuth& auth) {
  const ServiceProfile& profile = agent.profile();
  std::vector<std::pair<std::string, std::string>> headers{{"Authorization", authorization_header(auth)},
                                                           {"Accept", profile.accept}};
  headers.insert(headers.end(), profile.headers.begin(), profile.headers.end());
  return headers;
}

// The needle must be in lower case, as in `starts_with_ignoring_case`. An empty needle is found in
// any text.
bool contains_ignoring_case(std::string_view text, std::string_view lower_needle) {
  if (lower_needle.size() > text.size()) return false;
  for (std::size_t at = 0; at + lower_needle.size() <= text.size(); ++at) {
    if (starts_with_ignoring_case(text.substr(at), lower_needle)) return true;
  }
  return false;
}

}  // namespace

ClientResult<nlohmann::json> get_json(const HttpAgent& agent, std::string url, const HttpAuth& auth) {
  return answer_of(agent, agent.send({.method = HttpMethod::get,
                                      .url = std::move(url),
                                      .headers = json_request_headers(agent, auth)}));
}

// An answer that is valid JSON but has no "value" array gives an empty list, not an error; only
// the request's own failures are passed on.
ClientResult<std::vector<nlohmann::json>> get_json_values(const HttpAgent& agent, std::string url,
                                                          const HttpAuth& auth) {
  auto answer = get_json(agent, std::move(url), auth);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<nlohmann::json> values;
  if (!answer->is_object()) return values;
  const auto found = answer->find("value");
  if (found == answer->end() || !found->is_array()) return values;
  // Moves the elements out of the answer, which is dropped right after, instead of copying each
  // JSON tree.
  values = std::move(found->get_ref<nlohmann::json::array_t&>());
  return values;
}

// Text in `body` that is not valid UTF-8 is written with replacement characters, because the
// default handling of `dump` would throw.
ClientResult<nlohmann::json> send_json(const HttpAgent& agent, std::string url, const HttpAuth& auth,
                                       const nlohmann::json& body) {
  // Bodies are built by the clients, never received, so writing them cannot recurse deeply.
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  PostRequest request = new_post_request(agent, std::move(url));
  // The header list is a temporary that lives as long as the loop, so its strings can be moved
  // out.
  for (auto& [name, value] : json_request_headers(agent, auth)) request.header(std::move(name), std::move(value));
  return answer_of(agent, request.header("Content-Type", "application/json").body(std::move(text)).send());
}

// Tells a rate limit from a plain refusal, cheapest evidence first: no requests remaining, a retry
// delay, and finally the words "rate limit" in the service's message, which needs the body parsed.
bool is_rate_limit_refusal(const HttpAnswer& answer) {
  if (answer.status != 403 && answer.status != 429) return false;
  if (answer.header("x-ratelimit-remaining") == "0" || answer.header("retry-after")) return true;
  const auto text = service_error_text(answer.body);
  return text && contains_ignoring_case(*text, "rate limit");
}

ClientResult<nlohmann::json> map_agent_answer(const ServiceProfile& profile, const HttpAnswer& answer) {
  // Only 403 is looked at here, since `map_http_error` already reports 429 as a rate limit. A body
  // that is not UTF-8 is left to that function, which reports it as unreadable.
  if (profile.rate_limit_in_403 && answer.status == 403 && domain::is_valid_utf8(answer.body) &&
      is_rate_limit_refusal(answer)) {
    return std::unexpected(ClientError(ClientError::rateLimited));
  }
  return map_http_error(answer);
}

ClientResult<nlohmann::json> map_http_error(const HttpAnswer& answer) {
  // Comes before the status, so even a 401 with an undecodable body is reported as
  // `serviceUnreachable`.
  if (!domain::is_valid_utf8(answer.body)) {
    return std::unexpected(ClientError(ClientError::serviceUnreachable, "réponse illisible (texte non UTF-8)"));
  }
  const std::uint16_t status = answer.status;
  // Must precede the 2xx range, which would otherwise treat the answer as a success and parse its
  // body.
  if (status == 203) return std::unexpected(ClientError(ClientError::unauthorized));
  if (status >= 200 && status <= 299) {
    // The `false` turns off exceptions: bad JSON gives a discarded value. An empty body is not
    // JSON either and ends in the same error.
    nlohmann::json value = nlohmann::json::parse(answer.body, nullptr, false);
    if (value.is_discarded()) return std::unexpected(ClientError(ClientError::service, std::string(kUnreadableAnswer)));
    return value;
  }
  switch (status) {
    case 400:
      return std::unexpected(ClientError(
          ClientError::service, service_error_text(answer.body).value_or("demande refusée par le service")));
    case 401: return std::unexpected(ClientError(ClientError::unauthorized));
    case 403: return std::unexpected(ClientError(ClientError::forbidden));
    case 404: return std::unexpected(ClientError(ClientError::notFound));
    case 429: return std::unexpected(ClientError(ClientError::rateLimited));
    default: break;
  }
  // The remaining statuses keep their number in the text, followed by the service's message if it
  // has one: 500 with {"message":"x"} gives "le service a répondu 500 : x".
  std::string text = "le service a répondu " + std::to_string(status);
  if (auto own = service_error_text(answer.body)) text += " : " + *own;
  return std::unexpected(ClientError(ClientError::service, std::move(text)));
}

std::optional<std::string> service_error_text(std::string_view body) {
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  // Tries the known places for a message in a fixed order. The first path that exists decides: if
  // its value is not a string, the later ones are not tried.
  const nlohmann::json* found = value_at(value, "/error/message");
  if (!found) found = value_at(value, "/errorMessages/0");
  if (!found && value.is_object()) found = value_at(value, "/message");
  if (!found || !found->is_string()) return std::nullopt;
  // `found` points into the local `value`, so the text has to be copied before returning.
  return truncate_chars(found->get_ref<const std::string&>(), kServiceTextChars);
}

// Counts decoded characters but cuts at a byte position, so a multi-byte character is not split:
// "été" cut to 2 keeps 3 bytes, "ét".
std::string truncate_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t kept = 0; end < text.size() && kept < count; ++kept) {
    end += domain::decode_utf8(text, end).length;
  }
  return std::string(text.substr(0, end));
}

// Gives seconds since 1970-01-01 UTC. "2024-03-01T01:00:00+01:00" is day 19783, so 19783 * 86400 +
// 3600 - 3600 = 1709251200. Seconds may be left out and fractions are dropped; a time without a
// zone is read as UTC.
std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, t);
  const std::string_view time = text.substr(t + 1);

  const std::size_t first_dash = date.find('-');
  // A date starting with '-' has an empty year piece, which `read_decimal` refuses, so negative
  // years give no value.
  if (first_dash == std::string_view::npos) return std::nullopt;
  const std::size_t second_dash = date.find('-', first_dash + 1);
  if (second_dash == std::string_view::npos) return std::nullopt;
  const auto year = read_decimal(date.substr(0, first_dash));
  const auto month = read_decimal(date.substr(first_dash + 1, second_dash - first_dash - 1));
  const auto day = read_decimal(date.substr(second_dash + 1));
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  // Searched in the time part only, where a '-' can only begin an offset; in the whole text the
  // date's dashes would match first.
  const std::size_t zone_start = time.find_first_of("Z+-");
  const std::string_view clock = time.substr(0, zone_start);
  const std::string_view zone = zone_start == std::string_view::npos ? std::string_view() : time.substr(zone_start);

  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t colon = clock.find(':', start);
    // For the last piece `colon` is npos, and the huge count is clamped by `substr` to the rest of
    // the text.
    pieces.push_back(clock.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  for (const std::string_view piece : pieces) {
    if (piece.empty()) return std::nullopt;
  }
  if (pieces.size() < 2) return std::nullopt;
  const auto hour = read_decimal(pieces[0]);
  const auto minute = read_decimal(pieces[1]);
  std::optional<std::int64_t> second = 0;
  // Cut at the decimal point, so "07.25" reads as 7; without a point the whole piece is read.
  if (pieces.size() >= 3) second = read_decimal(pieces[2].substr(0, pieces[2].find('.')));
  if (!hour || !minute || !second) return std::nullopt;

  __int128 offset = 0;
  if (zone.starts_with('+') || zone.starts_with('-')) {
    std::string digits;
    for (const char c : zone.substr(1)) {
      // Dropping the colons makes "+01:30" and "+0130" read alike.
      if (c != ':') digits += c;
    }
    const auto two_digits = [&](std::size_t at) -> std::optional<int> {
      if (digits.size() < at + 2) return std::nullopt;
      const char a = digits[at];
      const char b = digits[at + 1];
      if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
      return (a - '0') * 10 + (b - '0');
    };
    const auto hours = two_digits(0);
    if (!hours) return std::nullopt;
    int minutes = 0;
    if (digits.size() >= 4) {
      const auto read = two_digits(2);
      if (!read) return std::nullopt;
      minutes = *read;
    }
    offset = *hours * 3600 + minutes * 60;
    // Local time ahead of UTC has a positive offset, which is subtracted below; "-05:00" therefore
    // adds five hours.
    if (zone.front() == '-') offset = -offset;
  }

  // Wide arithmetic cannot overflow for any 64-bit inputs; only the result is range-checked.
  const __int128 seconds = (days_to_month_start(*year, static_cast<int>(*month)) + *day - 1) * 86400 +
                           static_cast<__int128>(*hour) * 3600 + static_cast<__int128>(*minute) * 60 +
                           *second - offset;
  if (seconds < std::numeric_limits<std::int64_t>::min() || seconds > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(seconds);
}

// The result points into `value` and is valid only while that is alive and unchanged. An empty
// pointer gives `value` itself. "/errorMessages/0" first finds the key, then takes element 0 of
// the array.
const nlohmann::json* value_at(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* current = &value;
  while (!pointer.empty()) {
    // Each round leaves the next '/' at the front, so this catches a pointer that does not begin
    // with one.
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const std::size_t end = pointer.find('/');
    const std::string_view raw = pointer.substr(0, end);
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // "~0" stands for '~' and "~1" for '/', so keys may contain both characters; any other use
      // of '~' makes the pointer invalid.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
      } else if (raw[i] == '~') {
        return nullptr;
      } else {
        token += raw[i];
      }
    }
    if (current->is_object()) {
      const auto found = current->find(token);
      if (found == current->end()) return nullptr;
      current = &*found;
    } else if (current->is_array()) {
      // Decimal digits without a leading zero, as the pointer syntax requires.
      if (token.empty() || token.size() > 18 || (token.size() > 1 && token.front() == '0')) return nullptr;
      // The limit of 18 digits keeps the index under 10^18, so the multiplication cannot overflow
      // 64 bits.
      std::size_t index = 0;
      for (const char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= current->size()) return nullptr;
      current = &(*current)[index];
    } else {
      return nullptr;
    }
  }
  return current;
}

// Text that is empty or only white space counts as absent, so callers need not test for it; other
// text is returned trimmed, as a copy.
std::optional<std::string> text_at(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* found = value_at(value, pointer);
  if (!found || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = domain::trim_white_space(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The parser stores integers without a sign as unsigned, so negative numbers and values written
// with a fraction, such as 3.0, give none.
std::optional<std::uint64_t> number_at(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* found = value_at(value, pointer);
  if (!found || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

std::optional<bool> flag_at(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* found = value_at(value, pointer);
  if (!found || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::int64_t> timestamp_at(const nlohmann::json& value, std::string_view pointer) {
  const auto text = text_at(value, pointer);
  if (!text) return std::nullopt;
  return parse_timestamp(*text);
}

std::optional<std::string> secure_address_at(const nlohmann::json& value, std::string_view pointer) {
  auto text = text_at(value, pointer);
  if (!text || !text->starts_with("https://")) return std::nullopt;
  return text;
}

bool is_loopback_http_url(std::string_view url) {
  for (char c : url) {
    // Refuses spaces, control characters and bytes outside ASCII. Where `char` is signed, those
    // last are negative and caught by the first test, otherwise by the second.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return false;
  std::string_view authority = url.substr(scheme.size());
  // Keeps only what stands before the path, query or fragment. A user part such as
  // "localhost:1@host" stays in and fails the digit test on the port.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view port;
  if (authority.starts_with("[::1]:")) {
    port = authority.substr(6);
  } else if (authority.starts_with("127.0.0.1:") || authority.starts_with("localhost:")) {
    port = authority.substr(10);
  } else {
    return false;
  }
  // At most five digits, so the value stays under 100000 and cannot overflow before the range
  // test.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Removes all slashes at the end, not just one, and returns a copy; a text made only of slashes
// becomes empty.
std::string without_trailing_slashes(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return std::string(address);
}

}  // namespace tarnbeck::atlassian
