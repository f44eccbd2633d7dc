#include "atlassian/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

namespace tarnbeck::atlassian {
namespace {

constexpr long kRequestLimitMs = 30'000;
constexpr long kMaxRedirects = 10;
constexpr std::size_t kMaxIdleHandles = 8;

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  bool overflowed = false;
};

std::size_t append_to_sink(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t bytes = size * count;
  if (sink->body.size() + bytes > kMaxAnswerBytes) {
    sink->overflowed = true;
    return 0;  // aborts the transfer with a write error
  }
  sink->body.append(data, bytes);
  return bytes;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// libcurl reads every proxy variable itself except the upper-case HTTP_PROXY, which it skips
// for the sake of CGI programs; a desktop program has no such concern, so it is supplied here.
// NO_PROXY still applies: libcurl consults it before using any proxy.
const char* upper_case_http_proxy(std::string_view url) {
  if (!starts_with_ignoring_case(url, "http://")) return nullptr;
  if (const char* lower = std::getenv("http_proxy"); lower && *lower) return nullptr;
  const char* upper = std::getenv("HTTP_PROXY");
  return upper && *upper ? upper : nullptr;
}

std::string describe(CURLcode code, bool overflowed) {
  if (overflowed) return "réponse trop volumineuse (plus de 10 Mio)";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "le nom du serveur est introuvable";
    case CURLE_COULDNT_RESOLVE_PROXY: return "le nom du proxy est introuvable";
    case CURLE_COULDNT_CONNECT: return "connexion au serveur impossible";
    case CURLE_OPERATION_TIMEDOUT: return "le service n'a pas répondu dans les 30 secondes";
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

}  // namespace

struct HttpAgent::Handle {
  CURL* easy = nullptr;
  Handle() : easy(curl_easy_init()) {}
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

HttpAgent::HttpAgent() { initialise_curl_once(); }

HttpAgent::~HttpAgent() = default;

std::unique_ptr<HttpAgent::Handle> HttpAgent::take_handle() const {
  {
    std::lock_guard lock(idle_mutex_);
    if (!idle_.empty()) {
      auto handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  return std::make_unique<Handle>();
}

void HttpAgent::give_back(std::unique_ptr<Handle> handle) const {
  std::lock_guard lock(idle_mutex_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
}

std::expected<HttpAnswer, TransportFailure> HttpAgent::send(const HttpRequest& request) const {
  auto handle = take_handle();
  CURL* easy = handle->easy;
  if (!easy) return std::unexpected(TransportFailure{"échec de la requête (libcurl)"});
  // A reset keeps the handle's open connections while clearing every option of the last use.
  curl_easy_reset(easy);

  Sink sink;
  curl_slist* headers = nullptr;
  bool caller_sets_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (starts_with_ignoring_case(name, "expect") && name.size() == 6) caller_sets_expect = true;
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // Waiting for "100 Continue" before a POST body only delays requests to servers that never
  // send it.
  if (!caller_sets_expect) headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kRequestLimitMs);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Every encoding libcurl can decode, gzip among them.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // Peer and host verification stay on, against the system's certificate bundle that libcurl
  // was built with.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* proxy = upper_case_http_proxy(request.url)) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy);
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_to_sink);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  if (request.method == HttpMethod::post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode code = curl_easy_perform(easy);
  long status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The header list and body must not outlive this call inside the pooled handle.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  curl_slist_free_all(headers);
  give_back(std::move(handle));

  if (code != CURLE_OK) return std::unexpected(TransportFailure{describe(code, sink.overflowed)});
  return HttpAnswer{static_cast<std::uint16_t>(status), std::move(sink.body)};
}

bool is_loopback_http_url(std::string_view url) {
  for (char c : url) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return false;
  std::string_view authority = url.substr(scheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view port;
  if (authority.starts_with("[::1]:")) {
    port = authority.substr(6);
  } else if (authority.starts_with("127.0.0.1:") || authority.starts_with("localhost:")) {
    port = authority.substr(10);
  } else {
    return false;
  }
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::string without_trailing_slashes(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return std::string(address);
}

std::shared_ptr<HttpAgent> build_http_agent() { return std::make_shared<HttpAgent>(); }

}  // namespace tarnbeck::atlassian
