/*
 * Takes a remote command from its typed credentials to a git run and back to an answer. The JSON
 * pairs are parsed, bound to origins and handed to NetworkOperation, which runs git with a cancel
 * flag and passes progress to the emitter. Which pair goes to which origin is decided in
 * for_each_binding alone, and both binding and saving go through it. The emitter keeps the last
 * progress and the remote's name behind a mutex, and each run resets them.
 */
#include "app/commands/network.h"

#include "domain/remote.h"
#include "domain/text.h"

namespace tarnbeck::app::commands {
namespace {

// Fills everything but `others`. A missing required key or a value of the wrong type throws.
void read_pair(const nlohmann::json& value, CredentialsDto& credentials) {
  credentials.username = value.at("username").get<std::string>();
  credentials.password = value.at("password").get<std::string>();
  credentials.save = value.at("save").get<bool>();
  // An absent host and a null one both leave the field unset; any other value that is not a string
  // throws.
  if (auto host = value.find("host"); host != value.end() && !host->is_null()) {
    credentials.host = host->get<std::string>();
  }
}

// Calls `take` with every typed pair and each origin it may go to.
template <typename Take>
void for_each_binding(const std::optional<CredentialsDto>& credentials,
                      const std::vector<std::string>& addresses, Take take) {
  if (!credentials) return;
  if (credentials->host) {
    // A named host that gives no origin does not fall back to `addresses`, which would send the
    // pair to servers it was not typed for.
    if (auto origin = domain::credential_origin(*credentials->host)) take(*credentials, *origin);
  } else {
    for (const auto& origin : domain::credential_origins(addresses)) take(*credentials, origin);
  }
  // Comes after the main pair, so that bind_credentials prefers the main one. These pairs are not
  // spread over `addresses`.
  for (const CredentialsDto& other : credentials->others) {
    if (auto origin = domain::credential_origin(other.host.value_or(""))) take(other, *origin);
  }
}

}  // namespace

void from_json(const nlohmann::json& value, CredentialsDto& credentials) {
  read_pair(value, credentials);
  auto others = value.find("others");
  if (others == value.end() || others->is_null()) return;
  // get_ref throws when `others` is not an array, so an object is refused instead of being walked
  // by its values.
  for (const nlohmann::json& entry : others->get_ref<const nlohmann::json::array_t&>()) {
    CredentialsDto other;
    read_pair(entry, other);
    if (other.host) credentials.others.push_back(std::move(other));
  }
}

std::vector<infra::BoundCredentials> bind_credentials(const std::optional<CredentialsDto>& credentials,
                                                      const std::vector<std::string>& addresses) {
  std::vector<infra::BoundCredentials> bound;
  for_each_binding(credentials, addresses,
                   [&](const CredentialsDto& pair, const domain::CredentialOrigin& origin) {
                     // The first pair for an origin wins: it is the one typed last.
                     for (const auto& known : bound) {
                       // Leaves this binding only; the remaining ones are still visited.
                       if (known.origin == origin) return;
                     }
                     bound.push_back({origin, {pair.username, pair.password}});
                   });
  return bound;
}

void RemoteProgressEmitter::report_remote_progress(infra::TransferStage stage, std::uint8_t percent) {
  const infra::TransferProgress progress{stage, percent};
  // Held through the emit, so comparing, recording and sending stay in one order when calls
  // overlap. The same stage at 40 percent twice sends one event; 41 percent then sends another.
  std::lock_guard lock(mutex_);
  if (last_ == progress) return;
  last_ = progress;
  try {
    nlohmann::json payload{{"operationId", operation_id_},
                           {"stage", infra::transfer_stage_name(stage)},
                           {"percent", static_cast<int>(percent)}};
    if (remote_) payload["remote"] = *remote_;
    shell_.emit("remote-progress", payload);
  } catch (...) {
    // A lost progress event must not end the transfer.
  }
}

void RemoteProgressEmitter::start_run(std::optional<std::string> remote) {
  std::lock_guard lock(mutex_);
  // Otherwise a run whose first pair equals the last one of the run before would start without an
  // event.
  last_.reset();
  remote_ = std::move(remote);
}

// Members are initialised in the order the class declares them. `operation_id_` has to stay ahead
// of `cancel_` and `emitter_`, which read it after the parameter was moved from.
NetworkOperation::NetworkOperation(Shell& shell, application::RemoteService& remotes,
                                   std::string operation_id)
    : remotes_(remotes),
      operation_id_(std::move(operation_id)),
      cancel_(remotes.register_operation(operation_id_)),
      emitter_(shell, operation_id_) {}

std::expected<void, infra::GitFailure> NetworkOperation::run(
    std::string_view folder, const infra::GitArgs& args,
    const std::vector<infra::BoundCredentials>& credentials, std::optional<std::string> remote) {
  emitter_.start_run(std::move(remote));
  infra::NetworkRunOptions options;
  options.cancel = cancel_;
  options.progress = [this](infra::TransferStage stage, std::uint8_t percent) {
    emitter_.report_remote_progress(stage, percent);
  };
  options.credentials = credentials;
  return infra::run_git_network(folder, args, options);
}

void NetworkOperation::finish() {
  // The destructor calls this too. Without the flag, that second call could unregister another
  // operation that has since taken the same id.
  if (finished_) return;
  finished_ = true;
  remotes_.unregister_operation(operation_id_);
}

std::expected<void, domain::ErrorKind> check_open_repository(std::string_view path) {
  if (domain::trim_white_space(path).empty()) return std::unexpected(domain::ErrorKind::invalidPath);
  return {};
}

domain::ErrorKind network_failure(std::string_view folder, const infra::GitFailure& failure,
                                  domain::CredentialRequest::Saving saving) {
  using Saving = domain::CredentialRequest::Saving;
  // A request for credentials that names no server cannot say who asked, so it is answered like
  // any other failure.
  if (failure != infra::GitFailure::credentialsRequired || failure.text().empty()) {
    return infra::error_from_git_failure(failure);
  }
  // With `never` the helper is not looked up. Any other value passed in is replaced by what the
  // lookup finds.
  if (saving != Saving::never) {
    saving = infra::git_has_credential_helper(folder, failure.text()) ? Saving::available : Saving::noHelper;
  }
  return domain::ErrorKind(domain::CredentialRequest{failure.text(), saving});
}

void approve_saved_credentials(std::string_view folder, const std::optional<CredentialsDto>& credentials,
                               const std::vector<std::string>& addresses) {
  for_each_binding(credentials, addresses,
                   [&](const CredentialsDto& pair, const domain::CredentialOrigin& origin) {
                     // Each pair has its own flag: a main pair with `save` and another without it
                     // store only the main one.
                     if (!pair.save) return;
                     (void)infra::git_credential_approve(folder, infra::origin_text(origin),
                                                         {pair.username, pair.password});
                   });
}

}  // namespace tarnbeck::app::commands
