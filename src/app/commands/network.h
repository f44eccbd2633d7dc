#pragma once
// The frame every command that talks to a remote runs in (push, pull, fetch, clone, LFS pull,
// submodule update):
//
//   if (auto checked = check_open_repository(path); !checked) return checked;   // own checks first
//   NetworkOperation operation(shell, remotes, operation_id);  // registered: cancel_remote reaches it
//   ... reading what the run needs ...
//   auto bound = bind_credentials(credentials, addresses);     // each pair to its own server
//   auto result = operation.run(path, args, bound);            // progress events, cancel
//   operation.finish();                                        // unregistered, whatever the outcome
//   if (!result) return std::unexpected(network_failure(path, result.error(), Saving::...));
//   approve_saved_credentials(path, credentials, addresses);  // only with save, failures ignored
//
// A typed pair goes only to the server (protocol, host and port) it was typed for: the one that
// asked, which the refusal named. A pair that names none goes to the origins of `addresses`, the
// remote addresses the operation was asked to reach.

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
  // The server that asked for them, as the refusal named it ("protocol://host[:port]").
  std::optional<std::string> host;
  // Pairs typed earlier in the same transfer for other servers, each with its host.
  std::vector<CredentialsDto> others;
};

// username, password and save required; host and others optional (an entry of others without
// host is dropped, and its own others are not read); other keys ignored. The error names keys,
// never values.
void from_json(const nlohmann::json& value, CredentialsDto& credentials);

// Each pair bound to its host; a pair without host to each origin of `addresses`. A host that is
// no credential origin binds nothing.
[[nodiscard]] std::vector<infra::BoundCredentials> bind_credentials(
    const std::optional<CredentialsDto>& credentials, const std::vector<std::string>& addresses);

// Turns git's progress into "remote-progress" events, dropping a pair equal to the last one sent.
class RemoteProgressEmitter {
 public:
  RemoteProgressEmitter(Shell& shell, std::string operation_id)
      : shell_(shell), operation_id_(std::move(operation_id)) {}

  void report_remote_progress(infra::TransferStage stage, std::uint8_t percent);

  // A new git run of the same operation: its first pair is always sent, and with a remote named
  // the events carry it under "remote".
  void start_run(std::optional<std::string> remote);

 private:
  Shell& shell_;
  const std::string operation_id_;
  std::mutex mutex_;
  std::optional<infra::TransferProgress> last_;
  std::optional<std::string> remote_;
};

// One running network operation, registered under the interface's id from construction until
// finish() or destruction.
class NetworkOperation {
 public:
  NetworkOperation(Shell& shell, application::RemoteService& remotes, std::string operation_id);
  ~NetworkOperation() { finish(); }
  NetworkOperation(const NetworkOperation&) = delete;
  NetworkOperation& operator=(const NetworkOperation&) = delete;

  // Runs git in `folder` under this operation's cancel flag, with its progress events (naming
  // `remote` when given) and the bound credentials.
  [[nodiscard]] std::expected<void, infra::GitFailure> run(
      std::string_view folder, const infra::GitArgs& args,
      const std::vector<infra::BoundCredentials>& credentials,
      std::optional<std::string> remote = std::nullopt);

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

// The failure as a network command answers it. A request for credentials names the server that
// asked and whether a pair given for it would be kept: never for `saving` never; otherwise as git's
// credential helper setting for that server in `folder` says.
[[nodiscard]] domain::ErrorKind network_failure(std::string_view folder, const infra::GitFailure& failure,
                                                domain::CredentialRequest::Saving saving);

// Stores, in the user's own credential helpers, each pair that came with `save`, under the origins
// bind_credentials binds it to. Best effort: a helper that fails, or none, changes nothing for the
// command.
void approve_saved_credentials(std::string_view folder, const std::optional<CredentialsDto>& credentials,
                               const std::vector<std::string>& addresses);

}  // namespace tarnbeck::app::commands
