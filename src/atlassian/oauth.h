#pragma once
// OAuth configuration of the five hosting services and the slot through which a browser
// authorization returns by the custom URL scheme.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "atlassian/http_client.h"
#include "atlassian/locked.h"
#include "atlassian/loopback.h"

namespace tarnbeck::atlassian {

// Also the order of the one-byte form in which a provider is stored.
enum class OAuthProvider : std::uint8_t { jira, bitbucket, gitlab, github, azure };
inline constexpr std::size_t kProviderCount = 5;

// "jira", "bitbucket", "gitlab", "github", "azure": also the account names of the provider's
// credential-store entries and cache keys.
[[nodiscard]] std::string_view provider_name(OAuthProvider provider);

inline constexpr std::string_view kAzureTenant = "organizations";

// Base address of the account service that relays Jira and Bitbucket authorizations. A setting
// of the product's build; empty, no account service is used and authorizations return to the
// loopback listener.
inline constexpr std::string_view kAccountServiceSetting = "";

inline constexpr std::string_view kDeepLinkCallback = "tarnbeck://oauth/callback";

// The program's registration with the Atlassian authorization server or with Bitbucket.
struct OAuthClient {
  std::string client_id;      // trimmed, never empty
  std::string client_secret;  // trimmed; empty when the account service relays token requests
};

struct OAuthSettings {
  std::string tenant;
  std::string jira_authorize_base;
  std::string bitbucket_authorize_base;
  std::string gitlab_authorize_base;
  std::string github_authorize_base;
  std::string azure_authorize_base;
  std::optional<OAuthClient> jira_client;
  std::optional<OAuthClient> bitbucket_client;
  std::optional<std::string> gitlab_client_id;
  std::optional<std::string> github_client_id;
  std::optional<std::string> azure_client_id;
  std::optional<std::string> account_service;
  std::shared_ptr<HttpAgent> agent;
  // Verifiers of started, not yet exchanged authorizations: at most one per provider.
  Locked<std::map<OAuthProvider, std::string>> pkce_verifiers;
};

// A successful token request.
struct TokenSet {
  std::string access_token;                  // trimmed, never empty
  std::optional<std::string> refresh_token;  // trimmed; none when the service sent none or ""
  std::uint64_t expires_in = 3600;           // seconds
};

// Name and value pairs of a form or of a token request, in order.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The host that Jira access tokens are issued for: the API gateway's, without scheme or path.
inline constexpr std::string_view kAtlassianApiHost = "api.atlassian.com";

// The account service's base address from `configured`: trimmed, without trailing '/', kept
// when it is "https://" and more, or a loopback address by `is_loopback_http_url`.
[[nodiscard]] std::optional<std::string> account_service_base(
    std::string_view configured = kAccountServiceSetting);

// Whether the program can run the browser authorization of `provider`: Jira and Bitbucket need
// their client and either its secret or the account service, GitLab and Azure DevOps their
// client id. GitHub never can.
[[nodiscard]] bool has_browser_registration(const OAuthSettings& settings, OAuthProvider provider);

// A client with both values trimmed, or none when either is missing or empty.
[[nodiscard]] std::optional<OAuthClient> oauth_client_with_secret(
    std::optional<std::string_view> id, std::optional<std::string_view> secret);

// A client with the trimmed id and no secret, or none when the id is missing or empty.
[[nodiscard]] std::optional<OAuthClient> oauth_client_public(std::optional<std::string_view> id);

// The address the system browser opens to authorize `provider`, its parameters in the
// provider's fixed order, each value but the PKCE challenge percent-encoded byte by byte. GitLab
// and Azure DevOps get a new PKCE verifier, kept with `remember_pkce_verifier`. A provider
// without its registration gives service "connexion par le navigateur non configurée"; GitHub,
// which has no browser authorization, service "GitHub se connecte par code d'appareil".
[[nodiscard]] ClientResult<std::string> authorization_url(OAuthSettings& settings,
                                                          OAuthProvider provider,
                                                          std::string_view state,
                                                          std::string_view redirect_uri);

// Base64 in the URL-safe alphabet without padding.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);

// `base64url_encode` of the SHA-256 digest of the verifier's bytes.
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);

// Replaces any verifier kept for the provider.
void remember_pkce_verifier(OAuthSettings& settings, OAuthProvider provider, std::string verifier);

// A POST body: a form of pairs, or a JSON value sent compact.
using PostBody = std::variant<FormPairs, nlohmann::json>;

struct BasicCredentials {
  std::string user;
  std::string secret;
};

// One POST with "Accept: application/json" and, when given, Basic authorization; the status and
// the whole body whatever the status, or serviceUnreachable with the HTTP layer's text.
[[nodiscard]] ClientResult<HttpAnswer> post_form_or_json(const HttpAgent& agent, std::string address,
                                                         const std::optional<BasicCredentials>& basic,
                                                         const PostBody& body);

// One token request of `provider` with the caller's grant pairs (code exchange or refresh), sent
// where and as the provider expects, and its answer read (for GitHub only the refresh of an
// expiring user token). An error code refuses whatever the status: 429 rateLimited;
// "invalid_grant", "bad_refresh_token", or 401 without an error code, unauthorized; a refused
// client a service text that says so; anything else service "le service a répondu <status>" and
// the description.
[[nodiscard]] ClientResult<TokenSet> exchange_token(const OAuthSettings& settings,
                                                    OAuthProvider provider,
                                                    const FormPairs& pairs);

// " : " and the first 200 characters of the service's description.
[[nodiscard]] std::string service_error_detail(std::string_view description);

// The browser authorization in progress, shared by the deep-link listener (main thread) and the
// command that waits for it. `wake` is signalled to all waiters whenever `outcome` or
// `generation` changes.
struct PendingAuthorization {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<AuthorizationReturn> outcome;
  std::optional<std::string> expected_state;
  std::uint64_t generation = 0;  // raised by every arming and every cancellation
};

// Return through the account service's page and the custom URL scheme.
struct DeepLinkCallback {
  std::string redirect_uri;
  std::chrono::seconds timeout = kAuthorizationWait;
  std::shared_ptr<PendingAuthorization> pending;
};

// How a browser authorization returns its code; fixed for the whole process.
using CallbackMode = std::variant<LoopbackCallback, DeepLinkCallback>;

// Where the browser returns in this mode: the loopback address of the port bound last, or the
// account service's page. Also the `redirect_uri` of a code exchange and of a GitLab refresh.
[[nodiscard]] std::string callback_redirect_uri(const CallbackMode& mode);

// Managed state of the redirect; no command reads it.
struct OAuthRedirectState {
  std::optional<std::string> redirect_uri;  // none without an account service
  std::chrono::seconds timeout = kAuthorizationWait;
  std::shared_ptr<PendingAuthorization> pending;
};

// Handles the deep-link event's payload, a JSON array of addresses. The first address of the
// form "tarnbeck://oauth/callback?..." whose state is the armed one, while nothing is delivered
// yet, leaves its code (or the refusal) in `pending`, wakes the waiters and then calls
// `restore_main_window`. Anything else is ignored without a word. True when delivered.
bool deep_link_handler(const nlohmann::json& payload, PendingAuthorization& pending,
                       const std::function<void()>& restore_main_window);

// The deep-link listener that the setup hook binds to the shell's deep-link event.
struct DeepLinkListener {
  std::shared_ptr<PendingAuthorization> pending;

  void operator()(const nlohmann::json& payload,
                  const std::function<void()>& restore_main_window) const {
    deep_link_handler(payload, *pending, restore_main_window);
  }
};

}  // namespace tarnbeck::atlassian
