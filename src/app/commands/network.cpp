#include "app/commands/network.h"

#include "domain/text.h"

namespace tarnbeck::app::commands {

void from_json(const nlohmann::json& value, CredentialsDto& credentials) {
  credentials.username = value.at("username").get<std::string>();
  credentials.password = value.at("password").get<std::string>();
  credentials.save = value.at("save").get<bool>();
}

void RemoteProgressEmitter::report_remote_progress(infra::TransferStage stage, std::uint8_t percent) {
  const infra::TransferProgress progress{stage, percent};
  std::lock_guard lock(mutex_);
  if (last_ == progress) return;
  last_ = progress;
  try {
    shell_.emit("remote-progress", {{"operationId", operation_id_},
                                    {"stage", infra::transfer_stage_name(stage)},
                                    {"percent", static_cast<int>(percent)}});
  } catch (...) {
    // A lost progress event must not end the transfer.
  }
}

NetworkOperation::NetworkOperation(Shell& shell, application::RemoteService& remotes,
                                   std::string operation_id)
    : remotes_(remotes),
      operation_id_(std::move(operation_id)),
      cancel_(remotes.register_operation(operation_id_)),
      emitter_(shell, operation_id_) {}

std::expected<void, infra::GitFailure> NetworkOperation::run(
    std::string_view folder, const infra::GitArgs& args,
    const std::optional<CredentialsDto>& credentials, std::vector<std::string> addresses) {
  infra::NetworkRunOptions options;
  options.cancel = cancel_;
  options.progress = [this](infra::TransferStage stage, std::uint8_t percent) {
    emitter_.report_remote_progress(stage, percent);
  };
  if (credentials) {
    options.credentials = infra::GitCredentials{credentials->username, credentials->password};
    options.credential_addresses = std::move(addresses);
  }
  return infra::run_git_network(folder, args, options);
}

void NetworkOperation::finish() {
  if (finished_) return;
  finished_ = true;
  remotes_.unregister_operation(operation_id_);
}

std::expected<void, domain::ErrorKind> check_open_repository(std::string_view path) {
  if (domain::trim_white_space(path).empty()) return std::unexpected(domain::ErrorKind::invalidPath);
  return {};
}

void approve_saved_credentials(std::string_view folder, const std::optional<std::string>& address,
                               const std::optional<CredentialsDto>& credentials) {
  if (!credentials || !credentials->save || !address) return;
  (void)infra::git_credential_approve(folder, *address,
                                      {credentials->username, credentials->password});
}

}  // namespace tarnbeck::app::commands
