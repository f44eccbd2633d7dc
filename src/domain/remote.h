#pragma once
// Remote addresses: which ones may be handed to git, and keeping the credentials they may carry
// out of every text that reaches the interface or an error report.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbeck::domain {

// Refuses what could make git run something or read an option: a leading "-", control
// characters, the transport::address form of remote helpers, schemes other than ssh, git,
// http, https, file and git+ssh, and a host or path part that begins with "-" (an ssh host
// such as "-oProxyCommand=..." would reach ssh as an option).
bool is_valid_remote_url(std::string_view address);

// Replaces the user information of every scheme://user@host address in `text` by "***".
std::string redact_url_credentials(std::string_view text);

// Where typed credentials may go: the protocol and host (with its port) as git describes them
// to a credential helper.
struct CredentialOrigin {
  std::string protocol;
  std::string host;
  friend bool operator==(const CredentialOrigin&, const CredentialOrigin&) = default;
};

// The origin of a scheme://[user@]host[:port][/path] address, read the way git reads it for
// its credential helpers; none for local paths, the user@host:path form and addresses without
// a host, and for a protocol or host holding a space or a control character.
std::optional<CredentialOrigin> credential_origin(std::string_view address);

// The distinct origins of `addresses`, in order.
std::vector<CredentialOrigin> credential_origins(const std::vector<std::string>& addresses);

// Whether a user name, password or address can travel in git's line-based credential protocol:
// no CR, LF or NUL, which would let one value forge another line.
bool fits_credential_protocol(std::string_view value);

}  // namespace tarnbeck::domain
