#pragma once
// Remote addresses: which ones may be handed to git, and keeping the credentials they may carry
// out of every text that reaches the interface or an error report.

#include <string>
#include <string_view>

namespace tarnbeck::domain {

// Refuses what could make git run something or read an option: a leading "-", control
// characters, the transport::address form of remote helpers, schemes other than ssh, git,
// http, https, file and git+ssh, and a host or path part that begins with "-" (an ssh host
// such as "-oProxyCommand=..." would reach ssh as an option).
bool is_valid_remote_url(std::string_view address);

// Replaces the user information of every scheme://user@host address in `text` by "***".
std::string redact_url_credentials(std::string_view text);

}  // namespace tarnbeck::domain
