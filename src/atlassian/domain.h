#pragma once
// Hosting services as they show in remote addresses: which service a remote lives on and the
// repository's coordinates there. Pure functions of their texts; no network.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbeck::atlassian {

enum class Forge : std::uint8_t { bitbucket, gitlab, github, azure };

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

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX".
std::string encode_path_segment(std::string_view text);

// 1 to 255 bytes in at most 20 "/"-separated pieces of 1 to 128 name characters, none starting
// with "." or ending with "." or ".git".
bool check_gitlab_namespace(std::string_view text);

// 1 to 64 characters: Unicode letters and digits, space, "-", "." and "_", with neither end a
// space or ".".
bool check_azure_name(std::string_view text);

}  // namespace tarnbeck::atlassian
