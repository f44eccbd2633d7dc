// Token connections, disconnections, the linking choice and the account settings the interface
// shows. A connection checks its input, proves the token with one request (no lock held), then
// stores the trimmed token and only then the settings entry.

#include <expected>
#include <string>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "app/commands/hosting.h"
#include "atlassian/azure_rest.h"
#include "atlassian/bitbucket_rest.h"
#include "atlassian/connections.h"
#include "atlassian/domain.h"
#include "atlassian/forge_selection.h"
#include "atlassian/github_rest.h"
#include "atlassian/gitlab_rest.h"
#include "atlassian/jira_rest.h"

namespace tarnbeck::app::commands {
namespace {

using atlassian::AccountMethod;
using atlassian::HostingService;
using atlassian::HttpAuth;
using atlassian::OAuthProvider;
using domain::ErrorKind;
using nlohmann::ordered_json;

using Account = std::expected<ordered_json, ErrorKind>;

// Callers must use the returned text and not their raw input, so that the token proven by the
// request is the very one stored. Each rejection by check_token_text comes back as invalidAccount,
// whatever its reason.
std::expected<std::string, ErrorKind> checked_token(const std::string& token) {
  auto checked = atlassian::check_token_text(token);
  if (!checked) return std::unexpected(ErrorKind::invalidAccount);
  return std::move(*checked);
}

// The proven token's secret and settings entry, then the account record.
template <class Entry, class Save, class Write>
Account keep_connection(HostingService& service, OAuthProvider account, const std::string& token, Entry entry,
                        Save save, Write write) {
  // The secret goes first: when it cannot be stored, the function returns before save runs, so no
  // new settings entry names an account whose token was not kept.
  if (auto stored = atlassian::store_account_token(service, account, token); !stored) {
    return std::unexpected(stored.error());
  }
  // The answer is written from the entry before save, because save receives the entry by move and
  // nothing may be read from it afterwards. The record is still returned only if save succeeds.
  ordered_json record = write(entry);
  if (auto saved = save(service, std::move(entry)); !saved) return std::unexpected(saved.error());
  return record;
}

// The text checks come first: a refused site gives invalidSite, a refused email or token gives
// invalidAccount, and the name request is then not sent. Fetching the account name with the given
// credentials is what proves them, and the name also becomes the display name.
Account connect_jira_account(HostingService& service, const std::string& site_text, const std::string& email,
                             const std::string& token) {
  auto site = atlassian::normalize_jira_site(site_text);
  if (!site) return std::unexpected(ErrorKind::invalidSite);
  auto account = atlassian::check_account_text(email, token);
  if (!account) return std::unexpected(ErrorKind::invalidAccount);
  const atlassian::JiraConnection connection{*site, std::nullopt, HttpAuth{HttpAuth::Basic{account->email, account->token}}};
  auto name = atlassian::mapped(atlassian::jira_client(service).fetch_account_name(connection));
  if (!name) return std::unexpected(name.error());
  // The token is passed beside the entry and not inside it, so the record written from the entry
  // carries no secret.
  return keep_connection(service, OAuthProvider::jira, account->token,
                         atlassian::StoredJira{.site = std::move(*site),
                                               .email = account->email,
                                               .display_name = std::move(*name),
                                               .method = AccountMethod::apiToken},
                         atlassian::save_jira_account, atlassian::write_jira_account);
}

// Follows the order of the Jira connection without a site: check the pair, fetch the name with it
// as Basic credentials, then keep both.
Account connect_bitbucket_account(HostingService& service, const std::string& email, const std::string& token) {
  auto account = atlassian::check_account_text(email, token);
  if (!account) return std::unexpected(ErrorKind::invalidAccount);
  const atlassian::BitbucketRestClient client(service.bitbucket_api.base, service.bitbucket_api.agent);
  auto name = atlassian::mapped(client.fetch_account_name(HttpAuth{HttpAuth::Basic{account->email, account->token}}));
  if (!name) return std::unexpected(name.error());
  return keep_connection(service, OAuthProvider::bitbucket, account->token,
                         atlassian::StoredBitbucket{account->email, std::move(*name), AccountMethod::apiToken},
                         atlassian::save_bitbucket_account, atlassian::write_bitbucket_account);
}

// GitLab and GitHub: a bearer token and an entry of a display name alone.
template <class Client>
Account connect_named_account(HostingService& service, const atlassian::ServiceEndpoint& endpoint,
                              OAuthProvider account, const std::string& token_text,
                              std::expected<void, ErrorKind> (*save)(HostingService&, atlassian::StoredGitLab)) {
  // The checked token serves both the Bearer request and the storage. A refused text returns here,
  // before a client is built.
  auto token = checked_token(token_text);
  if (!token) return std::unexpected(token.error());
  const Client client(endpoint.base, endpoint.agent);
  auto name = atlassian::mapped(client.fetch_account_name(HttpAuth{HttpAuth::Bearer{*token}}));
  if (!name) return std::unexpected(name.error());
  // GitLab and GitHub share the StoredGitLab entry and the write_github_account record writer, so
  // a change to either affects both services. The client type, endpoint, account and save function
  // are what tell them apart.
  return keep_connection(service, account, *token, atlassian::StoredGitLab{std::move(*name), AccountMethod::apiToken},
                         save, atlassian::write_github_account);
}

Account connect_azure_account(HostingService& service, const std::string& organization_text,
                              const std::string& token_text) {
  auto organization = atlassian::check_azure_organization(organization_text);
  if (!organization) return std::unexpected(ErrorKind::invalidAccount);
  auto token = checked_token(token_text);
  if (!token) return std::unexpected(token.error());
  const auto& azure = service.azure_api;
  const atlassian::AzureRestClient client(azure.api_base, azure.profile_base, azure.identity_base, azure.agent);
  // The token goes in as the Basic password with an empty user name, the form Azure DevOps takes
  // for personal access tokens. The organization is part of the request and is moved into the
  // entry only after it.
  auto name = atlassian::mapped(client.connection_display_name(HttpAuth{HttpAuth::Basic{"", *token}}, *organization));
  if (!name) return std::unexpected(name.error());
  return keep_connection(service, OAuthProvider::azure, *token,
                         atlassian::StoredAzure{std::move(*organization), std::move(*name), AccountMethod::apiToken},
                         atlassian::save_azure_account, atlassian::write_azure_account);
}

// The account is captured by value because the body runs as a task and may start after this
// function has returned.
void spawn_disconnect(std::unique_ptr<Invocation> call, OAuthProvider account) {
  spawn_command(std::move(call), with(hosting_service()),
                [account](HostingService& service) { return atlassian::disconnect_account(service, account); });
}

}  // namespace

void connect_jira(std::unique_ptr<Invocation> call) {
  // The order must match connect_jira_account's parameters: site, email and token are all strings,
  // so swapping two would still compile and send the wrong text.
  spawn_command(std::move(call),
                with(hosting_service(), arg<std::string>("site"), arg<std::string>("email"), arg<std::string>("token")),
                connect_jira_account);
}

void connect_bitbucket(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting_service(), arg<std::string>("email"), arg<std::string>("token")),
                connect_bitbucket_account);
}

