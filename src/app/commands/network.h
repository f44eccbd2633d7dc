#pragma once
// The frame every command that talks to a remote runs in (push, pull, fetch, clone, LFS pull,
// submodule update):
//
//   if (auto checked = check_open_repository(path); !checked) return checked;   // own checks first
//   NetworkOperation operation(shell, remotes, operation_id);  // registered: cancel_remote reaches it
//   ... reading what the run needs ...
//   auto result = operation.run(path, args, credentials, addresses);   // progress events, cancel
//   operation.finish();                                        // unregistered, whatever the outcome
//   if (!result) return std::unexpected(infra::error_from_git_failure(result.error()));
//   approve_saved_credentials(path, address, credentials);    // only with save, failures ignored
//
// Credentials are offered to git only for the origins of `addresses`, the remote addresses the
// operation was asked to reach.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "application/services.h"
#include "domain/error_kind.h"
#include "infrastructure/git_remote.h"

namespace tarnbeck::app::commands {

// The `credentials` argument: null or absent on a first attempt.
struct CredentialsDto {
  std::string username;  // as typed, untrimmed
  std::string password;  // password or access token
  bool save = false;     // store them in git's credential helper after success
};

// All three keys required; others ignored. The error names keys, never values.
void from_json(const nlohmann::json& value, CredentialsDto& credentials);

// Turns git's progress into "remote-progress" events, dropping a pair equal to the last one sent.
class RemoteProgressEmitter {
 public:
  RemoteProgressEmitter(Shell& shell, std::string operation_id)
      : shell_(shell), operation_id_(std::move(operation_id)) {}

  void report_remote_progress(infra::TransferStage stage, std::uint8_t percent);

 private:
  Shell& shell_;
  const std::string operation_id_;
  std::mutex mutex_;
  std::optional<infra::TransferProgress> last_;
};

// One running network operation, registered under the interface's id from construction until
// finish() or destruction.
class NetworkOperation {
 public:
  NetworkOperation(Shell& shell, application::RemoteService& remotes, std::string operation_id);
  ~NetworkOperation() { finish(); }
  NetworkOperation(const NetworkOperation&) = delete;
  NetworkOperation& operator=(const NetworkOperation&) = delete;

  // Runs git in `folder` under this operation's cancel flag, with its progress events and, when
  // given, the credentials for the origins of `addresses`.
  [[nodiscard]] std::expected<void, infra::GitFailure> run(
      std::string_view folder, const infra::GitArgs& args,
      const std::optional<CredentialsDto>& credentials, std::vector<std::string> addresses);

  // Unregisters the operation; later calls do nothing.
  void finish();

 private:
  application::RemoteService& remotes_;
  std::string operation_id_;
  application::RemoteService::CancelFlag cancel_;
  RemoteProgressEmitter emitter_;
  bool finished_ = false;
};

// invalidPath when the repository path is empty after trimming white space; a path that is not
// blank reaches git as it was received.
[[nodiscard]] std::expected<void, domain::ErrorKind> check_open_repository(std::string_view path);

// Stores the credentials under `address` in the user's own credential helpers when they came with
// `save`. Best effort: a missing address or a helper that fails changes nothing for the command.
void approve_saved_credentials(std::string_view folder, const std::optional<std::string>& address,
                               const std::optional<CredentialsDto>& credentials);

}  // namespace tarnbeck::app::commands
