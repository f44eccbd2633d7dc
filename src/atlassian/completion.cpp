/*
 * Completes a sign-in: the loopback exchange yields tokens, the service is asked for the account's
 * name with them, and only then are tokens and settings entry stored. Bitbucket and GitLab finish
 * in one call. Jira and Azure DevOps do so only when a single site or organisation is on offer;
 * with several, the tokens and the offer wait in a locked slot of `HostingService` until a
 * `choose_` function takes them out and runs the same connect step. Each step returns its error at
 * once, so later ones can rely on the earlier results.
 */
#include "atlassian/completion.h"

#include <algorithm>
#include <utility>

#include "atlassian/authorization.h"
#include "atlassian/azure_rest.h"
#include "atlassian/bitbucket_rest.h"
#include "atlassian/connections.h"
#include "atlassian/domain.h"
#include "atlassian/gitlab_rest.h"
#include "atlassian/secrets.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;

HttpAuth bearer(const TokenSet& tokens) { return HttpAuth{HttpAuth::Bearer{tokens.access_token}}; }

// The last steps of every connection: the tokens first, then the settings entry.
template <class Entry>
std::expected<void, ErrorKind> store_connection(
    HostingService& service, OAuthProvider provider, const TokenSet& tokens, const Entry& entry,
    std::expected<void, ErrorKind> (*save)(HostingService&, Entry)) {
  // Tokens go first so that a failure here leaves no new settings entry without its tokens. If
  // `save` fails afterwards, the tokens are stored but the entry is not.
  if (auto stored = store_token_set(service, provider, tokens); !stored) return std::unexpected(stored.error());
  // `save` takes its entry by value, so the caller's own stays whole and can still be returned.
  return save(service, entry);
}

template <class T>
void replace(Locked<std::optional<T>>& slot, T value) {
  // Declared before the lock and therefore destroyed after it: once swapped, the earlier value
  // with its tokens is released when the mutex is already free.
  std::optional<T> earlier(std::move(value));
  std::lock_guard lock(slot.mutex);
  earlier.swap(slot.value);
}

// A refused choice goes back for another pick, unless a newer sign-in has left its own.
template <class T>
void put_back(Locked<std::optional<T>>& slot, T choice) {
  std::lock_guard lock(slot.mutex);
  // Test and assignment share one lock, so a sign-in finishing at the same moment cannot slip in
  // between and be overwritten.
  if (!slot.value) slot.value = std::move(choice);
}

AuthorizationOutcome connected(nlohmann::ordered_json account) {
  return AuthorizationOutcome{AuthorizationOutcome::Kind::connected, std::move(account), {}, {}};
}

// Changes only A to Z and does not depend on the locale; bytes of accented letters stay as they
// are.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

// Writes just the list or account that belongs to the kind. `ordered_json` keeps the order of
// insertion, so "kind" comes first.
void to_json(nlohmann::ordered_json& out, const AuthorizationOutcome& outcome) {
  out = nlohmann::ordered_json::object();
  switch (outcome.kind) {
    case AuthorizationOutcome::Kind::connected:
      out["kind"] = "connected";
      out["account"] = outcome.account;
      return;
    case AuthorizationOutcome::Kind::chooseSite:
      out["kind"] = "chooseSite";
      out["sites"] = outcome.sites;
      return;
    case AuthorizationOutcome::Kind::chooseOrganization:
      out["kind"] = "chooseOrganization";
      out["organizations"] = outcome.organizations;
      return;
  }
}

std::expected<StoredJira, ErrorKind> connect_jira_site(HostingService& service, const TokenSet& tokens,
                                                      const JiraSite& site) {
  const JiraRestClient client(service.jira_api.base, service.jira_api.agent);
  // The first use of the tokens on the chosen site: if it fails, nothing has been stored yet.
  auto name = client.fetch_account_name(JiraConnection{site.url, site.id, bearer(tokens)});
  if (!name) return std::unexpected(client_error_kind(name.error()));
  StoredJira entry{.site = site.url,
                   .cloud_id = site.id,
                   .email = "",
                   .display_name = std::move(*name),
                   .method = AccountMethod::oauth};
  auto stored = store_connection(service, OAuthProvider::jira, tokens, entry, save_jira_account);
  if (!stored) return std::unexpected(stored.error());
  return entry;
}

