#pragma once
// Browser authorization of Jira, Bitbucket, GitLab and Azure DevOps: arming the return (the
// loopback listener, or the custom URL scheme behind the account service), the provider that
// is waited for, the wait and the code exchange, and cancellation.
//
// Every arming and every cancellation raises the generation of the return and of the pending
// provider. A wait remembers both when it starts; when either changes it ends with cancelled
// and leaves what the newer authorization set in place.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "atlassian/hosting_service.h"
#include "atlassian/http_client.h"
#include "atlassian/oauth.h"
#include "atlassian/wait_clock.h"
#include "domain/error_kind.h"

namespace tarnbeck::atlassian {

// The argument of `begin_atlassian_authorization`.
enum class AuthorizationProduct : std::uint8_t { jira, bitbucket, gitlab, azure };

// Exactly "jira", "bitbucket", "gitlab" or "azure".
[[nodiscard]] std::optional<AuthorizationProduct> parse_authorization_product(std::string_view text);

[[nodiscard]] OAuthProvider product_provider(AuthorizationProduct product);

[[nodiscard]] domain::ErrorKind authorization_failure_kind(AuthorizationFailure failure);

// Checks the product's registration (oauthUnavailable without one), drops a Jira site choice
// left from an earlier sign-in, arms the return, records the provider as pending and answers
// the address that the browser opens.
[[nodiscard]] std::expected<std::string, domain::ErrorKind> begin_atlassian_authorization(
    HostingService& service, AuthorizationProduct product);

// Arms the deep-link return for a new authorization: a new state, an undelivered outcome
// discarded, waiters of the earlier one woken to end.
[[nodiscard]] std::expected<std::string, domain::ErrorKind> random_state(PendingAuthorization& pending);

// Waits for the deep link of the armed authorization: its code or refusal, expired after the
// time limit, cancelled when nothing is armed or a newer arming or cancellation came.
[[nodiscard]] AuthorizationReturn wait_for_deep_link_callback(DeepLinkCallback& callback,
                                                              const WaitClock& clock);

// Waits for the browser's return of the authorization begun for `provider` and exchanges its
// code. Cancelled at once when the pending provider is another one; a token answer without a
// refresh token is service "le service n'a pas accordé l'accès durable demandé".
[[nodiscard]] std::expected<TokenSet, domain::ErrorKind> oauth_loopback_exchange(
    HostingService& service, OAuthProvider provider);

// Ends everything that waits: the pending provider, the two choices, the device code, and the
// armed return of either mode.
void cancel_pending_authorization(HostingService& service);

// Pending-provider bookkeeping shared with the device flow. `begin_pending_provider` records
// the provider (none for a cancellation) and answers its generation; `pending_generation` is
// the generation when `provider` is the pending one; the two others act only for a generation.
std::uint64_t begin_pending_provider(HostingService& service, std::optional<OAuthProvider> provider);
[[nodiscard]] std::optional<std::uint64_t> pending_generation(HostingService& service,
                                                              OAuthProvider provider);
[[nodiscard]] bool pending_provider_is(HostingService& service, OAuthProvider provider,
                                       std::uint64_t generation);
void end_pending_provider(HostingService& service, std::uint64_t generation);

}  // namespace tarnbeck::atlassian
