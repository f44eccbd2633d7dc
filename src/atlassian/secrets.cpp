/*
 * Keeps each account's long-lived secret in the credential store, whole or in numbered pieces, and
 * trades refresh tokens for access tokens cached in memory. `valid_access_token` ties the parts
 * together: on a cache miss it loads the secret, sends one token request and passes the answer to
 * `store_token_set`, which saves a new refresh token before caching the access token. Locks are
 * taken in the order refresh lock, account lock, cache mutex; keep that order to avoid a deadlock.
 * The internal helpers that touch the store take no lock, so their caller must hold the account's.
 */
#include "atlassian/secrets.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "domain/text.h"

namespace tarnbeck::atlassian {
namespace {

using domain::ErrorKind;

ErrorKind storage(std::string text) { return ErrorKind(ErrorKind::storage, std::move(text)); }

// Pieces are numbered from 1: the second piece of "jira" is "jira.2".
std::string piece_name(std::string_view account, std::size_t number) {
  return std::string(account) + "." + std::to_string(number);
}

// Pieces of at most `kSecretPieceChars` characters, never cut inside a character.
std::vector<std::string> split_into_pieces(std::string_view secret) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < secret.size();) {
    // The cut waits until another character follows, so no empty piece arises: 2000 characters
    // give two pieces, 2001 give three. An empty secret gives none.
    if (chars == kSecretPieceChars) {
      pieces.emplace_back(secret.substr(start, at - start));
      start = at;
      chars = 0;
    }
    at += domain::decode_utf8(secret, at).length;
    ++chars;
  }
  if (start < secret.size()) pieces.emplace_back(secret.substr(start));
  return pieces;
}

// The enumerator's value is the index, so `account_locks` needs an element for each provider. The
// mutex is not recursive: a function holding it must not call `load_secret`, `store_secret` or
// `delete_secret` for the same account.
std::mutex& account_lock(HostingService& service, OAuthProvider account) {
  return service.account_locks[static_cast<std::size_t>(account)];
}

// The piece count behind the main entry: 0 for a whole secret or no entry.
std::expected<std::size_t, ErrorKind> stored_piece_count(HostingService& service,
                                                         const std::string& name) {
  auto main = service.credential_store->credential_read(service.secret_service, name);
  if (!main) return std::unexpected(storage(main.error()));
  // The outer result tells a store failure, the inner one an absent entry; absence is no error
  // here because a first store has nothing to replace.
  if (!*main) return 0;
  return parse_chunk_marker(**main).value_or(0);
}

// Best effort: leftovers of an earlier secret are never read once the main entry is replaced.
void delete_pieces(HostingService& service, const std::string& name, std::size_t from,
                   std::size_t to) {
  // An empty range does nothing: going from three pieces to five calls this with 6 and 3.
  for (std::size_t number = from; number <= to; ++number) {
    (void)service.credential_store->credential_delete(service.secret_service,
                                                      piece_name(name, number));
  }
}

}  // namespace

