/*
 * Runs a browser sign-in from the address to open, through the wait for its callback, to the
 * exchange of the code for tokens. begin_atlassian_authorization must come first: it arms a state
 * and records the pending provider, which oauth_loopback_exchange looks up before it waits. The
 * callback arrives by a loopback listener or a deep link, depending on the service's callback
 * mode. Generation counters, read and changed under their mutexes, let a newer start or a
 * cancellation override an older attempt still in progress.
 */
#include "atlassian/authorization.h"

#include <utility>
#include <variant>

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;

// Moves the verifier out and erases its entry under one lock, so each stored verifier serves a
// single exchange; a second call finds nothing until another is stored.
std::optional<std::string> take_pkce_verifier(OAuthSettings& settings, OAuthProvider provider) {
  std::lock_guard lock(settings.pkce_verifiers.mutex);
  auto found = settings.pkce_verifiers.value.find(provider);
  if (found == settings.pkce_verifiers.value.end()) return std::nullopt;
  std::string verifier = std::move(found->second);
  settings.pkce_verifiers.value.erase(found);
  return verifier;
}

}  // namespace

// The match is exact and case-sensitive: "jira" is accepted, "Jira" and an empty text give
// nullopt.
std::optional<AuthorizationProduct> parse_authorization_product(std::string_view text) {
  if (text == "jira") return AuthorizationProduct::jira;
  if (text == "bitbucket") return AuthorizationProduct::bitbucket;
  if (text == "gitlab") return AuthorizationProduct::gitlab;
  if (text == "azure") return AuthorizationProduct::azure;
  return std::nullopt;
}

OAuthProvider product_provider(AuthorizationProduct product) {
  switch (product) {
    case AuthorizationProduct::jira: return OAuthProvider::jira;
    case AuthorizationProduct::bitbucket: return OAuthProvider::bitbucket;
    case AuthorizationProduct::gitlab: return OAuthProvider::gitlab;
    case AuthorizationProduct::azure: break;
  }
  return OAuthProvider::azure;
}

// A cancelled wait, whether by the user or by a newer authorization, ends as the plain cancelled
// kind, distinct from a refusal or a timeout.
ErrorKind authorization_failure_kind(AuthorizationFailure failure) {
  switch (failure) {
    case AuthorizationFailure::denied: return ErrorKind::authorizationDenied;
    case AuthorizationFailure::expired: return ErrorKind::authorizationExpired;
    case AuthorizationFailure::cancelled: break;
  }
  return ErrorKind::cancelled;
}

// Replaces whatever was pending, and nullopt leaves nothing pending. The generation grows either
// way, so a holder of the old number can tell it was overtaken: if jira began as 5, a cancellation
// makes it 6 and 5 no longer matches.
std::uint64_t begin_pending_provider(HostingService& service, std::optional<OAuthProvider> provider) {
  std::lock_guard lock(service.pending_provider.mutex);
  PendingProvider& pending = service.pending_provider.value;
  pending.provider = provider;
  return ++pending.generation;
}

// An empty pending provider differs from every provider, so this also gives nullopt when nothing
// is pending.
std::optional<std::uint64_t> pending_generation(HostingService& service, OAuthProvider provider) {
  std::lock_guard lock(service.pending_provider.mutex);
  const PendingProvider& pending = service.pending_provider.value;
  if (pending.provider != provider) return std::nullopt;
  return pending.generation;
}

// Both parts must match: the same provider started again has a newer generation, and an ended
// attempt keeps its generation but has no provider.
bool pending_provider_is(HostingService& service, OAuthProvider provider, std::uint64_t generation) {
  std::lock_guard lock(service.pending_provider.mutex);
  const PendingProvider& pending = service.pending_provider.value;
  return pending.provider == provider && pending.generation == generation;
}

// Clears the provider only for the attempt that owns this generation, so a late finisher cannot
// erase a newer one. Ending 5 while 6 is pending does nothing.
void end_pending_provider(HostingService& service, std::uint64_t generation) {
  std::lock_guard lock(service.pending_provider.mutex);
  PendingProvider& pending = service.pending_provider.value;
  if (pending.generation == generation) pending.provider.reset();
}

std::expected<std::string, ErrorKind> begin_atlassian_authorization(HostingService& service,
                                                                    AuthorizationProduct product) {
  const OAuthProvider provider = product_provider(product);
  if (!has_browser_registration(service.oauth_settings, provider)) {
    return std::unexpected(ErrorKind::oauthUnavailable);
  }
  (void)take(service.site_choice);

  auto* loopback = std::get_if<LoopbackCallback>(&service.callback_mode);
  auto state = loopback ? bind_loopback_listener(*loopback)
                        : random_state(*std::get<DeepLinkCallback>(service.callback_mode).pending);
  if (!state) return std::unexpected(state.error());
  // Recorded only once a state exists, so a failure above leaves the previous pending provider in
  // place. The returned generation is not needed here; the exchange reads it back.
  begin_pending_provider(service, provider);

  auto address = authorization_url(service.oauth_settings, provider, *state,
                                   callback_redirect_uri(service.callback_mode));
  if (!address) return std::unexpected(client_error_kind(address.error()));
  return std::move(*address);
}

