/*
 * Turns stored hosting accounts into the JSON records the interface receives, and writes or clears
 * what a connection leaves behind. A connection is spread over three places: a cached access
 * token, a secret with its in-memory copy, and an entry in the hosting settings. Saving goes
 * through one template that replaces a single settings slot, while disconnecting clears the three
 * places in turn and stops at the first reported failure. GitLab and GitHub share one record type
 * and one writer.
 */
#include "atlassian/connections.h"

#include "atlassian/secrets.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;
using nlohmann::ordered_json;

// The slot is a pointer to member, so one body serves the five services and leaves the other
// entries alone. The callback captures the account by reference and moves it out: it must run
// before this function returns, and a second run would store a moved-from entry.
template <class Entry>
std::expected<void, ErrorKind> save_entry(HostingService& service, std::optional<Entry> HostingSettings::*slot,
                                          Entry account) {
  return change_hosting_settings(service,
                                 [&](HostingSettings& settings) { settings.*slot = std::move(account); });
}

// Every account record ends with these two.
ordered_json named(ordered_json record, const std::string& display_name, AccountMethod method) {
  // ordered_json keeps insertion order, so these two land after the members the caller has already
  // put in the record.
  record["displayName"] = display_name;
  record["method"] = account_method_name(method);
  return record;
}

}  // namespace

std::string_view account_method_name(AccountMethod method) {
  return method == AccountMethod::oauth ? "oauth" : "token";
}

ordered_json write_jira_account(const StoredJira& account) {
  return named(ordered_json{{"site", account.site}, {"email", account.email}}, account.display_name, account.method);
}

ordered_json write_bitbucket_account(const StoredBitbucket& account) {
  return named(ordered_json{{"email", account.email}}, account.display_name, account.method);
}

ordered_json write_github_account(const StoredGitLab& account) {
  return named(ordered_json::object(), account.display_name, account.method);
}

ordered_json write_azure_account(const StoredAzure& account) {
  return named(ordered_json{{"organization", account.organization}}, account.display_name, account.method);
}

// GitHub depends on the client id alone, since the device flow sends no client secret; the other
// four go through has_browser_registration.
BrowserSignIn browser_sign_in(const OAuthSettings& settings) {
  return BrowserSignIn{.jira = has_browser_registration(settings, OAuthProvider::jira),
                       .bitbucket = has_browser_registration(settings, OAuthProvider::bitbucket),
                       .gitlab = has_browser_registration(settings, OAuthProvider::gitlab),
                       .github = settings.github_client_id.has_value(),
                       .azure = has_browser_registration(settings, OAuthProvider::azure)};
}

ordered_json write_hosting_settings(const HostingSettings& settings, const BrowserSignIn& sign_in) {
  // The explicit return type lets nullptr and a writer's record come out of the same lambda.
  // nullptr becomes JSON null, so a service without an entry still has its key.
  const auto account = [](const auto& entry, auto writer) -> ordered_json {
    if (!entry) return nullptr;
    return writer(*entry);
  };
  ordered_json out = ordered_json::object();
  out["jira"] = account(settings.jira, write_jira_account);
  out["bitbucket"] = account(settings.bitbucket, write_bitbucket_account);
  out["gitlab"] = account(settings.gitlab, write_github_account);
  out["github"] = account(settings.github, write_github_account);
  out["azure"] = account(settings.azure, write_azure_account);
  out["linkIssues"] = settings.link_issues;
  ordered_json oauth = ordered_json::object();
  oauth["jira"] = sign_in.jira;
  oauth["bitbucket"] = sign_in.bitbucket;
  oauth["gitlab"] = sign_in.gitlab;
  oauth["github"] = sign_in.github;
  oauth["azure"] = sign_in.azure;
  out["oauth"] = std::move(oauth);
  return out;
}

std::expected<void, ErrorKind> save_jira_account(HostingService& service, StoredJira account) {
  return save_entry(service, &HostingSettings::jira, std::move(account));
}

std::expected<void, ErrorKind> save_bitbucket_account(HostingService& service, StoredBitbucket account) {
  return save_entry(service, &HostingSettings::bitbucket, std::move(account));
}

std::expected<void, ErrorKind> save_gitlab_account(HostingService& service, StoredGitLab account) {
  return save_entry(service, &HostingSettings::gitlab, std::move(account));
}

std::expected<void, ErrorKind> save_github_account(HostingService& service, StoredGitLab account) {
  return save_entry(service, &HostingSettings::github, std::move(account));
}

std::expected<void, ErrorKind> save_azure_account(HostingService& service, StoredAzure account) {
  return save_entry(service, &HostingSettings::azure, std::move(account));
}

std::expected<void, ErrorKind> store_account_token(HostingService& service, OAuthProvider account,
                                                   const std::string& token) {
  // The cached token is gone even when the store below fails.
  forget_access_token(service, account);
  return store_secret(service, account, token);
}

std::expected<void, ErrorKind> forget_account_secret(HostingService& service, OAuthProvider account) {
  {
    // The lock covers the map alone and is released before the credential store is called, so a
    // slow store does not hold up other users of the cache. If the deletion then fails, the
    // in-memory copy has already been dropped.
    std::lock_guard lock(service.secret_cache.mutex);
    service.secret_cache.value.erase(std::string(provider_name(account)));
  }
  return delete_secret(service, account);
}

std::expected<void, ErrorKind> disconnect_account(HostingService& service, OAuthProvider account) {
  forget_access_token(service, account);
  // The settings entry goes last: while the secret cannot be deleted, the service stays listed and
  // can be disconnected again.
  if (auto forgotten = forget_account_secret(service, account); !forgotten) return forgotten;
  return change_hosting_settings(service, [account](HostingSettings& settings) {
    // Resetting an empty slot does nothing, which lets a service without an entry pass through
    // here. A new provider needs its own case, or its entry would outlive its secret.
    switch (account) {
      case OAuthProvider::jira: settings.jira.reset(); break;
      case OAuthProvider::bitbucket: settings.bitbucket.reset(); break;
      case OAuthProvider::gitlab: settings.gitlab.reset(); break;
      case OAuthProvider::github: settings.github.reset(); break;
      case OAuthProvider::azure: settings.azure.reset(); break;
    }
  });
}

}  // namespace tarnbeck::atlassian