void connect_gitlab(std::unique_ptr<Invocation> call) {
  // The template needs its client type named and an endpoint taken from the service, which is
  // known only once the arguments are read, so a lambda supplies both.
  spawn_command(std::move(call), with(hosting_service(), arg<std::string>("token")),
                [](HostingService& service, const std::string& token) {
                  return connect_named_account<atlassian::GitLabRestClient>(
                      service, service.gitlab_api, OAuthProvider::gitlab, token, atlassian::save_gitlab_account);
                });
}

void connect_github(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting_service(), arg<std::string>("token")),
                [](HostingService& service, const std::string& token) {
                  return connect_named_account<atlassian::GitHubRestClient>(
                      service, service.github_api, OAuthProvider::github, token, atlassian::save_github_account);
                });
}

void connect_azure(std::unique_ptr<Invocation> call) {
  spawn_command(std::move(call), with(hosting_service(), arg<std::string>("organization"), arg<std::string>("token")),
                connect_azure_account);
}

void disconnect_jira(std::unique_ptr<Invocation> call) { spawn_disconnect(std::move(call), OAuthProvider::jira); }
void disconnect_bitbucket(std::unique_ptr<Invocation> call) {
  spawn_disconnect(std::move(call), OAuthProvider::bitbucket);
}
void disconnect_gitlab(std::unique_ptr<Invocation> call) { spawn_disconnect(std::move(call), OAuthProvider::gitlab); }
void disconnect_github(std::unique_ptr<Invocation> call) { spawn_disconnect(std::move(call), OAuthProvider::github); }
void disconnect_azure(std::unique_ptr<Invocation> call) { spawn_disconnect(std::move(call), OAuthProvider::azure); }

void set_link_issues(std::unique_ptr<Invocation> call) {
  // Decoding is strict: true and false pass, while 1, "true" or null reject the call. The change
  // is handed over as an edit that sets this one field and touches no other.
  spawn_command(std::move(call), with(hosting_service(), arg<bool>("enabled")), [](HostingService& service, bool enabled) {
    return atlassian::change_hosting_settings(service,
                                              [enabled](atlassian::HostingSettings& settings) { settings.link_issues = enabled; });
  });
}

void atlassian_settings(std::unique_ptr<Invocation> call) {
  // The return type is spelled out because the body returns both an unexpected and a JSON record,
  // which cannot be deduced to one type. The browser sign-in part is worked out from the service's
  // oauth_settings and not from the snapshot.
  spawn_command(std::move(call), with(hosting_service()), [](HostingService& service) -> Account {
    auto settings = atlassian::settings_snapshot(service);
    if (!settings) return std::unexpected(settings.error());
    return atlassian::write_hosting_settings(*settings, atlassian::browser_sign_in(service.oauth_settings));
  });
}

}  // namespace tarnbeck::app::commands
