#pragma once
// The stored account of one hosting service turned into a client that is ready to call.
//
// Selection holds the settings lock only while it copies the settings and the cache locks only
// while it reads them; a refresh due for a browser connection holds the refresh lock across its
// token request. The client's own requests run with no lock of the service held.

#include <expected>
#include <memory>

#include "atlassian/domain.h"
#include "atlassian/forge_client.h"
#include "atlassian/hosting_service.h"
#include "atlassian/http_client.h"
#include "atlassian/jira_rest.h"
#include "domain/error_kind.h"

namespace tarnbeck::atlassian {

struct AuthorizedClient {
  std::unique_ptr<ForgeClient> client;  // over the service's endpoint and agent of the forge
  HttpAuth auth;
};

// A client's answer with its failure mapped by `client_error_kind` (atlassian/hosting_service.h).
template <class T>
[[nodiscard]] std::expected<T, domain::ErrorKind> mapped(ClientResult<T> result) {
  if (!result) return std::unexpected(client_error_kind(result.error()));
  return std::move(*result);
}

// The account name under which the forge's secret and access token are kept.
[[nodiscard]] OAuthProvider forge_provider(Forge forge);

// The forge's client over the service's base addresses and agent.
[[nodiscard]] std::unique_ptr<ForgeClient> forge_client(const HostingService& service, Forge forge);

// The client of `forge` with the authorization of its stored account. A token connection is
// Bearer of the stored token, except Bitbucket (Basic with the stored e-mail) and Azure DevOps
// (Basic with an empty user); a browser connection is Bearer of a valid access token, refreshed
// when due. GitHub's stored secret is its bearer token whatever the method, unless the entry
// says its token expires: then it is a refresh token, used as a browser connection's. No entry in the settings, or nothing in the credential store, is notConnected; the
// failures of the settings file, the store and a refresh pass unchanged.
[[nodiscard]] std::expected<AuthorizedClient, domain::ErrorKind> select_forge_client(HostingService& service,
                                                                                    Forge forge);

[[nodiscard]] JiraRestClient jira_client(const HostingService& service);

// The connection of the stored Jira account, built per call: its site and cloud id, with Basic
// of the e-mail and the stored token, or Bearer of a valid access token for a browser
// connection. Fails as `select_forge_client` does.
[[nodiscard]] std::expected<JiraConnection, domain::ErrorKind> jira_connection(HostingService& service);

}  // namespace tarnbeck::atlassian