// Creates the state before taking the lock, so a failure leaves the earlier authorization
// untouched. On success the new generation and the wake-up make an older waiter return cancelled,
// and the reset drops an outcome meant for the old state.
std::expected<std::string, ErrorKind> random_state(PendingAuthorization& pending) {
  auto state = new_authorization_state();
  if (!state) return state;
  std::lock_guard lock(pending.mutex);
  ++pending.generation;
  pending.expected_state = *state;
  pending.outcome.reset();
  pending.wake.notify_all();
  return state;
}

AuthorizationReturn wait_for_deep_link_callback(DeepLinkCallback& callback, const WaitClock& clock) {
  PendingAuthorization& pending = *callback.pending;
  // Fixed once, so early wake-ups do not extend the wait: starting at 100 s with a 60 s timeout, a
  // wake at 130 s still waits for 160 s.
  const auto deadline = clock.now() + callback.timeout;
  std::unique_lock lock(pending.mutex);
  // No expected state means nothing was begun, or it was cancelled or consumed before this wait
  // started.
  if (!pending.expected_state) return std::unexpected(AuthorizationFailure::cancelled);
  const std::uint64_t generation = pending.generation;
  while (true) {
    // Checked before the deadline, so an outcome that is already there is still delivered when
    // time has run out. Taking it also clears the state, which ends this authorization.
    if (pending.outcome) {
      AuthorizationReturn outcome = std::move(*pending.outcome);
      pending.outcome.reset();
      pending.expected_state.reset();
      return outcome;
    }
    if (clock.now() >= deadline) {
      pending.expected_state.reset();
      return std::unexpected(AuthorizationFailure::expired);
    }
    clock.wait_until(pending.wake, lock, deadline);
    // The state belongs to the newer authorization now; it is not this wait's to clear.
    if (pending.generation != generation) return std::unexpected(AuthorizationFailure::cancelled);
  }
}

std::expected<TokenSet, ErrorKind> oauth_loopback_exchange(HostingService& service,
                                                           OAuthProvider provider) {
  const auto generation = pending_generation(service, provider);
  // Stops here if this provider was cancelled, replaced or already exchanged, rather than waiting
  // for a callback that belongs to another attempt.
  if (!generation) return std::unexpected(ErrorKind::cancelled);
  const WaitClock& clock = *service.wait_clock;
  auto* loopback = std::get_if<LoopbackCallback>(&service.callback_mode);
  AuthorizationReturn code = loopback ? wait_for_loopback_callback(*loopback, clock)
                                      : wait_for_deep_link_callback(std::get<DeepLinkCallback>(service.callback_mode), clock);
  // Done before the result is examined, so a denied or expired wait also stops being pending.
  end_pending_provider(service, *generation);
  if (!code) return std::unexpected(authorization_failure_kind(code.error()));

  FormPairs pairs{{"grant_type", "authorization_code"}, {"code", std::move(*code)}};
  const std::string redirect = callback_redirect_uri(service.callback_mode);
  // The form differs by provider: jira adds the redirect address, gitlab and azure add it with the
  // PKCE verifier, and the others send only the grant type and code. Without a stored verifier the
  // exchange ends as unauthorized before any token request.
  switch (provider) {
    case OAuthProvider::jira: pairs.emplace_back("redirect_uri", redirect); break;
    case OAuthProvider::gitlab:
    case OAuthProvider::azure: {
      auto verifier = take_pkce_verifier(service.oauth_settings, provider);
      if (!verifier) return std::unexpected(ErrorKind::unauthorized);
      pairs.emplace_back("redirect_uri", redirect);
      pairs.emplace_back("code_verifier", std::move(*verifier));
      break;
    }
    case OAuthProvider::bitbucket:
    case OAuthProvider::github: break;
  }
  auto tokens = exchange_token(service.oauth_settings, provider, pairs);
  if (!tokens) return std::unexpected(client_error_kind(tokens.error()));
  // A token set without a refresh token is treated as a failure and its access token is not
  // returned.
  if (!tokens->refresh_token) {
    return std::unexpected(
        ErrorKind(ErrorKind::service, "le service n'a pas accordé l'accès durable demandé"));
  }
  return std::move(*tokens);
}

void cancel_pending_authorization(HostingService& service) {
  // Raises the generation with no provider, so an exchange that has not yet read it returns
  // cancelled at once.
  begin_pending_provider(service, std::nullopt);
  (void)take(service.site_choice);
  (void)take(service.device_authorization);
  (void)take(service.organization_choice);
  if (auto* deep_link = std::get_if<DeepLinkCallback>(&service.callback_mode)) {
    PendingAuthorization& pending = *deep_link->pending;
    std::lock_guard lock(pending.mutex);
    // A thread already waiting sees the changed generation, and one that starts waiting later
    // finds no expected state; both return cancelled. An outcome that arrived but was not yet
    // taken is dropped.
    ++pending.generation;
    pending.expected_state.reset();
    pending.outcome.reset();
    pending.wake.notify_all();
  } else {
    disarm_loopback_listener(std::get<LoopbackCallback>(service.callback_mode));
  }
}

}  // namespace tarnbeck::atlassian
