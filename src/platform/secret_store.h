#pragma once
// The credential store on the desktop's Secret Service (libsecret): one item per (service,
// account), matched on both attributes exactly, labelled "<account>.<service>", in the default
// collection. Never falls back to a file when no Secret Service answers.
//
// Calls block their thread but run libsecret's asynchronous calls on a private main context
// with a time limit, so a keyring that waits on an unlock prompt fails instead of hanging.
// Safe from any thread except the shell's main loop.

#include <chrono>

#include "infrastructure/credential_store.h"

namespace tarnbeck::platform {

class SecretServiceStore final : public infra::CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds time_limit = std::chrono::seconds(30))
      : time_limit_(time_limit) {}

  std::expected<std::optional<std::string>, std::string> credential_read(const std::string& service,
                                                                         const std::string& account) override;
  std::expected<void, std::string> credential_write(const std::string& service, const std::string& account,
                                                    const std::string& secret) override;
  std::expected<void, std::string> credential_delete(const std::string& service,
                                                     const std::string& account) override;

 private:
  std::chrono::milliseconds time_limit_;
};

}  // namespace tarnbeck::platform
