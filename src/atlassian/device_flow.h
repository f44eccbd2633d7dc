#pragma once
// GitHub's device authorization: a device code and a short user code from GitHub, then polls of
// its token endpoint until the user has approved on GitHub's page. The token becomes the GitHub
// secret, or, when it expires and comes with a refresh token, the refresh token does; the
// account's entry is written to the settings file.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "atlassian/hosting_service.h"
#include "atlassian/http_client.h"
#include "domain/error_kind.h"

namespace tarnbeck::atlassian {

// What the interface shows while the user approves: {userCode, verificationUri, expiresIn}.
struct DeviceCodeDto {
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;  // seconds
};
void to_json(nlohmann::ordered_json& out, const DeviceCodeDto& code);

// The device-flow error codes of GitHub's answers.
[[nodiscard]] ClientError map_oauth_error(std::string_view code, const nlohmann::json& answer);

// Service "le code a expiré : recommencez la connexion à GitHub".
[[nodiscard]] domain::ErrorKind code_expired_error();

// Ends every pending authorization, asks GitHub for a device code and keeps it for
// `complete_github_authorization`. oauthUnavailable without the GitHub client id; an answer
// whose codes or address do not have their form is service "réponse illisible du service".
[[nodiscard]] std::expected<DeviceCodeDto, domain::ErrorKind> begin_github_authorization(
    HostingService& service);

// Polls for the kept device code at GitHub's interval (growing on "slow_down"), sleeping in
// slices of at most 200 ms so that a cancellation or another sign-in ends it at once with
// cancelled. On approval: the account's name, the token stored, the settings entry written;
// the answer is the GitHub account record {displayName, method}.
[[nodiscard]] std::expected<nlohmann::ordered_json, domain::ErrorKind> complete_github_authorization(
    HostingService& service);

}  // namespace tarnbeck::atlassian
