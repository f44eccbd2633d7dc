#pragma once
// The long-lived state behind every hosting command, and its construction at start-up from the
// configuration folder and the environment.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "atlassian/http_client.h"
#include "atlassian/locked.h"
#include "atlassian/oauth.h"

namespace tarnbeck::atlassian {

inline constexpr std::string_view kDefaultSecretService = "com.halvorne.tarnbeck";
inline constexpr std::string_view kHostingSettingsFileName = "atlassian.json";

// Public roots of the services; only a loopback address may replace one (see
// `env_url_override`).
namespace default_base {
inline constexpr std::string_view kJiraApi = "https://api.atlassian.com";
inline constexpr std::string_view kBitbucketApi = "https://api.bitbucket.org/2.0";
inline constexpr std::string_view kGitLabApi = "https://gitlab.com/api/v4";
inline constexpr std::string_view kGitHubApi = "https://api.github.com";
inline constexpr std::string_view kAzureApi = "https://dev.azure.com";
inline constexpr std::string_view kAzureProfile = "https://app.vssps.visualstudio.com";
inline constexpr std::string_view kAzureIdentity = "https://vssps.dev.azure.com";
inline constexpr std::string_view kGitHubAuthorize = "https://github.com";
inline constexpr std::string_view kAzureAuthorize = "https://login.microsoftonline.com";
inline constexpr std::string_view kJiraAuthorize = "https://auth.atlassian.com";
inline constexpr std::string_view kBitbucketAuthorize = "https://bitbucket.org/site/oauth2";
inline constexpr std::string_view kGitLabAuthorize = "https://gitlab.com";
}  // namespace default_base

// The OAuth registrations of the program are read from these variables; their built-in values
// are empty, so a build carries no credentials. An id that is unset, not UTF-8 or blank gives
// no client for its service. The two secrets are read only when no account service relays the
// Jira and Bitbucket token requests.
namespace oauth_setting {
inline constexpr const char* kJiraClientId = "TARNBECK_JIRA_CLIENT_ID";
inline constexpr const char* kJiraClientSecret = "TARNBECK_JIRA_CLIENT_SECRET";
inline constexpr const char* kBitbucketClientId = "TARNBECK_BITBUCKET_CLIENT_ID";
inline constexpr const char* kBitbucketClientSecret = "TARNBECK_BITBUCKET_CLIENT_SECRET";
inline constexpr const char* kGitLabClientId = "TARNBECK_GITLAB_CLIENT_ID";
inline constexpr const char* kGitHubClientId = "TARNBECK_GITHUB_CLIENT_ID";
inline constexpr const char* kAzureClientId = "TARNBECK_AZURE_CLIENT_ID";
}  // namespace oauth_setting

// One service's REST base address (without trailing '/') and its own agent.
struct ServiceEndpoint {
  std::string base;
  std::shared_ptr<HttpAgent> agent;
};

struct AzureEndpoints {
  std::string api_base;
  std::string profile_base;
  std::string identity_base;
  std::shared_ptr<HttpAgent> agent;
};

struct AccessToken {
  std::string token_text;
  std::chrono::steady_clock::time_point expires_at;
};

struct HostingService {
  ServiceEndpoint jira_api;
  ServiceEndpoint bitbucket_api;
  ServiceEndpoint gitlab_api;
  ServiceEndpoint github_api;
  AzureEndpoints azure_api;
  std::string secret_service;  // service name of every credential-store entry
  std::filesystem::path settings_path;
  OAuthSettings oauth_settings;
  CallbackMode callback_mode;
  // Keyed by the fixed account names ("jira", "bitbucket", ...), never by user input.
  Locked<std::map<std::string, std::string>> secret_cache;
  Locked<std::map<std::string, AccessToken>> token_cache;
  std::mutex refresh_lock;  // one token refresh at a time, all providers together
  Locked<std::optional<OAuthProvider>> pending_provider;
};

// Reads one environment variable: its bytes, or none when it is unset. The same signature as
// the setup hook's reader, so the process environment passes straight through.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// `value` when it is an accepted loopback address (`is_loopback_http_url`), else `fallback`.
// Trailing '/' are the caller's to remove.
[[nodiscard]] std::string env_url_override(std::optional<std::string_view> value,
                                           std::string_view fallback);

// The three public Azure DevOps bases and an agent for them.
[[nodiscard]] AzureEndpoints azure_devops_defaults();

struct HostingSetup {
  std::shared_ptr<HostingService> service;
  // Present only when an account service relays authorizations; bind it to the shell's
  // deep-link event.
  std::shared_ptr<DeepLinkListener> deep_link_listener;
  std::shared_ptr<OAuthRedirectState> redirect_state;
};

// Builds the hosting side of start-up: the credential-store name from SECRET_SERVICE, the
// call-back mode from the account service setting, the service bases (with their loopback
// overrides) and one agent each, the settings file path in `config_dir`, the authorization
// bases, the OAuth clients and their agent. Creates nothing on disk and cannot fail.
[[nodiscard]] HostingSetup build_hosting(const std::filesystem::path& config_dir,
                                         const EnvironmentReader& environment,
                                         std::string_view account_service_setting =
                                             kAccountServiceSetting);

}  // namespace tarnbeck::atlassian
