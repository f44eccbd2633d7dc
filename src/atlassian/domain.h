#pragma once
// Hosting services as they show in remote addresses (which service a remote lives on and the
// repository's coordinates there), and the checks every text from the user, the interface or a
// service passes before it goes into a request or a stored setting. Pure functions of their
// texts; no network.
//
// White space is Unicode White_Space; control characters are U+0000-U+001F and
// U+007F-U+009F; name characters are ASCII letters, digits, "-", "." and "_"; login characters
// ASCII letters, digits and "-". Lengths are in bytes unless a rule says characters.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbeck::atlassian {

enum class Forge : std::uint8_t { bitbucket, gitlab, github, azure };

struct CommitStatus;  // atlassian/forge_client.h

std::string_view forge_text(Forge forge);
std::optional<Forge> parse_forge(std::string_view text);

struct HostedRemote {
  std::string remote;     // the git remote's name
  std::string workspace;  // owner, workspace or namespace; "organisation/project" on Azure DevOps
  std::string slug;       // the repository's name on the service
  Forge forge;

  friend bool operator==(const HostedRemote&, const HostedRemote&) = default;
};

// The service and coordinates of a remote address (HTTPS, HTTP, "ssh://" or scp-like), or none
// when it is not a repository of one of the four services. User information is never kept.
std::optional<HostedRemote> parse_hosting_remote(std::string_view remote, std::string_view address);

// Splits at every "/" and percent-decodes each piece; none when a "%" is not followed by two
// hexadecimal digits or a piece does not decode to UTF-8.
std::optional<std::vector<std::string>> decode_path_segments(std::string_view path);

// ("organisation/project", repository).
std::pair<std::string, std::string> join_workspace_slug(std::string_view organisation,
                                                        std::string_view project,
                                                        std::string_view repository);

// The run number in a status's web address: the digits after the first marker found of
// "/pipelines/results/", "/-/pipelines/", "/actions/runs/" and "/_build/results?" (there after
// its first "buildId="), up to "/", "?", "&", "#" or the end. None without an address or a
// marker, for no digits, a non-digit or an overflow.
std::optional<std::uint64_t> run_number_from_url(const CommitStatus& status);

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX".
std::string encode_path_segment(std::string_view text);

struct AccountText {
  std::string email;
  std::string token;
};

// The token trimmed: 1 to 4096 bytes without white space or control characters. None is a
// refusal (invalidAccount).
std::optional<std::string> check_token_text(std::string_view token);

// Both texts trimmed; the token must then be 1 to 4096 bytes without white space or control
// characters and the e-mail pass `is_valid_email`. None is a refusal (invalidAccount).
std::optional<AccountText> check_account_text(std::string_view email, std::string_view token);

// After trimming: an "@" that is not first, a "." after it but not right after it, no final
// ".", no white space or control character. Later "@" are allowed; no length limit.
bool is_valid_email(std::string_view text);

// An Azure DevOps organisation, trimmed: 1 to 50 ASCII letters, digits and "-", neither end
// "-"; the organisation rule of the Azure DevOps workspace check.
std::optional<std::string> check_azure_organization(std::string_view text);

// The coordinates of a repository on `forge`, checked by that service's naming rules before any
// request (a refusal is invalidReference).
bool check_repo_slug(Forge forge, std::string_view workspace, std::string_view slug);

// 1 to 39 login characters, neither end "-", no "--": a GitHub user or owner.
bool is_github_login(std::string_view text);

// A Jira issue key as given, such as "PROJ_2-123": 2 to 10 bytes of upper-case ASCII letters,
// digits and "_" starting with a letter, "-", then 1 to 9 digits not starting with "0".
std::optional<std::string> check_jira_issue_key(std::string_view text);

// A Jira site address: trimmed, trailing "/" removed, "https://" put in front when there is no
// scheme. Only https, or http on localhost / 127.0.0.1; a host of ASCII letters, digits, "-"
// and "." with a dot unless loopback; no "#", "?", "@" or backslash after the scheme. The
// letter case and any path are kept. None is a refusal (invalidSite).
std::optional<std::string> normalize_jira_site(std::string_view text);

// A UUID in braces, hexadecimal digits of either case: how Bitbucket gives account ids.
bool check_bitbucket_uuid(std::string_view text);

// 1 to 255 bytes in at most 20 "/"-separated pieces of 1 to 128 name characters, none starting
// with "." or ending with "." or ".git".
bool check_gitlab_namespace(std::string_view text);

// 1 to 64 characters: Unicode letters and digits, space, "-", "." and "_", with neither end a
// space or ".".
bool check_azure_name(std::string_view text);

}  // namespace tarnbeck::atlassian
