/*
 * Assembles the hosting state from built-in addresses and the environment, and later guards the
 * cached settings. In build_hosting the account service setting decides several things together:
 * the redirect address, the kind of call-back, whether client secrets are read and whether a
 * deep-link listener exists. One PendingAuthorization is shared by the deep-link call-back, the
 * listener and the redirect state, so that they meet on the same sign-in. Afterwards the settings
 * functions go through hosting_settings_file, whose result keeps the lock for as long as it lives.
 */
#include "atlassian/hosting_service.h"

#include "domain/text.h"

namespace tarnbeck::atlassian {
namespace {

// The prefix is 8 characters long, so what follows must be exactly the host; a path or a trailing
// '/' in the base would stop the build as well.
static_assert(default_base::kJiraApi.starts_with("https://") &&
                  default_base::kJiraApi.substr(8) == kAtlassianApiHost,
              "Jira tokens are issued for the gateway's host");

// A variable whose bytes are not UTF-8 counts as unset: these values end up in addresses and
// JSON bodies.
std::optional<std::string> read_text(const EnvironmentReader& environment, const char* name) {
  auto value = environment(name);
  if (!value || !domain::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string overridden_base(const EnvironmentReader& environment, const char* name,
                            std::string_view fallback) {
  // Kept in a local because env_url_override only gets a view of the text. The slashes are cut
  // last, so the rule covers override and default alike.
  auto value = environment(name);
  return without_trailing_slashes(env_url_override(value, fallback));
}

// The default argument is evaluated at each call, so every endpoint that names no agent gets one
// from its own call of build_http_agent.
ServiceEndpoint endpoint(std::string base, std::shared_ptr<HttpAgent> agent = build_http_agent()) {
  return {std::move(base), std::move(agent)};
}

// One variable replaces all three bases, so a local server set there must answer the API, profile
// and identity requests alike. A value that is not a loopback address is ignored as if unset.
AzureEndpoints azure_endpoints(const EnvironmentReader& environment) {
  auto value = environment("AZURE_DEVOPS_API_URL");
  if (value && is_loopback_http_url(*value)) {
    std::string base = without_trailing_slashes(*value);
    return {base, base, base, build_http_agent()};
  }
  return azure_devops_defaults();
}

// Without a redirect address the answer is awaited on a loopback call-back, and `pending` stays
// unused. With one, the deep-link call-back shares `pending` with the listener that build_hosting
// creates.
CallbackMode callback_mode(const std::optional<std::string>& redirect_uri,
                           const std::shared_ptr<PendingAuthorization>& pending) {
  if (!redirect_uri) return CallbackMode(std::in_place_type<LoopbackCallback>);
  return CallbackMode(std::in_place_type<DeepLinkCallback>,
                      DeepLinkCallback{*redirect_uri, kAuthorizationWait, pending});
}

OAuthSettings oauth_settings(const EnvironmentReader& environment,
                             const std::optional<std::string>& account_service) {
  auto setting = [&](const char* name) { return read_text(environment, name); };
  auto jira_id = setting(oauth_setting::kJiraClientId);
  auto bitbucket_id = setting(oauth_setting::kBitbucketClientId);
  std::optional<OAuthClient> jira_client;
  std::optional<OAuthClient> bitbucket_client;
  if (account_service) {
    // The account service holds the secrets; the program never loads them then.
    jira_client = oauth_client_public(jira_id);
    bitbucket_client = oauth_client_public(bitbucket_id);
  } else {
    jira_client = oauth_client_with_secret(jira_id, setting(oauth_setting::kJiraClientSecret));
    bitbucket_client =
        oauth_client_with_secret(bitbucket_id, setting(oauth_setting::kBitbucketClientSecret));
  }
  // Takes the id through oauth_client_public so that an unusable id is refused by the same rule as
  // for Jira and Bitbucket; only the id is kept, as these three have no secret setting.
  auto client_id = [&](const char* name) -> std::optional<std::string> {
    auto client = oauth_client_public(setting(name));
    if (!client) return std::nullopt;
    return std::move(client->client_id);
  };
  // Only the GitHub and Azure DevOps authorization bases can be redirected to a loopback address;
  // the other three ignore the environment.
  return OAuthSettings{
      .tenant = std::string(kAzureTenant),
      .jira_authorize_base = without_trailing_slashes(default_base::kJiraAuthorize),
      .bitbucket_authorize_base = without_trailing_slashes(default_base::kBitbucketAuthorize),
      .gitlab_authorize_base = without_trailing_slashes(default_base::kGitLabAuthorize),
      .github_authorize_base =
          overridden_base(environment, "GITHUB_AUTH_URL", default_base::kGitHubAuthorize),
      .azure_authorize_base =
          overridden_base(environment, "AZURE_DEVOPS_AUTH_URL", default_base::kAzureAuthorize),
      .jira_client = std::move(jira_client),
      .bitbucket_client = std::move(bitbucket_client),
      .gitlab_client_id = client_id(oauth_setting::kGitLabClientId),
      .github_client_id = client_id(oauth_setting::kGitHubClientId),
      .azure_client_id = client_id(oauth_setting::kAzureClientId),
      .account_service = account_service,
      .agent = build_http_agent(),
  };
}

}  // namespace

// A refused value is dropped without an error, so a mistyped override shows only in requests going
// to the default address.
std::string env_url_override(std::optional<std::string_view> value, std::string_view fallback) {
  if (value && is_loopback_http_url(*value)) return std::string(*value);
  return std::string(fallback);
}

AzureEndpoints azure_devops_defaults() {
  return {without_trailing_slashes(default_base::kAzureApi),
          without_trailing_slashes(default_base::kAzureProfile),
          without_trailing_slashes(default_base::kAzureIdentity), build_http_agent()};
}

HostingSetup build_hosting(const std::filesystem::path& config_dir,
                           const EnvironmentReader& environment,
                           std::shared_ptr<infra::CredentialStore> credential_store,
                           std::string_view account_service_setting) {
  // Unset or not UTF-8 gives the default name; set, even to nothing, it is used as it stands.
  std::string secret_service =
      read_text(environment, "SECRET_SERVICE").value_or(std::string(kDefaultSecretService));

  auto account_service = account_service_base(account_service_setting);
  // Must be this one object for the call-back mode, the listener and the redirect state; with
  // separate ones, an arriving redirect would not reach the sign-in that waits for it.
  auto pending = std::make_shared<PendingAuthorization>();
  std::optional<std::string> redirect_uri;
  // This address is what switches callback_mode from loopback to deep link.
  if (account_service) redirect_uri = *account_service + "/oauth/callback";

  // Agents are built in the order of the fields: Jira, Bitbucket, GitLab, GitHub, Azure DevOps.
  auto jira_api = endpoint(without_trailing_slashes(default_base::kJiraApi));
  auto bitbucket_api =
      endpoint(overridden_base(environment, "BITBUCKET_API_URL", default_base::kBitbucketApi));
  auto gitlab_api =
      endpoint(overridden_base(environment, "GITLAB_API_URL", default_base::kGitLabApi));
  auto github_api =
      endpoint(overridden_base(environment, "GITHUB_API_URL", default_base::kGitHubApi), build_github_agent());
  auto azure_api = azure_endpoints(environment);

  // Built in place with new: the mutexes make the struct neither copyable nor movable, and
  // make_shared cannot take named fields. The names must follow the order of declaration. Fields
  // left out start with their defaults, such as empty caches and the steady clock.
  std::shared_ptr<HostingService> service(new HostingService{
      .jira_api = std::move(jira_api),
      .bitbucket_api = std::move(bitbucket_api),
      .gitlab_api = std::move(gitlab_api),
      .github_api = std::move(github_api),
      .azure_api = std::move(azure_api),
      .secret_service = std::move(secret_service),
      .settings_path = config_dir / kHostingSettingsFileName,
      .oauth_settings = oauth_settings(environment, account_service),
      .callback_mode = callback_mode(redirect_uri, pending),
      .credential_store = std::move(credential_store),
  });

  HostingSetup setup;
  setup.service = std::move(service);
  if (account_service) setup.deep_link_listener = std::make_shared<DeepLinkListener>(pending);
  // Created in both modes; with the loopback call-back its redirect address is simply absent.
  setup.redirect_state = std::make_shared<OAuthRedirectState>(
      OAuthRedirectState{redirect_uri, kAuthorizationWait, pending});
  return setup;
}

// Only the unreachable and the general service failure carry the client's text on; for the other
// kinds it is dropped. With no default label, a compiler that warns about switches can point out a
// kind added later.
domain::ErrorKind client_error_kind(const ClientError& error) {
  using domain::ErrorKind;
  switch (error.kind()) {
    case ClientError::unauthorized: return ErrorKind::unauthorized;
    case ClientError::forbidden: return ErrorKind::forbidden;
    case ClientError::notFound: return ErrorKind::notFound;
    case ClientError::serviceUnreachable: return ErrorKind(ErrorKind::serviceUnreachable, error.text());
    case ClientError::rateLimited: return ErrorKind::rateLimited;
    case ClientError::service: break;
  }
  return ErrorKind(ErrorKind::service, error.text());
}

// The mutex is not recursive: a caller that still holds the result must not call this,
// settings_snapshot or change_hosting_settings on the same service, or it blocks on itself.
std::expected<LockedSettings, domain::ErrorKind> hosting_settings_file(HostingService& service) {
  std::unique_lock lock(service.settings_cache.mutex);
  auto& cache = service.settings_cache.value;
  if (!cache) {
    auto loaded = load_hosting_settings(service.settings_path);
    // Leaving here destroys `lock`, which frees the mutex, and `cache` has not been touched.
    if (!loaded) return std::unexpected(domain::ErrorKind(domain::ErrorKind::storage, loaded.error()));
    cache = std::move(*loaded);
  }
  return LockedSettings(std::move(lock), *cache);
}

std::expected<HostingSettings, domain::ErrorKind> settings_snapshot(HostingService& service) {
  auto settings = hosting_settings_file(service);
  if (!settings) return std::unexpected(settings.error());
  // The first star opens the expected, the second reaches the settings. The copy is complete
  // before the local `settings` is destroyed and releases the lock.
  return **settings;
}

std::expected<void, domain::ErrorKind> change_hosting_settings(
    HostingService& service, const std::function<void(HostingSettings&)>& change) {
  auto settings = hosting_settings_file(service);
  if (!settings) return std::unexpected(settings.error());
  HostingSettings copy = **settings;
  // Runs with the lock held, so `change` must not call back into the settings functions. If it
  // throws, only the copy is lost.
  change(copy);
  // The file is written under the lock too, so two changes cannot overwrite each other's result;
  // other users of the settings wait for the disk meanwhile.
  if (auto saved = save_hosting_settings(service.settings_path, copy); !saved) {
    return std::unexpected(domain::ErrorKind(domain::ErrorKind::storage, saved.error()));
  }
  **settings = std::move(copy);
  return {};
}

}  // namespace tarnbeck::atlassian