std::expected<AuthorizationOutcome, ErrorKind> complete_jira_authorization(HostingService& service) {
  auto tokens = oauth_loopback_exchange(service, OAuthProvider::jira);
  if (!tokens) return std::unexpected(tokens.error());
  auto resources = get_json(*service.jira_api.agent, service.jira_api.base + "/oauth/token/accessible-resources",
                            bearer(*tokens));
  if (!resources) return std::unexpected(client_error_kind(resources.error()));
  std::vector<JiraSite> sites = parse_jira_sites(*resources);
  // Done before counting, so an unusable site is never offered: of two sites, one with a malformed
  // id, the other is connected directly without a question.
  std::erase_if(sites, [](const JiraSite& site) { return !is_cloud_id(site.id); });
  if (sites.empty()) return std::unexpected(ErrorKind::noJiraSite);
  if (sites.size() == 1) {
    auto entry = connect_jira_site(service, *tokens, sites.front());
    if (!entry) return std::unexpected(entry.error());
    return connected(write_jira_account(*entry));
  }
  // Copies the sites before the next line moves them into the slot; in the reverse order the
  // caller would get an empty list.
  AuthorizationOutcome outcome{AuthorizationOutcome::Kind::chooseSite, {}, sites, {}};
  // Nothing is written to the settings yet. A choice still pending from an earlier sign-in is
  // discarded.
  replace(service.site_choice, PendingSiteChoice{std::move(*tokens), std::move(sites)});
  return outcome;
}

std::expected<nlohmann::ordered_json, ErrorKind> complete_bitbucket_authorization(HostingService& service) {
  auto tokens = oauth_loopback_exchange(service, OAuthProvider::bitbucket);
  if (!tokens) return std::unexpected(tokens.error());
  const BitbucketRestClient client(service.bitbucket_api.base, service.bitbucket_api.agent);
  // Asked before anything is stored, so tokens that Bitbucket refuses leave an existing connection
  // as it was.
  auto name = client.fetch_account_name(bearer(*tokens));
  if (!name) return std::unexpected(client_error_kind(name.error()));
  StoredBitbucket entry{"", std::move(*name), AccountMethod::oauth};
  auto stored = store_connection(service, OAuthProvider::bitbucket, *tokens, entry, save_bitbucket_account);
  if (!stored) return std::unexpected(stored.error());
  return write_bitbucket_account(entry);
}

std::expected<nlohmann::ordered_json, ErrorKind> complete_gitlab_authorization(HostingService& service) {
  auto tokens = oauth_loopback_exchange(service, OAuthProvider::gitlab);
  if (!tokens) return std::unexpected(tokens.error());
  const GitLabRestClient client(service.gitlab_api.base, service.gitlab_api.agent);
  // As for Bitbucket, a refusal here ends the sign-in before the stored tokens are touched.
  auto name = client.fetch_account_name(bearer(*tokens));
  if (!name) return std::unexpected(client_error_kind(name.error()));
  StoredGitLab entry{std::move(*name), AccountMethod::oauth};
  auto stored = store_connection(service, OAuthProvider::gitlab, *tokens, entry, save_gitlab_account);
  if (!stored) return std::unexpected(stored.error());
  return write_github_account(entry);
}

