#pragma once
// The long-lived secret of each connected account in the credential store, split into pieces
// behind a marker entry when it is long, and the short-lived access tokens kept in memory.
//
// Under the service name `secret_service`, the main entry of an account name holds the secret
// when it has at most 1000 bytes, else "morceaux:<n>"; the entries "<name>.1" to "<name>.<n>"
// hold the pieces of 1000 characters. Every sequence of store calls of one name runs under that
// name's lock; the cache locks are held only while a map is read or changed.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "atlassian/hosting_service.h"
#include "domain/error_kind.h"

namespace tarnbeck::atlassian {

inline constexpr std::string_view kChunkMarkerPrefix = "morceaux:";
inline constexpr std::size_t kSecretEntryBytes = 1000;
inline constexpr std::size_t kSecretPieceChars = 1000;
inline constexpr std::size_t kMaxSecretPieces = 16;
inline constexpr std::string_view kSecretTooLong = "jeton trop long pour le trousseau";
// An access token with this much life left, or less, is refreshed rather than used.
inline constexpr std::chrono::seconds kAccessTokenMargin{60};

// The piece count of a marker: the prefix, then an optional '+' and decimal digits whose value
// is 1 to 16. None for any other text, which is then a secret itself.
[[nodiscard]] std::optional<std::size_t> parse_chunk_marker(std::string_view text);

void cache_secret(Locked<std::map<std::string, std::string>>& cache, std::string_view account,
                  std::string secret);

// The cached secret, else the one in the store, reassembled and cached. No entry or a missing
// piece is notConnected; a store failure storage with the store's text.
[[nodiscard]] std::expected<std::string, domain::ErrorKind> load_secret(HostingService& service,
                                                                        OAuthProvider account);

// Replaces the stored secret and caches it. A secret of more than 16 pieces is refused with
// service "jeton trop long pour le trousseau" before the store is touched. New entries are
// written before old ones are removed, so a failed write of a short secret leaves the previous
// one readable.
[[nodiscard]] std::expected<void, domain::ErrorKind> store_secret(HostingService& service,
                                                                  OAuthProvider account,
                                                                  const std::string& secret);

// Removes the store's entries of the name (the cache is the disconnection's to clear).
[[nodiscard]] std::expected<void, domain::ErrorKind> delete_secret(HostingService& service,
                                                                   OAuthProvider account);

// An access token with more than a minute of life, from the cache or from one refresh with the
// stored refresh token. Refreshes of all providers run one at a time, and a caller that waited
// uses what the previous one stored. A refused refresh drops the cached token only and is
// unauthorized. For GitHub only when its token expires; otherwise its stored secret is the
// access token itself.
[[nodiscard]] std::expected<std::string, domain::ErrorKind> valid_access_token(
    HostingService& service, OAuthProvider provider);

// Stores the refresh token when the answer has one (else the stored one stays), then caches the
// access token until now plus its lifetime.
[[nodiscard]] std::expected<void, domain::ErrorKind> store_token_set(HostingService& service,
                                                                     OAuthProvider provider,
                                                                     const TokenSet& tokens);

void forget_access_token(HostingService& service, OAuthProvider account);

}  // namespace tarnbeck::atlassian
