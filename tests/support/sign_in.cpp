/*
 * Plays the browser's side of a sign-in over raw loopback sockets and sets up a hosting service
 * whose base addresses lead to one local fake. The three clients connect through connect_loopback,
 * and two of them share read_to_end for a bounded read. These sockets keep real time through
 * steady_clock, while JumpingClock moves only the time handed to the service. SignInService joins
 * the fake, the store and the clock, and the mode chosen at construction decides which of listener
 * and pending may be called.
 */
#include "support/sign_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <thread>

namespace tarnbeck::test {
namespace {

constexpr std::string_view kTestService = "tarnbeck-sign-in-test";

// Family 0 means IPv4. A refused connection gives -1 so that each caller can throw its own
// message, while a failed socket call throws here. The caller owns the returned descriptor, and
// close-on-exec keeps child processes from holding the connection open.
int connect_loopback(std::uint16_t port, int family) {
  if (family == 0) family = AF_INET;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("browser: no socket");
  int result;
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the other side sends until it closes; none when it stays open past the limit.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[4096];
  while (true) {
    // The remaining time is worked out afresh on each pass, so many small chunks cannot stretch
    // the limit. Less than a millisecond left rounds down to 0 and counts as expired, which also
    // keeps a negative timeout, meaning forever, away from poll. Bytes already collected are
    // dropped on expiry.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
    // An orderly close and a reset both end the read, and what arrived before is still returned.
    if (received <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(received));
  }
}

}  // namespace

void JumpingClock::sleep_for(duration span) const {
  ticks_ += span.count();
  std::this_thread::yield();
}

void JumpingClock::wait_until(std::condition_variable&, std::unique_lock<std::mutex>& lock,
                              time_point deadline) const {
  duration::rep target = deadline.time_since_epoch().count();
  duration::rep current = ticks_.load();
  // A failed exchange reloads current, so the loop ends once this thread or another has reached
  // the target. Time never runs backwards: at tick 100 a deadline of 250 moves it to 250, while a
  // deadline of 80 leaves it at 100.
  while (current < target && !ticks_.compare_exchange_weak(current, target)) {
  }
  // Let a thread that waits for this lock run, as a real wait would.
  lock.unlock();
  std::this_thread::yield();
  lock.lock();
}

BrowserAnswer browse(std::uint16_t port, std::string_view request, int family) {
  const int fd = connect_loopback(port, family);
  if (fd < 0) throw std::runtime_error("browser: cannot connect");
  std::string_view rest = request;
  while (!rest.empty()) {
    ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    // The server may answer and close before it has taken the whole request, so a failed send
    // still goes on to read the answer. MSG_NOSIGNAL turns a closed peer into an error instead of
    // a SIGPIPE that would end the test process.
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  auto bytes = read_to_end(fd, std::chrono::seconds(10));
  ::close(fd);
  BrowserAnswer answer;
  answer.raw = bytes.value_or("");
  const std::size_t line_end = answer.raw.find("\r\n");
  const std::size_t head_end = answer.raw.find("\r\n\r\n");
  // Without a complete head only raw is filled. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" line_end
  // is 15 and head_end 21, so the head is the 4 characters from 17, "A: b", and the body starts at
  // 25.
  if (line_end == std::string::npos || head_end == std::string::npos) return answer;
  answer.status_line = answer.raw.substr(0, line_end);
  answer.head = answer.raw.substr(line_end + 2, head_end - line_end - 2);
  answer.body = answer.raw.substr(head_end + 4);
  return answer;
}

std::string get_request(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n\r\n";
}

SilentClient::SilentClient(std::uint16_t port) : fd_(connect_loopback(port, AF_INET)) {
  if (fd_ < 0) throw std::runtime_error("silent client: cannot connect");
}

SilentClient::~SilentClient() {
  if (fd_ >= 0) ::close(fd_);
}

// An empty string means closed without a byte; nullopt means still open after 20 seconds.
std::optional<std::string> SilentClient::read_until_closed() {
  return read_to_end(fd_, std::chrono::seconds(20));
}

TricklingClient::TricklingClient(std::uint16_t port) : fd_(connect_loopback(port, AF_INET)) {
  if (fd_ < 0) throw std::runtime_error("trickling client: cannot connect");
  thread_ = std::thread([this] {
    constexpr std::string_view kStart = "GET /callback?state=";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool dropped = false;
    for (std::size_t sent = 0; !stop_ && std::chrono::steady_clock::now() < end; ++sent) {
      pollfd watch{fd_, POLLIN, 0};
      // The poll both paces the trickle and watches the server. Readable means an answer or a
      // close, and reading one byte tells them apart: only a result of 0 or less counts as
      // dropped.
      if (::poll(&watch, 1, 300) > 0) {
        char byte;
        dropped = ::recv(fd_, &byte, 1, 0) <= 0;
        break;
      }
      // After the 20 bytes of kStart the state value just keeps growing, so the request line is
      // never finished.
      const char byte = sent < kStart.size() ? kStart[sent] : 'a';
      if (::send(fd_, &byte, 1, MSG_NOSIGNAL) != 1) {
        dropped = true;
        break;
      }
    }
    // Written once as the thread ends and read only after join, so it needs no lock; stop_ is
    // atomic because the destructor sets it while the loop runs.
    dropped_ = dropped;
  });
}

TricklingClient::~TricklingClient() {
  stop_ = true;
  // Joining before the close keeps the thread from using a closed descriptor; the loop sees stop_
  // after at most one poll interval.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool TricklingClient::dropped_unanswered() {
  if (thread_.joinable()) thread_.join();
  return dropped_.value_or(false);
}

// The leading "?" or "&" keeps a name from matching the tail of a longer one. In
// "/a?state=s&code=c" the name "code" is found at "&code=" and gives "c". A missing name and an
// empty value both give "".
std::string query_value(std::string_view address, std::string_view name) {
  const std::string key = std::string(name) + "=";
  std::size_t at = address.find("?" + key);
  if (at == std::string_view::npos) at = address.find("&" + key);
  if (at == std::string_view::npos) return "";
  std::string_view value = address.substr(at + 1 + key.size());
  return std::string(value.substr(0, value.find('&')));
}

SignInService::SignInService(Mode mode, bool jumping) {
  const std::string base = fake.url();
  const std::map<std::string, std::string> environment{
      {atlassian::oauth_setting::kJiraClientId, "jira-id"},
      {atlassian::oauth_setting::kJiraClientSecret, "jira-secret"},
      {atlassian::oauth_setting::kBitbucketClientId, "bitbucket-id"},
      {atlassian::oauth_setting::kBitbucketClientSecret, "bitbucket-secret"},
      {atlassian::oauth_setting::kGitLabClientId, "gitlab-id"},
      {atlassian::oauth_setting::kGitHubClientId, "github-id"},
      {atlassian::oauth_setting::kAzureClientId, "azure-id"},
      {"GITHUB_AUTH_URL", base},
      {"GITHUB_API_URL", base},
      {"GITLAB_API_URL", base},
      {"BITBUCKET_API_URL", base},
      {"AZURE_DEVOPS_API_URL", base},
      {"AZURE_DEVOPS_AUTH_URL", base},
  };
  // Captures the map by value, so the reader stays valid if it is kept after the constructor
  // returns.
  auto reader = [environment](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  auto setup = atlassian::build_hosting(folder.path(), reader, store, mode == deep_link ? base : "");
  service = setup.service;
  deep_link_listener = setup.deep_link_listener;
  service->secret_service = std::string(kTestService);
  service->jira_api.base = base;
  service->oauth_settings.jira_authorize_base = base;
  service->oauth_settings.bitbucket_authorize_base = base;
  service->oauth_settings.gitlab_authorize_base = base;
  // In deep-link mode the variant holds another type, get_if gives null and there is no port to
  // set.
  if (auto* callback = std::get_if<atlassian::LoopbackCallback>(&service->callback_mode)) {
    callback->configured_port = 0;
  }
  if (jumping) {
    service->wait_clock = clock;
    // The function holds its own shared pointer to the clock that also serves the waits, so a wait
    // that jumps is seen by the next reading of the time.
    service->clock = [clock = clock] { return clock->now(); };
  }
}

// Only for loopback mode; std::get throws std::bad_variant_access otherwise. pending has the same
// rule for deep-link mode.
atlassian::LoopbackCallback& SignInService::listener() const {
  return std::get<atlassian::LoopbackCallback>(service->callback_mode);
}

std::shared_ptr<atlassian::PendingAuthorization> SignInService::pending() const {
  return std::get<atlassian::DeepLinkCallback>(service->callback_mode).pending;
}

std::optional<std::string> SignInService::stored_secret(std::string_view account) const {
  return store->credential_read(std::string(kTestService), std::string(account)).value();
}

}  // namespace tarnbeck::test
