/*
 * Receives the browser's return from a sign-in on a local port. `bind_loopback_listener` opens the
 * listeners and issues the state to expect, `loopback_redirect_uri` then gives the address with
 * the port that was bound, and `wait_for_loopback_callback` takes the listeners over and polls
 * them until a request carries the expected state with a code or a refusal. Each complete,
 * readable request is answered with a small page, and those that do not match leave the wait
 * running. The `generation` counter ties the calls together: a new bind or a disarm raises it, and
 * a running wait that sees the change ends as cancelled.
 */
#include "atlassian/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "domain/text.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;

// Has to outlast the time a cancelled wait needs to notice and close its listeners, which is about
// one poll interval. At 50 ms between tries, 600 ms leaves room for about twelve.
constexpr std::chrono::milliseconds kBindRetryWindow{600};
constexpr std::chrono::milliseconds kPollInterval{50};
// Gives 192 random bits, written as 48 hexadecimal digits.
constexpr std::size_t kStateBytes = 24;
constexpr std::size_t kReadChunk = 2048;
// Checked after a chunk is appended, so a request can end slightly above it: at most 16383 + 2048
// = 18431 bytes.
constexpr std::size_t kRequestLimit = 16384;
// A whole request, however slowly its bytes come; the browser sends it at once.
constexpr std::chrono::seconds kRequestTime{2};
// Read side by side, so that a client that trickles its bytes does not hold up the browser;
// more wait in the listen queue until one ends.
constexpr std::size_t kMostConnections = 32;

struct Page {
  std::string_view status;
  std::string_view title;
  std::string_view text;
};

constexpr std::string_view kUnknownTitle = "Demande inconnue";
constexpr std::string_view kUnknownText =
    "Cette page ne correspond à aucune connexion en cours dans Tarnbeck.";

// `rejected` and `unmatched` show the same words and differ only in the status, so the page does
// not tell which check failed.
Page page_of(CallbackOutcome::Verdict verdict) {
  switch (verdict) {
    case CallbackOutcome::Verdict::code:
      return {"200 OK", "Tarnbeck est connecté",
              "Vous pouvez fermer cet onglet et revenir dans Tarnbeck."};
    case CallbackOutcome::Verdict::denied:
      return {"200 OK", "Accès refusé",
              "Tarnbeck n’a pas été autorisé. Vous pouvez fermer cet onglet."};
    case CallbackOutcome::Verdict::rejected:
      return {"400 Bad Request", kUnknownTitle, kUnknownText};
    case CallbackOutcome::Verdict::unmatched:
      break;
  }
  return {"404 Not Found", kUnknownTitle, kUnknownText};
}

// The page never carries anything of the request, so nothing in it needs escaping.
std::string page_html(const Page& page) {
  // The styles are part of the page because a separate file would mean another request, and paths
  // other than "/callback" are answered with 404.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  html += page.title;
  html +=
      "</title>\n<style>\n"
      ":root{color-scheme:light dark;--bg:#e7e9ee;--card:#fff;--text:#1d2129;--muted:#5d6472;"
      "--accent:#f0a020}\n"
      "@media (prefers-color-scheme:dark){:root{--bg:#121418;--card:#1b1e24;--text:#e8eaef;"
      "--muted:#9aa1ad}}\n"
      "body{margin:0;min-height:100vh;display:grid;place-items:center;background:var(--bg);"
      "color:var(--text);font:15px/1.5 system-ui,sans-serif}\n"
      "main{margin:16px;padding:32px 36px;max-width:420px;border-radius:20px;"
      "background:var(--card);box-shadow:0 8px 30px rgba(0,0,0,.12);animation:enter .24s ease-out}\n"
      "@keyframes enter{from{opacity:0;transform:translateY(6px)}}\n"
      "@media (prefers-reduced-motion:reduce){main{animation:none}}\n"
      "h1{font-size:20px;margin:0 0 8px}\n"
      "h1::before{content:\"\";display:block;width:36px;height:4px;border-radius:2px;"
      "background:var(--accent);margin-bottom:16px}\n"
      "p{margin:0;color:var(--muted)}\n"
      "</style>\n</head>\n<body>\n<main>\n<h1>";
  html += page.title;
  html += "</h1>\n<p>";
  html += page.text;
  html += "</p>\n</main>\n</body>\n</html>\n";
  return html;
}

