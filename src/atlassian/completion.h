#pragma once
// The end of a browser sign-in: the code waited for and exchanged, the account read with the
// new access token, the refresh token stored and the settings entry written. A Jira sign-in
// that reaches several sites, or an Azure DevOps account in several organisations, keeps its
// tokens in a pending choice until the user picks one.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/hosting_service.h"
#include "atlassian/hosting_settings.h"
#include "atlassian/jira_rest.h"
#include "atlassian/oauth.h"
#include "domain/error_kind.h"

namespace tarnbeck::atlassian {

// The answer of the Jira and Azure DevOps completions: {"kind": "connected", "account": ...},
// {"kind": "chooseSite", "sites": [{id, url, name}...]} or
// {"kind": "chooseOrganization", "organizations": [...]}.
struct AuthorizationOutcome {
  enum class Kind : std::uint8_t { connected, chooseSite, chooseOrganization };
  Kind kind = Kind::connected;
  nlohmann::ordered_json account;  // with `connected`
  std::vector<JiraSite> sites;
  std::vector<std::string> organizations;
};
void to_json(nlohmann::ordered_json& out, const AuthorizationOutcome& outcome);

[[nodiscard]] std::expected<AuthorizationOutcome, domain::ErrorKind> complete_jira_authorization(
    HostingService& service);
// The Bitbucket account record {email: "", displayName, method: "oauth"}.
[[nodiscard]] std::expected<nlohmann::ordered_json, domain::ErrorKind> complete_bitbucket_authorization(
    HostingService& service);
// The GitLab account record {displayName, method: "oauth"}.
[[nodiscard]] std::expected<nlohmann::ordered_json, domain::ErrorKind> complete_gitlab_authorization(
    HostingService& service);
[[nodiscard]] std::expected<AuthorizationOutcome, domain::ErrorKind> complete_azure_authorization(
    HostingService& service);

// Connects one Jira site with the sign-in's tokens; the stored entry carries the site's cloud
// id and an empty e-mail address.
[[nodiscard]] std::expected<StoredJira, domain::ErrorKind> connect_jira_site(HostingService& service,
                                                                           const TokenSet& tokens,
                                                                           const JiraSite& site);
[[nodiscard]] std::expected<StoredAzure, domain::ErrorKind> connect_azure_organization(
    HostingService& service, const TokenSet& tokens, std::string organization);

// The organisations offered from the account names of a profile: those of the organisation
// form, sorted by their lower-case form (stable), equal neighbours once.
[[nodiscard]] std::vector<std::string> offered_organizations(std::vector<std::string> names);

// Connect the offered candidate equal, byte for byte, to the argument. notConnected when
// nothing is pending; invalidReference when no candidate matches, and the choice stays (unless
// a newer sign-in has stored one meanwhile). A matching choice is used up, whatever the
// connection gives.
[[nodiscard]] std::expected<nlohmann::ordered_json, domain::ErrorKind> choose_jira_site(
    HostingService& service, const std::string& id);
[[nodiscard]] std::expected<nlohmann::ordered_json, domain::ErrorKind> choose_azure_organization(
    HostingService& service, const std::string& name);

}  // namespace tarnbeck::atlassian
