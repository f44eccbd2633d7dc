#pragma once
// The program's one door to the system keyring: a secret text per (service, account) pair.
// The desktop shell provides the real store (platform/secret_store.h) as managed state under
// this type; tests use the in-memory one.
//
// Every failure text starts with "trousseau du système : " and never holds the secret.

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnbeck::infra {

inline constexpr std::string_view kKeyringFailurePrefix = "trousseau du système : ";
// The longest secret one entry holds, in UTF-16 code units; longer secrets are split by callers.
inline constexpr std::size_t kCredentialSecretLimit = 1280;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // None when the pair has no entry.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> credential_read(
      const std::string& service, const std::string& account) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> credential_write(const std::string& service,
                                                                          const std::string& account,
                                                                          const std::string& secret) = 0;
  // A pair without an entry is deleted already: success.
  [[nodiscard]] virtual std::expected<void, std::string> credential_delete(const std::string& service,
                                                                           const std::string& account) = 0;
};

// The failure of a secret the store cannot take (not UTF-8, or over the limit); none when it can.
[[nodiscard]] std::optional<std::string> refused_secret(std::string_view secret);

// Keeps entries in memory, with the keyring's limits.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> credential_read(const std::string& service,
                                                                         const std::string& account) override;
  std::expected<void, std::string> credential_write(const std::string& service, const std::string& account,
                                                    const std::string& secret) override;
  std::expected<void, std::string> credential_delete(const std::string& service,
                                                     const std::string& account) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace tarnbeck::infra