// MSG_NOSIGNAL turns a connection the browser has closed into an error return instead of a
// SIGPIPE, which would end the process by default. A partial send goes on with the rest. Other
// errors, a full buffer of the non-blocking socket included, end the sending without changing the
// verdict.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void answer_with(int fd, CallbackOutcome::Verdict verdict) {
  const Page page = page_of(verdict);
  const std::string body = page_html(page);
  std::string answer = "HTTP/1.1 ";
  answer += page.status;
  answer += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // The length is in bytes, as HTTP counts it; the accented letters of the page take more than one
  // each.
  answer += std::to_string(body.size());
  answer += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  answer += body;
  send_all(fd, answer);
}

// One browser connection being read, with the end of the time its whole request has.
struct Connection {
  // Owned here, so removing the connection from the list closes it.
  SocketHandle socket;
  std::string request;
  std::chrono::steady_clock::time_point deadline;
};

// `more` keeps the connection for the next round, `complete` has it judged and answered, and
// `dropped` closes it without an answer.
enum class Reading : std::uint8_t { more, complete, dropped };

// Takes what has arrived without waiting: the head is complete at its blank line, at the size
// limit or when the client stops sending.
Reading read_available(Connection& connection) {
  std::array<char, kReadChunk> chunk{};
  while (true) {
    const ssize_t received = ::recv(connection.socket.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Reading::more : Reading::dropped;
    }
    // The client has stopped sending, so what came is judged as it stands; an empty request has no
    // method or path and ends as `unmatched`.
    if (received == 0) return Reading::complete;
    connection.request.append(chunk.data(), static_cast<std::size_t>(received));
    // The whole text is searched, not just the new chunk, because the blank line may be split
    // between two reads.
    if (connection.request.size() >= kRequestLimit ||
        connection.request.find("\r\n\r\n") != std::string::npos) {
      return Reading::complete;
    }
  }
}

// Gives one part more than there are separators, empty ones included: "a&&b" gives "a", "" and
// "b", and an empty text gives one empty part. The first element is therefore always there. The
// parts are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

CallbackOutcome judge_request(std::string_view request, std::string_view expected_state) {
  using Verdict = CallbackOutcome::Verdict;
  // Only the request line is judged; the header fields are never looked at. For "GET
  // /callback?code=x&state=y HTTP/1.1" the words are the method, the target and the version, which
  // is not checked.
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto words = split(line, ' ');
  if (words.size() < 2 || words[0] != "GET") return {Verdict::unmatched, {}};
  const std::string_view target = words[1];
  const std::size_t mark = target.find('?');
  // The path must match exactly, so "/callback/" is `unmatched`. Without a '?' the whole target is
  // the path and the query is empty.
  if (target.substr(0, mark) != "/callback") return {Verdict::unmatched, {}};
  const std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);

  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> code;
  for (std::string_view part : split(query, '&')) {
    const std::size_t equals = part.find('=');
    const std::string_view name = part.substr(0, equals);
    // Names are compared as they came and only values are decoded. A part without '=' has an empty
    // value, and one badly encoded value refuses the whole request, even under a name not used
    // here.
    auto value = parse_query_value(equals == std::string_view::npos ? "" : part.substr(equals + 1));
    if (!value) return {Verdict::unmatched, {}};
    // When a name is repeated, the last value replaces the earlier ones.
    if (name == "state") state = std::move(value);
    else if (name == "error") error = std::move(value);
    else if (name == "code") code = std::move(value);
  }
  // The state is checked before anything else is believed: otherwise a page that merely calls this
  // address with an "error" could end the sign-in as denied. `rejected` leaves the wait running.
  if (!state || *state != expected_state) return {Verdict::rejected, {}};
  // A refusal wins over a code in the same request. A missing or unusable code is only `rejected`,
  // so a later good request can still succeed.
  if (error) return {Verdict::denied, {}};
  auto accepted = check_authorization_code(code);
  if (!accepted) return {Verdict::rejected, {}};
  return {Verdict::code, std::move(*accepted)};
}

// Reads the flags first so that the others are kept. The listeners need this: the accept loop
// relies on an error when nobody is waiting, and a blocking accept would hold up expiry and
// cancellation.
bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A listening socket on the address, or the bind's errno. SO_REUSEADDR lets the port be bound
// again while the connections of the last sign-in, which this side closed first, sit in
// TIME_WAIT; it never lets two listeners share it.
std::expected<SocketHandle, int> listen_on(int family, const sockaddr* address, socklen_t length) {
  // The handle closes the socket on each early return, after `errno` has been copied into the
  // result. SOCK_CLOEXEC keeps the port from being inherited by programs started meanwhile.
  SocketHandle socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::unexpected(errno);
  const int on = 1;
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(socket.fd(), address, length) != 0) return std::unexpected(errno);
  if (::listen(socket.fd(), SOMAXCONN) != 0) return std::unexpected(errno);
  return socket;
}

