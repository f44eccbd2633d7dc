#pragma once
// OAuth configuration of the five hosting services and the slot through which a browser
// authorization returns by the custom URL scheme.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "atlassian/http_client.h"
#include "atlassian/locked.h"
#include "atlassian/loopback.h"

namespace tarnbeck::atlassian {

// Also the order of the one-byte form in which a provider is stored.
enum class OAuthProvider : std::uint8_t { jira, bitbucket, gitlab, github, azure };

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

// The account service's base address from `configured`: trimmed, without trailing '/', kept
// when it is "https://" and more, or a loopback address by `is_loopback_http_url`.
[[nodiscard]] std::optional<std::string> account_service_base(
    std::string_view configured = kAccountServiceSetting);

// A client with both values trimmed, or none when either is missing or empty.
[[nodiscard]] std::optional<OAuthClient> oauth_client_with_secret(
    std::optional<std::string_view> id, std::optional<std::string_view> secret);

// A client with the trimmed id and no secret, or none when the id is missing or empty.
[[nodiscard]] std::optional<OAuthClient> oauth_client_public(std::optional<std::string_view> id);

enum class AuthorizationFailure { denied, expired, cancelled };

// The browser's answer to the armed authorization: its code, or a failure.
using AuthorizationReturn = std::expected<std::string, AuthorizationFailure>;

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
