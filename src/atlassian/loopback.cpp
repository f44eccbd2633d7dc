#include "atlassian/loopback.h"

#include <unistd.h>

#include "domain/text.h"

namespace tarnbeck::atlassian {
SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SocketHandle::~SocketHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> parse_query_value(std::string_view raw) {
  std::string decoded;
  decoded.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      decoded.push_back(' ');
    } else if (c == '%') {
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
  if (!code || code->empty() || code->size() > 4096) return std::nullopt;
  const std::string& text = *code;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    // U+0080..U+009F are the two-byte sequences C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return std::nullopt;
    }
  }
  return code;
}

}  // namespace tarnbeck::atlassian
