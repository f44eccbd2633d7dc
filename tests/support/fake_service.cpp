/*
 * Runs an HTTP or HTTPS server inside the test process and answers from scripted routes. The
 * constructor registers one handler for the methods it serves, binds a port and returns once the
 * accept loop runs on its own thread. A request goes through `answer`, which records it, picks a
 * responder and waits out any delay; the handler then turns the result into a response. Routes,
 * fallback, recorded requests and the stop flag are shared by test and server threads under one
 * mutex.
 */
#include "support/fake_service.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

namespace tarnbeck::test {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, so a char above 127 must become
    // unsigned first.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Set once, before the first fake serves, so no request thread reads the environment while it
// changes.
void keep_loopback_off_proxies() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {"NO_PROXY", "no_proxy"}) ::setenv(name, "127.0.0.1,localhost,::1", 1);
  });
}

// Owns both OpenSSL objects, so they are freed even when make_self_signed throws halfway. Copying
// is off because two copies would free the same pointers.
struct Credentials {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  Credentials() = default;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  ~Credentials() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

// A certificate for 127.0.0.1 signed by its own key.
void make_self_signed(Credentials& made) {
  made.key = EVP_EC_gen("P-256");
  made.certificate = X509_new();
  if (!made.key || !made.certificate) throw std::runtime_error("fake service: no key");
  // The stored number is one less than the version: 2 means X.509 version 3, the one that allows
  // extensions.
  X509_set_version(made.certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(made.certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(made.certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(made.certificate), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(made.certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate requires.
  X509_set_issuer_name(made.certificate, name);
  X509_set_pubkey(made.certificate, made.key);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, made.certificate, made.certificate, nullptr, nullptr, 0);
  // Clients compare the host they dial with these names. X509_add_ext stores a copy, so the
  // extension is freed here.
  if (X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name,
                                                  "IP:127.0.0.1,DNS:localhost")) {
    X509_add_ext(made.certificate, names, -1);
    X509_EXTENSION_free(names);
  }
  // Signing comes last because the signature covers all the fields set above.
  if (X509_sign(made.certificate, made.key, EVP_sha256()) == 0) {
    throw std::runtime_error("fake service: cannot sign");
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string_view RecordedRequest::path() const {
  std::string_view view = target;
  // Without a '?' find gives npos and the whole target is returned. The view points into `target`,
  // so it must not outlive the request.
  return view.substr(0, view.find('?'));
}

FakeService::FakeService(Transport transport) : transport_(transport) {
  keep_loopback_off_proxies();
  if (transport == https) {
    Credentials credentials;
    make_self_signed(credentials);
    // The server's context takes its own references.
    server_ = std::make_unique<httplib::SSLServer>(credentials.certificate, credentials.key);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Enough workers for every concurrent keep-alive connection a test opens.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  server_->set_keep_alive_max_count(1000);
  // An idle kept-alive connection holds a worker, and so the fake's end, this long.
  server_->set_keep_alive_timeout(1);
  // Headers and body go out in separate writes; without this each answer waits for a delayed
  // acknowledgement.
  server_->set_tcp_nodelay(true);
  const httplib::Server::Handler handle = [this](const httplib::Request& in, httplib::Response& out) {
    RecordedRequest request{in.method, in.target, {}, in.body, in.remote_port};
    for (const auto& [name, value] : in.headers) request.headers.emplace_back(name, value);
    ScriptedAnswer scripted = answer(request);

    out.status = scripted.status;
    std::string content_type = "application/json";
    bool encoded = false;
    for (const auto& [name, value] : scripted.headers) {
      // The type is held back because the calls that set the body take it as an argument.
      if (equal_ignoring_case(name, "Content-Type")) {
        content_type = value;
      } else {
        encoded = encoded || equal_ignoring_case(name, "Content-Encoding");
        out.set_header(name, value);
      }
    }
    // Shared with the provider below, which runs after this handler has returned and `scripted` is
    // gone.
    auto body = std::make_shared<std::string>(std::move(scripted.body));
    if (scripted.drop) {
      // The announced length is one more than the body's, so even an empty body leaves the client
      // waiting for a byte. The provider's false then ends the transfer.
      out.set_content_provider(body->size() + 1, content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else if (encoded) {
      // Sent through a provider so the server does not compress it again.
      out.set_content_provider(body->size(), content_type,
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, length);
                               });
    } else {
      out.set_content(*body, content_type);
    }
  };
  // httplib's own routing lets every path through; `answer` does the matching, so unrouted
  // requests are recorded too.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Patch(".*", handle);
  server_->Delete(".*", handle);

  // Binding happens on the caller's thread, so the port is known before the server thread starts.
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake service: cannot listen");
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the accept loop runs would be lost and leave it waiting forever.
  for (int waited = 0; !server_->is_running(); ++waited) {
    // Gives up after about five seconds. The thread is already running, so an exception here would
    // destroy it unjoined, which terminates the process as well.
    if (waited == 5000) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeService::~FakeService() {
  {
    // The flag is set before the wake-up and the stop, so an answer still in its delay ends early
    // and does not hold up the join.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_signal_.notify_all();
  server_->stop();
  thread_.join();
}

void FakeService::on(std::string method, std::string target, ScriptedAnswer scripted) {
  // Wrapping the fixed answer lets `routes_` hold one kind of value; the lambda returns a copy, so
  // the route can answer repeatedly.
  on(std::move(method), std::move(target),
     [scripted = std::move(scripted)](const RecordedRequest&) { return scripted; });
}

void FakeService::on(std::string method, std::string target, Responder responder) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(target)}] = std::move(responder);
}

void FakeService::otherwise(Responder responder) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(responder);
}

std::string FakeService::url(std::string_view target) const {
  return (transport_ == https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
         std::string(target);
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeService::connection_count() const {
  std::lock_guard lock(mutex_);
  // Requests from ports 40001, 40001 and 40002 count as 2 connections. A port used again by a
  // later connection is not counted twice.
  std::set<int> ports;
  for (const auto& request : requests_) ports.insert(request.client_port);
  return ports.size();
}

ScriptedAnswer FakeService::answer(const RecordedRequest& request) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto found = routes_.find({request.method, request.target});
    // With routes "/repos?page=2" and "/repos", a request for page 2 takes the first and one for
    // page 3 falls back to the second.
    if (found == routes_.end()) found = routes_.find({request.method, std::string(request.path())});
    if (found != routes_.end()) responder = found->second;
    else responder = fallback_;
  }
  // The responder was copied so that it runs without the lock; it may call `on` or `requests`
  // itself, which would otherwise deadlock.
  ScriptedAnswer scripted = responder ? responder(request) : ScriptedAnswer{.status = 404};
  if (scripted.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // The lock is released while waiting, so other requests carry on during the delay.
    stopping_signal_.wait_for(lock, scripted.delay, [this] { return stopping_; });
  }
  return scripted;
}

}  // namespace tarnbeck::test
