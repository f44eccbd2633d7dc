/*
 * Turns the stored account of a forge or of Jira into the authorization its requests need. A
 * selection takes a snapshot of the settings, picks the account's entry, obtains its secret or
 * access token and wraps that as Basic or Bearer. The forge client is built from the endpoint and
 * agent kept in HostingService and is given no credentials; they are returned beside it. A failure
 * at any step comes back as an ErrorKind, and no forge client is built after one.
 */
#include "atlassian/forge_selection.h"

#include "atlassian/azure_rest.h"
#include "atlassian/bitbucket_rest.h"
#include "atlassian/github_rest.h"
#include "atlassian/gitlab_rest.h"
#include "atlassian/secrets.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;

// The stored secret of a token connection, or a valid access token of a browser connection.
std::expected<std::string, ErrorKind> account_token(HostingService& service, OAuthProvider provider,
                                                    AccountMethod method) {
  if (method == AccountMethod::apiToken) return load_secret(service, provider);
  return valid_access_token(service, provider);
}

HttpAuth bearer(std::string token) { return HttpAuth{HttpAuth::Bearer{std::move(token)}}; }

// Passes a failed token lookup through unchanged, so that forge_auth can wrap a lookup directly.
std::expected<HttpAuth, ErrorKind> bearer(std::expected<std::string, ErrorKind> token) {
  if (!token) return std::unexpected(token.error());
  // Moving out the string itself picks the overload that takes a plain string; passing the whole
  // expected would call this function again.
  return bearer(std::move(*token));
}

std::expected<HttpAuth, ErrorKind> forge_auth(HostingService& service, Forge forge, const HostingSettings& settings) {
  const OAuthProvider provider = forge_provider(forge);
  switch (forge) {
    case Forge::bitbucket: {
      if (!settings.bitbucket) return std::unexpected(ErrorKind::notConnected);
      auto token = account_token(service, provider, settings.bitbucket->method);
      if (!token) return std::unexpected(token.error());
      // The scheme is chosen from the same settings copy that chose the token, so the two cannot
      // disagree when the settings change meanwhile.
      if (settings.bitbucket->method == AccountMethod::oauth) return bearer(std::move(*token));
      return HttpAuth{HttpAuth::Basic{settings.bitbucket->email, std::move(*token)}};
    }
    case Forge::gitlab: {
      if (!settings.gitlab) return std::unexpected(ErrorKind::notConnected);
      return bearer(account_token(service, provider, settings.gitlab->method));
    }
    case Forge::github: {
      if (!settings.github) return std::unexpected(ErrorKind::notConnected);
      // expiring_token takes the place that the method has in the other cases, so account_token is
      // bypassed, and both branches end in Bearer.
      if (settings.github->expiring_token) return bearer(valid_access_token(service, provider));
      return bearer(load_secret(service, provider));
    }
    case Forge::azure: {
      if (!settings.azure) return std::unexpected(ErrorKind::notConnected);
      auto token = account_token(service, provider, settings.azure->method);
      if (!token) return std::unexpected(token.error());
      if (settings.azure->method == AccountMethod::oauth) return bearer(std::move(*token));
      return HttpAuth{HttpAuth::Basic{"", std::move(*token)}};
    }
  }
  // Reached only by a Forge value outside the four cases. Failing here also keeps
  // select_forge_client from returning the null client that forge_client gives for such a value.
  return std::unexpected(ErrorKind::notConnected);
}

}  // namespace

OAuthProvider forge_provider(Forge forge) {
  switch (forge) {
    case Forge::bitbucket: return OAuthProvider::bitbucket;
    case Forge::gitlab: return OAuthProvider::gitlab;
    case Forge::github: return OAuthProvider::github;
    case Forge::azure: return OAuthProvider::azure;
  }
  return OAuthProvider::github;
}

std::unique_ptr<ForgeClient> forge_client(const HostingService& service, Forge forge) {
  switch (forge) {
    case Forge::bitbucket:
      return std::make_unique<BitbucketRestClient>(service.bitbucket_api.base, service.bitbucket_api.agent);
    case Forge::gitlab: return std::make_unique<GitLabRestClient>(service.gitlab_api.base, service.gitlab_api.agent);
    case Forge::github: return std::make_unique<GitHubRestClient>(service.github_api.base, service.github_api.agent);
    case Forge::azure: {
      const AzureEndpoints& azure = service.azure_api;
      return std::make_unique<AzureRestClient>(azure.api_base, azure.profile_base, azure.identity_base, azure.agent);
    }
  }
  return nullptr;
}

std::expected<AuthorizedClient, ErrorKind> select_forge_client(HostingService& service, Forge forge) {
  auto settings = settings_snapshot(service);
  if (!settings) return std::unexpected(settings.error());
  // Obtaining the token can fail, so it comes before the client is made.
  auto auth = forge_auth(service, forge, *settings);
  if (!auth) return std::unexpected(auth.error());
  return AuthorizedClient{forge_client(service, forge), std::move(*auth)};
}

JiraRestClient jira_client(const HostingService& service) {
  return JiraRestClient(service.jira_api.base, service.jira_api.agent);
}

std::expected<JiraConnection, ErrorKind> jira_connection(HostingService& service) {
  auto settings = settings_snapshot(service);
  if (!settings) return std::unexpected(settings.error());
  if (!settings->jira) return std::unexpected(ErrorKind::notConnected);
  // Refers into this call's own copy of the settings, which is why site and cloud_id can be moved
  // out at the end without touching the stored account.
  StoredJira& jira = *settings->jira;
  auto token = account_token(service, OAuthProvider::jira, jira.method);
  if (!token) return std::unexpected(token.error());
  // This test must stay in step with the one in account_token: both treat any method other than
  // apiToken as a browser connection, and a mismatch would send a token under the wrong scheme.
  // Only one arm runs, so the token is moved once.
  HttpAuth auth = jira.method == AccountMethod::apiToken ? HttpAuth{HttpAuth::Basic{jira.email, std::move(*token)}}
                                                         : bearer(std::move(*token));
  return JiraConnection{std::move(jira.site), std::move(jira.cloud_id), std::move(auth)};
}

}  // namespace tarnbeck::atlassian