struct BoundListeners {
  std::vector<SocketHandle> listeners;
  std::uint16_t port;
};

// Listeners on 127.0.0.1 and [::1] with one port, or the errno that stopped them. A system
// without [::1] is served on 127.0.0.1 alone; a [::1] that another program holds fails, since
// the browser may take "localhost" there and hand that program the code.
std::expected<BoundListeners, int> bind_both(std::uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = htons(port);
  auto first = listen_on(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  if (!first) return std::unexpected(first.error());
  // Port 0 lets the system choose, so the real port is read back. `sin_port` is already in network
  // byte order, which is why it goes into the IPv6 address unchanged and is converted only for the
  // result.
  sockaddr_in bound{};
  socklen_t bound_length = sizeof bound;
  if (::getsockname(first->fd(), reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) {
    return std::unexpected(errno);
  }
  std::vector<SocketHandle> listeners;
  listeners.push_back(std::move(*first));

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  v6.sin6_port = bound.sin_port;
  auto second = listen_on(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  if (second) {
    listeners.push_back(std::move(*second));
  } else if (second.error() == EADDRINUSE) {
    // Returning also closes the IPv4 listener, so the next try of `bind_listeners` starts from
    // nothing.
    return std::unexpected(EADDRINUSE);
  }
  for (const SocketHandle& listener : listeners) {
    if (!set_non_blocking(listener.fd())) return std::unexpected(errno);
  }
  return BoundListeners{std::move(listeners), ntohs(bound.sin_port)};
}

std::expected<BoundListeners, ErrorKind> bind_listeners(std::uint16_t port) {
  // Only a port in use is worth waiting for; other errors fail at once. The first try is made
  // before the deadline is looked at.
  const auto deadline = std::chrono::steady_clock::now() + kBindRetryWindow;
  while (true) {
    auto bound = bind_both(port);
    if (bound) return std::move(*bound);
    if (bound.error() != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(ErrorKind::callbackUnavailable);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The verdict on a complete request after answering it; none when it is dropped unanswered.
std::optional<CallbackOutcome> answer_request(const Connection& connection, std::string_view expected_state) {
  // Dropped without an answer, and the wait goes on as if the request had not come.
  if (!domain::is_valid_utf8(connection.request)) return std::nullopt;
  CallbackOutcome outcome = judge_request(connection.request, expected_state);
  answer_with(connection.socket.fd(), outcome.verdict);
  return outcome;
}

}  // namespace

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  // Closes its own descriptor before taking the other's, which is left at -1 so that only one
  // handle ever closes it. Without the self-assignment test the handle would close its descriptor
  // and then keep the closed number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SocketHandle::~SocketHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// `getrandom` may be interrupted or return fewer bytes than asked, so the loop goes on from
// `filled`. On false the buffer may be partly filled and must not be used.
bool fill_random_bytes(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(count);
  }
  return true;
}

std::expected<std::string, ErrorKind> new_authorization_state() {
  std::array<unsigned char, kStateBytes> random{};
  if (!fill_random_bytes(random)) {
    return std::unexpected(ErrorKind(ErrorKind::service, "aléa du système indisponible"));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string state;
  state.reserve(2 * random.size());
  // Two digits for each byte, high half first: 0x3F gives "3f". Such a text needs no encoding in
  // an address.
  for (unsigned char byte : random) {
    state.push_back(kDigits[byte >> 4]);
    state.push_back(kDigits[byte & 0x0F]);
  }
  return state;
}

std::expected<std::string, ErrorKind> bind_loopback_listener(LoopbackCallback& callback) {
  // Raised before the binding, so that a wait still holding the port sees the change and closes
  // its listeners while `bind_listeners` retries. Raised afterwards, the retries would run out
  // against that wait.
  callback.generation.fetch_add(1);
  std::lock_guard lock(callback.inner.mutex);
  LoopbackInner& inner = callback.inner.value;
  // Listeners that no wait has taken are used again with a new state, which makes the previous
  // state worthless. `port` is kept beside them for this case.
  if (!inner.armed) {
    auto bound = bind_listeners(callback.configured_port);
    if (!bound) return std::unexpected(bound.error());
    inner.armed = ArmedListeners{std::move(bound->listeners), {}};
    inner.port = bound->port;
  }
  auto state = new_authorization_state();
  if (!state) {
    // Without a state no return could be recognised, so the listeners are closed rather than left
    // armed.
    inner.armed.reset();
    return std::unexpected(state.error());
  }
  inner.armed->expected_state = *state;
  callback.bound_port.store(inner.port);
  return state;
}

// Meaningful only after a successful bind has stored the port. A browser may resolve "localhost"
// to either loopback address, hence the two listeners.
std::string loopback_redirect_uri(const LoopbackCallback& callback) {
  return "http://localhost:" + std::to_string(callback.bound_port.load()) + "/callback";
}

AuthorizationReturn wait_for_loopback_callback(LoopbackCallback& callback, const WaitClock& clock) {
  // Read before the listeners are taken. The other way round, a disarm falling between the two
  // steps would find the slot empty and its new number would be taken as current, so the wait
  // would run on until it expired.
  const std::uint64_t generation = callback.generation.load();
  std::optional<ArmedListeners> armed;
  {
    std::lock_guard lock(callback.inner.mutex);
    // Moved out of the shared slot, so the lock is not held during the wait and the listeners
    // close however this function returns. A second wait without a new bind finds nothing and is
    // cancelled.
    armed.swap(callback.inner.value.armed);
  }
  if (!armed) return std::unexpected(AuthorizationFailure::cancelled);
  // The whole wait is measured on the caller's `clock`, while the time of each connection runs on
  // the system's steady clock.
  const auto deadline = clock.now() + callback.timeout;
  std::vector<Connection> connections;
  while (callback.generation.load() == generation) {
    if (clock.now() >= deadline) return std::unexpected(AuthorizationFailure::expired);
    for (const SocketHandle& listener : armed->listeners) {
      // Accepts until nobody is waiting or the limit is reached; the limit is shared by both
      // listeners.
      while (connections.size() < kMostConnections) {
        SocketHandle socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (socket.fd() < 0) break;
        connections.push_back({std::move(socket), {}, std::chrono::steady_clock::now() + kRequestTime});
      }
    }
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < connections.size();) {
      const Reading reading = read_available(connections[i]);
      // An unfinished request stays until its deadline, then falls through with no outcome and is
      // closed unanswered. One found complete is answered even if the deadline has just passed.
      if (reading == Reading::more && now < connections[i].deadline) {
        ++i;
        continue;
      }
      std::optional<CallbackOutcome> outcome;
      if (reading == Reading::complete) outcome = answer_request(connections[i], armed->expected_state);
      // Closes the connection, after its answer has been sent. The next one moves into position
      // `i`, which is why `i` is not advanced here.
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      if (!outcome) continue;
      // Only a code or a refusal ends the wait. Other verdicts, such as that on a browser's
      // request for a site icon, let it go on.
      if (outcome->verdict == CallbackOutcome::Verdict::code) return std::move(outcome->code);
      if (outcome->verdict == CallbackOutcome::Verdict::denied) {
        return std::unexpected(AuthorizationFailure::denied);
      }
    }
    clock.sleep_for(kPollInterval);
  }
  return std::unexpected(AuthorizationFailure::cancelled);
}

void disarm_loopback_listener(LoopbackCallback& callback) {
  // Stops a wait that has already taken the listeners; the swap below covers those still in the
  // slot.
  callback.generation.fetch_add(1);
  // Declared before the lock, so it is destroyed after it: the sockets are closed once the mutex
  // is free.
  std::optional<ArmedListeners> armed;
  std::lock_guard lock(callback.inner.mutex);
  armed.swap(callback.inner.value.armed);
}

// Decodes a form-encoded value: "a%2Bb+c" gives "a+b c". UTF-8 is checked only at the end, because
// one character may span several escapes, as in "%C3%A9".
std::optional<std::string> parse_query_value(std::string_view raw) {
  std::string decoded;
  decoded.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      decoded.push_back(' ');
    } else if (c == '%') {
      // Both digits must be there: "%4" at the end is refused, while "%41" gives 4 * 16 + 1 = 65,
      // the letter "A".
      if (i + 2 >= raw.size()) return std::nullopt;
      int high = domain::hex_digit_value(raw[i + 1]);
      int low = domain::hex_digit_value(raw[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      decoded.push_back(c);
    }
  }
  if (!domain::is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

std::optional<std::string> check_authorization_code(const std::optional<std::string>& code) {
  // The limit is in bytes, and a code of exactly 4096 is still accepted.
  if (!code || code->empty() || code->size() > 4096) return std::nullopt;
  const std::string& text = *code;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    // Refuses ASCII control characters, line breaks included; a space passes.
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    // U+0080..U+009F are the two-byte sequences C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      // C2 85 is refused as a control character, while C2 A0, the no-break space, passes.
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return std::nullopt;
    }
  }
  return code;
}

}  // namespace tarnbeck::atlassian
