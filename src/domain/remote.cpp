#include "domain/remote.h"

#include <array>

#include "domain/text.h"

namespace tarnbeck::domain {
namespace {

bool is_helper_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

// The host is what follows the user information; the path what follows the host's "/".
bool url_parts_safe(std::string_view after_scheme) {
  const std::size_t slash = after_scheme.find('/');
  const std::string_view authority = after_scheme.substr(0, slash);
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.starts_with('-')) return false;
  return slash == std::string_view::npos || !after_scheme.substr(slash + 1).starts_with('-');
}

// user@host:path, the scp-like form: a ":" before any "/".
bool scp_parts_safe(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || address.substr(0, colon).find('/') != std::string_view::npos) {
    return true;  // a local path
  }
  const std::string_view login = address.substr(0, colon);
  const std::size_t at = login.rfind('@');
  const std::string_view host = at == std::string_view::npos ? login : login.substr(at + 1);
  return !host.starts_with('-') && !address.substr(colon + 1).starts_with('-');
}

}  // namespace

bool is_valid_remote_url(std::string_view address) {
  if (address.empty() || address.front() == '-') return false;
  if (has_control_character(address)) return false;

  const std::size_t helper = address.find("::");
  if (helper != std::string_view::npos) {
    bool helper_name = true;
    for (char c : address.substr(0, helper)) helper_name = helper_name && is_helper_name_char(c);
    if (helper_name) return false;
  }

  const std::size_t separator = address.find("://");
  if (separator == std::string_view::npos) return scp_parts_safe(address);
  if (separator == 0 || separator + 3 == address.size()) return false;
  static constexpr std::array<std::string_view, 6> kSchemes = {"ssh", "git", "http", "https",
                                                              "file", "git+ssh"};
  const std::string scheme = ascii_lower(address.substr(0, separator));
  bool known = false;
  for (std::string_view candidate : kSchemes) known = known || scheme == candidate;
  return known && url_parts_safe(address.substr(separator + 3));
}

std::string redact_url_credentials(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t position = 0;
  for (;;) {
    const std::size_t separator = text.find("://", position);
    if (separator == std::string_view::npos) {
      result.append(text.substr(position));
      return result;
    }
    const std::size_t authority = separator + 3;
    result.append(text.substr(position, authority - position));
    // The authority candidate ends at white space or the first "/". A quote does not end it:
    // a password may hold one, and the user information runs to the last "@" before the host.
    std::size_t end = authority;
    while (end < text.size()) {
      const DecodedChar c = decode_utf8(text, end);
      if (is_white_space(c.value) || c.value == '/') break;
      end += c.length;
    }
    const std::size_t at = text.substr(authority, end - authority).rfind('@');
    if (at == std::string_view::npos) {
      position = authority;
      continue;
    }
    result += "***@";
    position = authority + at + 1;
  }
}

std::optional<CredentialOrigin> credential_origin(std::string_view address) {
  const std::size_t separator = address.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  const std::string_view rest = address.substr(separator + 3);
  // Git ends the host at the path, a query or a fragment, and takes it after the last "@"
  // that comes before that end.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  const std::string_view protocol = address.substr(0, separator);
  // The credential helper reads its list of origins as words.
  for (std::string_view part : {protocol, host}) {
    if (part.find(' ') != std::string_view::npos || has_control_character(part)) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  return CredentialOrigin{std::string(protocol), std::string(host)};
}

std::vector<CredentialOrigin> credential_origins(const std::vector<std::string>& addresses) {
  std::vector<CredentialOrigin> origins;
  for (const std::string& address : addresses) {
    auto origin = credential_origin(address);
    if (!origin) continue;
    bool known = false;
    for (const CredentialOrigin& seen : origins) known = known || seen == *origin;
    if (!known) origins.push_back(std::move(*origin));
  }
  return origins;
}

bool fits_credential_protocol(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace tarnbeck::domain
