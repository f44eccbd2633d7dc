// Cloning a remote repository into a new folder and listing it in the workspace.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/arguments.h"
#include "app/commands/commands.h"
#include "app/commands/network.h"
#include "application/services.h"
#include "application/workspace_service.h"
#include "domain/folders.h"
#include "domain/remote.h"
#include "domain/text.h"
#include "infrastructure/clone_destination.h"

namespace tarnbeck::app::commands {

// The `request` argument of clone_repository; other keys are ignored.
struct CloneRequestDto {
  std::string url;     // trimmed before use
  std::string parent;  // used as received
  std::string name;    // used as received
};

void from_json(const nlohmann::json& value, CloneRequestDto& request) {
  request.url = value.at("url").get<std::string>();
  request.parent = value.at("parent").get<std::string>();
  request.name = value.at("name").get<std::string>();
}

namespace {

using application::RemoteService;
using application::RepositoryRecord;
using application::WorkspaceService;
using domain::ErrorKind;

}  // namespace

void clone_repository(std::unique_ptr<Invocation> call) {
  spawn_command(
      std::move(call),
      with(service<WorkspaceService>("service"), service<RemoteService>("remotes"), shell_handle(),
           arg<CloneRequestDto>("request"), arg<std::optional<CredentialsDto>>("credentials"),
           arg<std::string>("operationId")),
      [](WorkspaceService& workspace, RemoteService& remotes, Shell& shell,
         const CloneRequestDto& request, const std::optional<CredentialsDto>& credentials,
         const std::string& operation_id) -> std::expected<RepositoryRecord, ErrorKind> {
        const std::string url(domain::trim_white_space(request.url));
        if (!domain::is_valid_remote_url(url)) return std::unexpected(ErrorKind::invalidRemoteUrl);
        if (!domain::is_valid_clone_folder_name(request.name)) return std::unexpected(ErrorKind::invalidPath);
        // A relative parent would be read against the program's own working folder, which the
        // user never sees: only a full path is taken.
        if (!std::filesystem::path(request.parent).is_absolute()) {
          return std::unexpected(ErrorKind::invalidPath);
        }
        const std::string path = (std::filesystem::path(request.parent) / request.name).string();

        NetworkOperation operation(shell, remotes, operation_id);
        auto destination = infra::prepare_clone_destination(path);
        if (!destination) return std::unexpected(infra::error_from_git_failure(destination.error()));
        const std::string parent = std::filesystem::path(path).parent_path().string();
        const std::vector<std::string> addresses{url};
        auto cloned = operation.run(parent, {"clone", "--progress", "--", url, path},
                                    bind_credentials(credentials, addresses));
        // Git found files that are not the clone's: none of it may be removed.
        if (!cloned && cloned.error() != infra::GitFailure::destinationNotEmpty) {
          infra::remove_failed_clone(*destination);
        }
        operation.finish();
        if (!cloned) {
          return std::unexpected(
              network_failure(parent, cloned.error(), domain::CredentialRequest::Saving::available));
        }

        approve_saved_credentials(path, credentials, addresses);
        auto toplevel = application::add_repository(workspace, path);
        if (!toplevel) return std::unexpected(std::move(toplevel.error()));
        return application::find_repository_record(workspace, *toplevel);
      });
}

}  // namespace tarnbeck::app::commands
