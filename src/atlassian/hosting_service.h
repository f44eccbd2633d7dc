#pragma once
// The long-lived state behind every hosting command, and its construction at start-up from the
// configuration folder and the environment.

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "atlassian/hosting_settings.h"
#include "atlassian/http_client.h"
#include "atlassian/jira_rest.h"
#include "atlassian/locked.h"
#include "atlassian/oauth.h"
#include "atlassian/wait_clock.h"
#include "domain/error_kind.h"
#include "infrastructure/credential_store.h"

namespace tarnbeck::atlassian {

inline constexpr std::string_view kDefaultSecretService = "com.halvorne.tarnbeck";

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

// The monotonic clock that access-token lifetimes are measured on; tests pass one of their own.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Tokens of a Jira sign-in that reaches several sites, kept until the user picks one.
struct PendingSiteChoice {
  TokenSet tokens;
  std::vector<JiraSite> sites;
};

// Tokens of an Azure DevOps sign-in whose account belongs to several organisations.
struct PendingOrganizationChoice {
  TokenSet tokens;
  std::vector<std::string> organizations;
};

// A GitHub device code waiting for the user's approval.
struct DeviceAuthorization {
  std::string device_code;
  std::chrono::seconds interval;
  WaitClock::time_point deadline;
};

// The provider whose authorization began last and has not finished. The generation changes
// with every begin and cancellation, so a wait that ends only clears the provider it began with,
// never that of a newer sign-in.
struct PendingProvider {
  std::optional<OAuthProvider> provider;
  std::uint64_t generation = 0;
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
  Locked<std::optional<HostingSettings>> settings_cache;  // absent until the file is loaded
  // Keyed by the fixed account names ("jira", "bitbucket", ...), never by user input.
  Locked<std::map<std::string, std::string>> secret_cache;
  Locked<std::map<std::string, AccessToken>> token_cache;
  Locked<std::optional<PendingSiteChoice>> site_choice;
  Locked<std::optional<DeviceAuthorization>> device_authorization;
  Locked<std::optional<PendingOrganizationChoice>> organization_choice;
  std::mutex refresh_lock;  // one token refresh at a time, all providers together
  Locked<PendingProvider> pending_provider;
  // The system keyring in the program, an in-memory store in tests; never absent.
  std::shared_ptr<infra::CredentialStore> credential_store;
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };
  // What the sign-in waits sleep and wait on.
  std::shared_ptr<const WaitClock> wait_clock = system_wait_clock();
  // One per account name, by provider order, held across every sequence of credential-store
  // calls of that name so that pieces and markers of two writers never interleave.
  std::array<std::mutex, kProviderCount> account_locks;
};

// The settings cache with the settings lock held; the cache is loaded.
class LockedSettings {
 public:
  LockedSettings(std::unique_lock<std::mutex> lock, HostingSettings& settings)
      : lock_(std::move(lock)), settings_(&settings) {}
  HostingSettings& operator*() const { return *settings_; }
  HostingSettings* operator->() const { return settings_; }

 private:
  std::unique_lock<std::mutex> lock_;
  HostingSettings* settings_;
};

// The fixed mapping of a client failure onto the kind a hosting command answers.
[[nodiscard]] domain::ErrorKind client_error_kind(const ClientError& error);

// Takes the settings lock and loads the file into the cache on first use; returns with the lock
// held. A failed load (storage with the system's message) releases it and leaves the cache
// absent, so the next call tries again.
[[nodiscard]] std::expected<LockedSettings, domain::ErrorKind> hosting_settings_file(
    HostingService& service);

// A copy of the settings, taken under the lock.
[[nodiscard]] std::expected<HostingSettings, domain::ErrorKind> settings_snapshot(
    HostingService& service);

// Changes a copy of the settings, saves it, and only then makes it the cache; all under the
// settings lock. A failed save is storage with the failure text, and nothing changes.
[[nodiscard]] std::expected<void, domain::ErrorKind> change_hosting_settings(
    HostingService& service, const std::function<void(HostingSettings&)>& change);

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
// bases, the OAuth clients and their agent, and the credential store it is given. Creates
// nothing on disk and cannot fail.
[[nodiscard]] HostingSetup build_hosting(const std::filesystem::path& config_dir,
                                         const EnvironmentReader& environment,
                                         std::shared_ptr<infra::CredentialStore> credential_store,
                                         std::string_view account_service_setting =
                                             kAccountServiceSetting);

}  // namespace tarnbeck::atlassian
