/*
 * Checks secrets against the keyring's limits and keeps them in a map keyed by service and
 * account. Writing runs the check first, so a refused secret leaves the earlier entry as it was.
 * One mutex guards the map in all three operations, and a read hands back a copy.
 */
#include "infrastructure/credential_store.h"

#include "domain/text.h"

namespace tarnbeck::infra {

std::optional<std::string> refused_secret(std::string_view secret) {
  if (!domain::is_valid_utf8(secret)) {
    return std::string(kKeyringFailurePrefix) + "le secret n’est pas un texte UTF-8 valide";
  }
  std::size_t units = 0;
  for (std::size_t at = 0; at < secret.size();) {
    const domain::DecodedChar c = domain::decode_utf8(secret, at);
    // The limit counts UTF-16 units, not bytes: a character above U+FFFF takes a surrogate pair,
    // so U+1F600 is four bytes here but counts as two.
    units += c.value > 0xFFFF ? 2 : 1;
    at += c.length;
  }
  if (units > kCredentialSecretLimit) {
    return std::string(kKeyringFailurePrefix) + "le secret dépasse la taille admise (" +
           std::to_string(units) + " unités UTF-16 pour " + std::to_string(kCredentialSecretLimit) + ")";
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::credential_read(
    const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find({service, account});
  // A missing entry is a successful result holding an empty optional, distinct from a failure.
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

std::expected<void, std::string> MemoryCredentialStore::credential_write(const std::string& service,
                                                                         const std::string& account,
                                                                         const std::string& secret) {
  if (auto refused = refused_secret(secret)) return std::unexpected(std::move(*refused));
  std::lock_guard lock(mutex_);
  entries_[{service, account}] = secret;
  return {};
}

std::expected<void, std::string> MemoryCredentialStore::credential_delete(const std::string& service,
                                                                          const std::string& account) {
  std::lock_guard lock(mutex_);
  // Erasing a key that is not in the map does nothing, so deleting twice succeeds.
  entries_.erase({service, account});
  return {};
}

}  // namespace tarnbeck::infra