std::optional<std::size_t> parse_chunk_marker(std::string_view text) {
  if (!text.starts_with(kChunkMarkerPrefix)) return std::nullopt;
  std::string_view digits = text.substr(kChunkMarkerPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since a wrapped value could land in the accepted range:
    // 18446744073709551617 would become 1. Leading zeros are accepted, so "007" reads as 7.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < 1 || value > kMaxSecretPieces) return std::nullopt;
  return static_cast<std::size_t>(value);
}

void cache_secret(Locked<std::map<std::string, std::string>>& cache, std::string_view account,
                  std::string secret) {
  std::lock_guard lock(cache.mutex);
  cache.value.insert_or_assign(std::string(account), std::move(secret));
}

std::expected<std::string, ErrorKind> load_secret(HostingService& service, OAuthProvider account) {
  const std::string name(provider_name(account));
  {
    std::lock_guard lock(service.secret_cache.mutex);
    if (auto found = service.secret_cache.value.find(name); found != service.secret_cache.value.end()) {
      return found->second;
    }
  }
  // Held from the main entry to the last piece, so that `store_secret` cannot replace pieces
  // between these reads and leave a mix of two secrets.
  std::lock_guard sequence(account_lock(service, account));
  auto& store = *service.credential_store;
  auto main = store.credential_read(service.secret_service, name);
  if (!main) return std::unexpected(storage(main.error()));
  if (!*main) return std::unexpected(ErrorKind::notConnected);
  std::string secret = std::move(**main);
  if (auto count = parse_chunk_marker(secret)) {
    secret.clear();
    for (std::size_t number = 1; number <= *count; ++number) {
      auto piece = store.credential_read(service.secret_service, piece_name(name, number));
      if (!piece) return std::unexpected(storage(piece.error()));
      if (!*piece) return std::unexpected(ErrorKind::notConnected);
      // Pieces are joined as they are and never parsed as markers. A secret "morceaux:3" is stored
      // as marker "morceaux:1" with itself as piece 1, and comes back unchanged.
      secret += **piece;
    }
  }
  // Still under the account lock, so an older text read here cannot overwrite a newer one cached
  // by `store_secret`.
  cache_secret(service.secret_cache, name, secret);
  return secret;
}

std::expected<void, ErrorKind> store_secret(HostingService& service, OAuthProvider account,
                                            const std::string& secret) {
  const std::string name(provider_name(account));
  // A short secret that reads as a marker goes behind a marker of its own, so it comes back
  // unchanged.
  const bool whole = secret.size() <= kSecretEntryBytes && !parse_chunk_marker(secret);
  std::vector<std::string> pieces;
  if (!whole) {
    pieces = split_into_pieces(secret);
    if (pieces.size() > kMaxSecretPieces) {
      return std::unexpected(ErrorKind(ErrorKind::service, std::string(kSecretTooLong)));
    }
  }

  std::lock_guard sequence(account_lock(service, account));
  auto& store = *service.credential_store;
  // Read before any write, because replacing the main entry loses the old count and with it the
  // names of the leftover pieces.
  auto old_count = stored_piece_count(service, name);
  if (!old_count) return std::unexpected(old_count.error());

  if (whole) {
    if (auto written = store.credential_write(service.secret_service, name, secret); !written) {
      return std::unexpected(storage(written.error()));
    }
    // The main entry no longer refers to the old pieces, so a failed deletion cannot damage the
    // new secret.
    delete_pieces(service, name, 1, *old_count);
  } else {
    // Pieces are written over the old ones; if the sequence breaks after that, the old marker
    // would join old and new pieces into a wrong secret, so it goes and the name reads as
    // not connected.
    const auto abandon = [&](const std::string& failure) {
      // With no old pieces the main entry was a whole secret or absent; writing pieces has not
      // touched it, so it may stay.
      if (*old_count > 0) (void)store.credential_delete(service.secret_service, name);
      return std::unexpected(storage(failure));
    };
    for (std::size_t number = 1; number <= pieces.size(); ++number) {
      auto written = store.credential_write(service.secret_service, piece_name(name, number),
                                            pieces[number - 1]);
      if (!written) return abandon(written.error());
    }
    const std::string marker = std::string(kChunkMarkerPrefix) + std::to_string(pieces.size());
    // The marker goes last: once it is readable, all the pieces it counts have been written.
    if (auto written = store.credential_write(service.secret_service, name, marker); !written) {
      return abandon(written.error());
    }
    // Only the surplus goes: from five pieces to three, numbers 4 and 5 are deleted.
    delete_pieces(service, name, pieces.size() + 1, *old_count);
  }
  cache_secret(service.secret_cache, name, secret);
  return {};
}

std::expected<void, ErrorKind> delete_secret(HostingService& service, OAuthProvider account) {
  const std::string name(provider_name(account));
  std::lock_guard sequence(account_lock(service, account));
  auto count = stored_piece_count(service, name);
  if (!count) return std::unexpected(count.error());
  auto& store = *service.credential_store;
  // Pieces go before the main entry, so after a failure the marker remains and a repeated call
  // still knows the count. Unlike in `delete_pieces`, a failure is reported.
  for (std::size_t number = 1; number <= *count; ++number) {
    if (auto deleted = store.credential_delete(service.secret_service, piece_name(name, number));
        !deleted) {
      return std::unexpected(storage(deleted.error()));
    }
  }
  if (auto deleted = store.credential_delete(service.secret_service, name); !deleted) {
    return std::unexpected(storage(deleted.error()));
  }
  return {};
}

std::expected<std::string, ErrorKind> valid_access_token(HostingService& service,
                                                         OAuthProvider provider) {
  const std::string name(provider_name(provider));
  // Taken before the cache lookup and held across the request. Otherwise two callers could both
  // miss and send the same refresh token, which fails where the service accepts it only once.
  std::lock_guard refresh(service.refresh_lock);
  {
    std::lock_guard lock(service.token_cache.mutex);
    auto found = service.token_cache.value.find(name);
    // A token issued for 60 seconds or less never passes this test, so each call then refreshes.
    if (found != service.token_cache.value.end() &&
        found->second.expires_at - service.clock() > kAccessTokenMargin) {
      return found->second.token_text;
    }
  }
  auto refresh_token = load_secret(service, provider);
  if (!refresh_token) return std::unexpected(refresh_token.error());

  FormPairs form{{"grant_type", "refresh_token"}, {"refresh_token", std::move(*refresh_token)}};
  if (provider == OAuthProvider::gitlab) {
    form.emplace_back("redirect_uri", callback_redirect_uri(service.callback_mode));
  }
  auto tokens = exchange_token(service.oauth_settings, provider, form);
  if (!tokens) {
    // The refresh token and the account stay: the next call tries again.
    if (tokens.error().kind() == ClientError::unauthorized) forget_access_token(service, provider);
    return std::unexpected(client_error_kind(tokens.error()));
  }
  // A replaced refresh token that cannot be saved fails the call, even though a usable access
  // token has arrived.
  if (auto stored = store_token_set(service, provider, *tokens); !stored) {
    return std::unexpected(stored.error());
  }
  return std::move(tokens->access_token);
}

std::expected<void, ErrorKind> store_token_set(HostingService& service, OAuthProvider provider,
                                               const TokenSet& tokens) {
  // Runs before the cache mutex is taken, so slow store calls do not block readers of the token
  // cache; on failure the cached token stays as it was.
  if (tokens.refresh_token) {
    if (auto stored = store_secret(service, provider, *tokens.refresh_token); !stored) return stored;
  }
  // A lifetime beyond any real one must not overflow the clock.
  constexpr std::uint64_t kLongest = 10ull * 365 * 24 * 3600;
  // The cap is 315360000 seconds. It is applied to the unsigned value, before the conversion to a
  // signed duration could turn a huge number negative.
  const auto lifetime = std::chrono::seconds(std::min(tokens.expires_in, kLongest));
  std::lock_guard lock(service.token_cache.mutex);
  service.token_cache.value.insert_or_assign(
      std::string(provider_name(provider)),
      AccessToken{tokens.access_token, service.clock() + lifetime});
  return {};
}

// Does nothing when no token is cached. `valid_access_token` calls this while holding
// `refresh_lock`, so taking that lock here would deadlock.
void forget_access_token(HostingService& service, OAuthProvider account) {
  std::lock_guard lock(service.token_cache.mutex);
  service.token_cache.value.erase(std::string(provider_name(account)));
}

}  // namespace tarnbeck::atlassian