std::vector<std::string> offered_organizations(std::vector<std::string> names) {
  // The names later become part of request addresses, so those that fail the check are not
  // offered.
  std::erase_if(names, [](const std::string& name) { return !check_azure_organization(name); });
  // Sorts regardless of case: "beta" comes before "Zeta", which a plain byte comparison would
  // reverse. Names that differ only in case keep the order of the answer.
  std::ranges::stable_sort(names, {}, lower_ascii);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::expected<StoredAzure, ErrorKind> connect_azure_organization(HostingService& service,
                                                                 const TokenSet& tokens,
                                                                 std::string organization) {
  const AzureEndpoints& azure = service.azure_api;
  const AzureRestClient client(azure.api_base, azure.profile_base, azure.identity_base, azure.agent);
  // Uses `organization` before it is moved into the entry below; the order matters.
  auto name = client.connection_display_name(bearer(tokens), organization);
  if (!name) return std::unexpected(client_error_kind(name.error()));
  StoredAzure entry{std::move(organization), std::move(*name), AccountMethod::oauth};
  auto stored = store_connection(service, OAuthProvider::azure, tokens, entry, save_azure_account);
  if (!stored) return std::unexpected(stored.error());
  return entry;
}

std::expected<AuthorizationOutcome, ErrorKind> complete_azure_authorization(HostingService& service) {
  auto tokens = oauth_loopback_exchange(service, OAuthProvider::azure);
  if (!tokens) return std::unexpected(tokens.error());
  const AzureEndpoints& azure = service.azure_api;
  auto profile = get_json(*azure.agent, azure.profile_base + "/_apis/profile/profiles/me?api-version=7.1",
                          bearer(*tokens));
  if (!profile) return std::unexpected(client_error_kind(profile.error()));
  // The list of organisations is asked for by member id, so the profile has to be read first and
  // an answer without an id ends the sign-in.
  auto member = text_at(*profile, "/id");
  if (!member) return std::unexpected(ErrorKind(ErrorKind::service, "compte sans identifiant"));
  auto accounts = get_json_values(
      *azure.agent,
      azure.profile_base + "/_apis/accounts?memberId=" + encode_path_segment(*member) + "&api-version=7.1",
      bearer(*tokens));
  if (!accounts) return std::unexpected(client_error_kind(accounts.error()));
  std::vector<std::string> names;
  for (const nlohmann::json& account : *accounts) {
    if (auto name = text_at(account, "/accountName")) names.push_back(std::move(*name));
  }
  names = offered_organizations(std::move(names));
  // Tested after the filter, so an account whose names were all refused ends here too.
  if (names.empty()) {
    return std::unexpected(ErrorKind(ErrorKind::service,
                                     "ce compte Microsoft n'appartient à aucune organisation Azure DevOps"));
  }
  if (names.size() == 1) {
    auto entry = connect_azure_organization(service, *tokens, names.front());
    if (!entry) return std::unexpected(entry.error());
    return connected(write_azure_account(*entry));
  }
  // Copies the names for the caller before the originals move into the slot with the tokens.
  AuthorizationOutcome outcome{AuthorizationOutcome::Kind::chooseOrganization, {}, {}, names};
  replace(service.organization_choice, PendingOrganizationChoice{std::move(*tokens), std::move(names)});
  return outcome;
}

std::expected<nlohmann::ordered_json, ErrorKind> choose_jira_site(HostingService& service, const std::string& id) {
  // Takes the pending choice out of the slot, so two calls at once cannot both use it. Without one
  // there are no tokens to connect with, and a sign-in has to come first.
  auto choice = take(service.site_choice);
  if (!choice) return std::unexpected(ErrorKind::notConnected);
  // Only an id from the offered list is accepted, and the stored site is used, not data from the
  // caller.
  auto chosen = std::ranges::find(choice->sites, id, &JiraSite::id);
  if (chosen == choice->sites.end()) {
    put_back(service.site_choice, std::move(*choice));
    return std::unexpected(ErrorKind::invalidReference);
  }
  auto entry = connect_jira_site(service, choice->tokens, *chosen);
  // The choice is not put back here, unlike after an unknown id: a further attempt needs a new
  // sign-in.
  if (!entry) return std::unexpected(entry.error());
  return write_jira_account(*entry);
}

std::expected<nlohmann::ordered_json, ErrorKind> choose_azure_organization(HostingService& service,
                                                                           const std::string& name) {
  auto choice = take(service.organization_choice);
  if (!choice) return std::unexpected(ErrorKind::notConnected);
  // The comparison is exact, case included: with "Acme" on offer, "acme" is refused and the choice
  // stays open for another pick.
  if (std::ranges::find(choice->organizations, name) == choice->organizations.end()) {
    put_back(service.organization_choice, std::move(*choice));
    return std::unexpected(ErrorKind::invalidReference);
  }
  auto entry = connect_azure_organization(service, choice->tokens, name);
  if (!entry) return std::unexpected(entry.error());
  return write_azure_account(*entry);
}

}  // namespace tarnbeck::atlassian
