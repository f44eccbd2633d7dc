#pragma once
// What every connection and disconnection of a hosting account writes: the account records the
// interface receives, the settings entry of one service, and the secret behind it.
//
// A connection stores its secret first and its settings entry second; a failure of the second
// leaves the new secret in place and the service listed as before, and the next connection or
// disconnection brings the two together again.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "atlassian/hosting_service.h"
#include "atlassian/hosting_settings.h"
#include "atlassian/oauth.h"
#include "domain/error_kind.h"

namespace tarnbeck::atlassian {

// The method as the interface sees it: "token" (stored "apiToken") or "oauth".
[[nodiscard]] std::string_view account_method_name(AccountMethod method);

// The account records, members in this order; the Jira cloud id is never part of one.
//   Jira {site, email, displayName, method}
//   Bitbucket {email, displayName, method}
//   GitLab and GitHub {displayName, method}
//   Azure DevOps {organization, displayName, method}
[[nodiscard]] nlohmann::ordered_json write_jira_account(const StoredJira& account);
[[nodiscard]] nlohmann::ordered_json write_bitbucket_account(const StoredBitbucket& account);
[[nodiscard]] nlohmann::ordered_json write_github_account(const StoredGitLab& account);
[[nodiscard]] nlohmann::ordered_json write_azure_account(const StoredAzure& account);

// Which services this build can connect through the browser (or, for GitHub, the device flow).
// Fixed by the OAuth configuration, so it never changes while the process runs.
struct BrowserSignIn {
  bool jira = false;
  bool bitbucket = false;
  bool gitlab = false;
  bool github = false;
  bool azure = false;
};

[[nodiscard]] BrowserSignIn browser_sign_in(const OAuthSettings& settings);

// {jira, bitbucket, gitlab, github, azure, linkIssues, oauth {jira, bitbucket, gitlab, github,
// azure}}: every account member present, null without an entry.
[[nodiscard]] nlohmann::ordered_json write_hosting_settings(const HostingSettings& settings,
                                                            const BrowserSignIn& sign_in);

// Each replaces one service's settings entry and saves the file; the other entries and the
// linking choice keep their values. Storage when the file cannot be loaded or saved.
[[nodiscard]] std::expected<void, domain::ErrorKind> save_jira_account(HostingService& service,
                                                                       StoredJira account);
[[nodiscard]] std::expected<void, domain::ErrorKind> save_bitbucket_account(HostingService& service,
                                                                            StoredBitbucket account);
[[nodiscard]] std::expected<void, domain::ErrorKind> save_gitlab_account(HostingService& service,
                                                                         StoredGitLab account);
[[nodiscard]] std::expected<void, domain::ErrorKind> save_github_account(HostingService& service,
                                                                         StoredGitLab account);
[[nodiscard]] std::expected<void, domain::ErrorKind> save_azure_account(HostingService& service,
                                                                        StoredAzure account);

// The secret of a token connection, replacing whatever the name held before (a browser
// connection's refresh token included); the cached access token of the name goes first, so no
// later query uses a token of the earlier connection.
[[nodiscard]] std::expected<void, domain::ErrorKind> store_account_token(HostingService& service,
                                                                         OAuthProvider account,
                                                                         const std::string& token);

// The in-memory secret, then the credential-store entries, pieces included.
[[nodiscard]] std::expected<void, domain::ErrorKind> forget_account_secret(HostingService& service,
                                                                           OAuthProvider account);

// Forgets the access token, the secret and the settings entry of one service, without
// contacting it. Whatever the earlier state: a service that was never connected is
// disconnected all the same and the file is written. A repeat after a failure completes it.
[[nodiscard]] std::expected<void, domain::ErrorKind> disconnect_account(HostingService& service,
                                                                        OAuthProvider account);

}  // namespace tarnbeck::atlassian
